/*
 * Recalls a weighted mix of several slots at once. storage_recallmulti turns each argument into a
 * slot and a weight, and recallmulti_clients walks the client tree with those pairs. send_mix then
 * builds and sends one value for each client whose data lock could be taken at the first try.
 */
#include "recall/multi.h"

#include <cfloat>
#include <cmath>
#include <optional>

#include "clients/binding/vocab.h"
#include "clients/items.h"
#include "clients/lifetime.h"
#include "host/locks.h"
#include "recall/numbers.h"
#include "recall/send.h"
#include "recall/small_buffer.h"
#include "slots/slot.h"
#include "slots/slot_number.h"
#include "storage/defer.h"
#include "storage/storage.h"

namespace vrex {

using namespace zolt;

namespace {

// A float carries its weight in its fraction: 3.25 weighs 0.25 and 3.0 nothing, while the long 3
// weighs 1.
double raw_weight(const Atom& a) {
    if (a.a_type == AtomType::Long) return 1.0;
    if (a.a_type == AtomType::Float) return a.a_w.w_float - std::trunc(a.a_w.w_float);
    return 0.0;
}

// Sends the client the mix of its entries (unless changemode finds it
// unchanged); nothing when it has none of the slots.
void send_mix(Storage* x, Item* r, const std::vector<SlotWeight>& pairs) {
    SmallBuffer<const Slot*, 8> entries(pairs.size(), nullptr);
    size_t m = 0;
    for (size_t j = 0; j < pairs.size(); ++j) {
        entries[j] = slot_entry_lookup(r, pairs[j].slot);
        if (slot_entry_empty(entries[j])) continue;
        size_t count = static_cast<size_t>(entries[j]->count);
        // The shortest non-empty entry sets the length: counts of 4, 0 and 2 give 2.
        if (m == 0 || count < m) m = count;
    }
    if (m == 0) return;
    SmallBuffer<Atom, 8> out(m, float_atom(0.0));
    for (size_t j = 0; j < pairs.size(); ++j) {
        const Slot* e = entries[j];
        // The other weights are not rescaled for a missing entry: 10 at weight 0.5 beside a
        // missing slot at 0.5 gives 5.
        if (!e) continue;
        for (size_t k = 0; k < m && k < static_cast<size_t>(e->count); ++k) {
            const Atom& a = e->atoms()[k];
            if (a.a_type == AtomType::Sym) {
                if (j == 0) out[k] = a;  // only the first named slot's symbols pass
            } else if (out[k].a_type != AtomType::Sym) {
                out[k].a_w.w_float += number_of(a) * pairs[j].weight;
            }
        }
    }
    Atoms value(out.data(), m);
    if (!(x->changemode && equals_last_value(x, r, value))) send_value(x, r, value);
}

}  // namespace

void storage_recallmulti(Storage* x, Symbol* s, Atoms args) {
    if (requeued_while_initialising<storage_recallmulti>(x, s, args)) return;
    if (!x->client_list || args.empty()) return;
    if (atom_gettype(&args[0]) == AtomType::Sym && atom_getsym(&args[0]) != fam.empty) {
        x->force_send = 0;
        return;
    }
    double sum = 0;
    for (const Atom& a : args) sum += raw_weight(a);
    // Arguments 1.5 and 2.25 sum to 0.75 and end up weighing about 0.667 and 0.333. With a sum of
    // 0 each weight is 0.
    double scale = sum != 0 ? 1.0 / sum : 0.0;  // a NaN sum counts as not 0
    std::vector<SlotWeight> pairs;
    pairs.reserve(args.size());
    for (const Atom& a : args) {
        std::optional<int32_t> slot = slot_number(x, a);
        // One argument without a slot ends the whole recall before any client is sent anything.
        if (!slot) return;
        double w = scale * raw_weight(a);
        // Catches negative weights as well as rounding residue.
        if (w < DBL_EPSILON) w = 0.0;
        if (std::fabs(w - 1.0) < DBL_EPSILON) w = 1.0;
        pairs.push_back({*slot, w});
    }
    Walk walk(x);
    recallmulti_clients(x, x->client_list, pairs);
    x->force_send = 0;
}

void recallmulti_clients(Storage* x, Linklist* list, const std::vector<SlotWeight>& pairs) {
    for (Item* r : Records(list, true)) {
        if (item_bound(r) && r->active && !r->nested_storage) {
            TryLock data(r->data_lock);
            if (data.held() && slot_entries_listed(r)) send_mix(x, r, pairs);
        }
        // Outside the test and the lock above, so children are visited even when their parent was
        // skipped.
        if (r->children) recallmulti_clients(x, r->children, pairs);
    }
}

}  // namespace vrex
