/*
 * Turns recall messages into values sent to the clients. The message entries meet in recall_atoms,
 * which parses the arguments into a Request and runs a plain or an interpolated recall; each opens
 * a Walk, then goes down the whole client tree or finds one client by name. A slot entry is read
 * and sent while its client's data lock is held, and a client whose lock is not obtained is passed
 * over. Recalls without a name also move the current slot, which has a lock of its own.
 */
#include "recall/recall.h"

#include <optional>
#include <vector>

#include "clients/binding/vocab.h"
#include "clients/items.h"
#include "clients/lifetime.h"
#include "clients/settings.h"
#include "host/locks.h"
#include "host/vocab.h"
#include "recall/interp.h"
#include "recall/send.h"
#include "slots/slot.h"
#include "slots/slot_number.h"
#include "storage/defer.h"
#include "storage/output.h"
#include "storage/storage.h"
#include "windows/refresh.h"

namespace vrex {

using namespace zolt;

namespace {

// The client's entry for `slot`; the caller holds the data lock.
const Slot* entry_for(Item* r, int32_t slot) {
    return slot_entry_lookup(r, slot);
}

// Sends the entry unless changemode finds it equal to the last value; then
// (for a plain recall) it becomes the last value.
void recall_entry(Storage* x, Item* r, const Slot* e, bool keep) {
    Atoms value = slot_entry_atoms(e);
    // With force_send set the comparison reports a difference, so the value goes out even when
    // nothing changed.
    if (x->changemode && equals_last_value(x, r, value)) return;
    if (keep)
        send_and_keep(x, r, e);
    else
        send_value(x, r, value);
}

// One client's part of an interpolated recall; the caller holds its data lock.
void interp_one(Storage* x, Item* r, int32_t a, int32_t b, double p) {
    const Slot* ea = entry_for(r, a);
    if (slot_entry_empty(ea)) return;
    const Slot* eb = entry_for(r, b);
    // Without an entry in b, or with interpolation off, the client gets a's value whatever the
    // position, even 0.9. An entry in b that exists but is empty sends nothing.
    if (r->interp_mode != INTERP_OFF && eb) {
        if (!slot_entry_empty(eb)) interp_client(x, r, ea, eb, p);
        return;
    }
    recall_entry(x, r, ea, false);
}

}  // namespace

void set_current(Storage* x, int32_t a, int32_t b, double p, bool interpolated) {
    std::lock_guard<std::mutex> lk(x->current_lock);
    x->current_a = a;
    // A plain recall stores -1 for b and a count of 1, so the two later atoms keep stale values
    // that the count excludes. Slots 2 and 3 at 0.25 give the atoms 2 3 0.25 and a count of 3.
    x->current_b = interpolated ? b : -1;
    x->current_count = interpolated ? 3 : 1;
    atom_setlong(&x->current_atoms[0], a);
    if (interpolated) {
        atom_setlong(&x->current_atoms[1], b);
        atom_setfloat(&x->current_atoms[2], p);
    }
}

namespace {

// What a recall message asks for, from its arguments.
struct Request {
    Symbol* name = nullptr;
    enum { Nothing, Plain, Interpolated } kind = Nothing;
    // -1 stands for no slot.
    int32_t a = -1, b = -1;
    double position = 0;
    size_t replied = 0;  // how many arguments the reply repeats
};

// What the arguments ask for; none (the error posted) when a slot they name
// lies outside 32 bits.
std::optional<Request> parse(Storage* x, Atoms args) {
    Request q;
    q.replied = args.size();
    size_t first = 0;
    // Reads args[0] unchecked, so the caller must rule out an empty list. An empty symbol is no
    // name and stays in place as the first number.
    if (atom_gettype(&args[0]) == AtomType::Sym && atom_getsym(&args[0]) != fam.empty) {
        q.name = atom_getsym(&args[0]);
        first = 1;
    }
    Atoms numbers = args.subspan(first);
    if (numbers.empty()) return q;
    std::optional<int32_t> a = slot_number(x, numbers[0]);
    if (!a) return std::nullopt;
    q.a = *a;
    if (atom_gettype(&numbers[0]) == AtomType::Float) {
        double f = atom_getfloat(&numbers[0]);
        if (f - q.a == 0) {
            q.kind = Request::Plain;
            return q;
        }
        // A float between two slots names the one above as well.
        std::optional<int32_t> b = slot_number(x, atom_float(f + 1.0));
        if (!b) return std::nullopt;
        q.b = *b;
        // For 3.25, a is 3, b comes from 4.25 and is 4, and the position is 0.25. Arguments after
        // such a float are not read.
        q.position = f - q.a;
        q.kind = Request::Interpolated;
        return q;
    }
    if (numbers.size() >= 2) {
        std::optional<int32_t> b = slot_number(x, numbers[1]);
        if (!b) return std::nullopt;
        q.b = *b;
    }
    q.position = numbers.size() >= 3 ? atom_getfloat(&numbers[2]) : 0.0;
    if (q.a == -1) return q;
    // The ends of the range need one slot only: "3 4 0" is a plain recall of 3, and "3 4 1.5" one
    // of 4. With fewer than three numbers the position is 0, so "3 4" recalls 3.
    if (q.position <= 0) {
        q.kind = Request::Plain;
    } else if (q.b == -1) {
        return q;
    } else if (q.position >= 1.0) {
        q.kind = Request::Plain;
        q.a = q.b;
    } else {
        q.kind = Request::Interpolated;
        // A position above 0 means three numbers were given, so this count never exceeds the
        // arguments; extra ones are left out of the reply.
        q.replied = first + 3;
    }
    return q;
}

void recall_atoms(Storage* x, Symbol* s, Atoms args) {
    if (requeued_while_initialising<storage_recall>(x, s, args)) return;
    if (args.empty()) return;
    std::optional<Request> parsed = parse(x, args);
    if (!parsed || parsed->kind == Request::Nothing) return;
    const Request& q = *parsed;
    if (q.kind == Request::Plain) {
        recall_slot(x, q.name, q.a);
        refresh_windows(x);
    } else {
        recall_interp(x, q.name, q.a, q.b, q.position);
    }
    reply(x, voc.recall, args.first(q.replied));
    // Cleared only after the walk, since every changemode comparison in it reads the flag.
    x->force_send = 0;
}

}  // namespace

void storage_recall(Storage* x, Symbol* s, Atoms args) {
    recall_atoms(x, s, args);
}

void storage_int(Storage* x, int64_t n) {
    Atom a = atom_long(n);
    recall_atoms(x, voc.recall, Atoms(&a, 1));
}

void storage_float(Storage* x, double f) {
    Atom a = atom_float(f);
    recall_atoms(x, voc.recall, Atoms(&a, 1));
}

void recall_slot(Storage* x, Symbol* name, int32_t slot) {
    if (!x->client_list || slot < 0) return;
    Walk walk(x);
    if (!name || name == fam.empty) {
        x->recalling = 1;
        recall_clients(x, x->client_list, slot);
        // Lowered before the current slot moves and the notification goes out, so those run
        // outside the recalling state.
        x->recalling = 0;
        set_current(x, slot, -1, 0, false);
        object_notify(x, com->s_modified, nullptr);
        windows_storage_setslot(x, slot, 0, 0.0);
        x->edited = 0;
        return;
    }
    Item* r = find_with_alias(x, name);
    if (!r || !r->box || !r->active) return;
    x->recalling = 1;
    {
        TryLock data(r->data_lock);
        if (data.held()) {
            // A client with listed entries is set from its own and its children are left alone;
            // recall_clients does both. The current slot stays as it was.
            if (slot_entries_listed(r)) {
                const Slot* e = entry_for(r, slot);
                if (!slot_entry_empty(e)) recall_entry(x, r, e, true);
            } else if (r->children) {
                recall_clients(x, r->children, slot);
                x->edited = 1;
            }
        }
    }
    x->recalling = 0;
}

void recall_clients(Storage* x, Linklist* list, int32_t slot) {
    for (Item* r : Records(list, true)) {
        // Skipping an inactive record skips everything below it too, unlike the interpolated walk.
        if (!item_bound(r) || !r->active) continue;
        {
            TryLock data(r->data_lock);
            if (data.held()) {
                const Slot* e = entry_for(r, slot);
                if (!slot_entry_empty(e)) recall_entry(x, r, e, true);
            }
        }
        // The record's data lock is released by now, and the children are visited even if it was
        // not obtained.
        if (r->children) recall_clients(x, r->children, slot);
    }
}

void recall_interp(Storage* x, Symbol* name, int32_t a, int32_t b, double position) {
    if (!x->client_list) return;
    Walk walk(x);
    if (!name || name == fam.empty) {
        recall_clients_interp(x, x->client_list, a, b, position);
        set_current(x, a, b, position, true);
        object_notify(x, com->s_modified, nullptr);
        windows_storage_setslot(x, a, b, position);
        // A mix counts as edited even when every client was set, whereas a plain recall of all
        // clears the flag.
        x->edited = 1;
        return;
    }
    Item* r = find_with_alias(x, name);
    if (!r || !r->box || !r->active) return;
    // Held until the function returns, so a group's lock covers the walk over its children.
    TryLock data(r->data_lock);
    if (!data.held()) return;
    if (slot_entries_listed(r)) {
        interp_one(x, r, a, b, position);
    } else if (r->children) {
        recall_clients_interp(x, r->children, a, b, position);
        x->edited = 1;
    }
}

void recall_clients_interp(Storage* x, Linklist* list, int32_t a, int32_t b, double position) {
    for (Item* r : Records(list, true)) {
        // An inactive or missing record is not set; its children still are.
        if (item_bound(r) && r->active) {
            TryLock data(r->data_lock);
            if (data.held() && slot_entries_listed(r)) interp_one(x, r, a, b, position);
        }
        if (r->children) recall_clients_interp(x, r->children, a, b, position);
    }
}

bool slot_differs(Storage* x, Linklist* list, int32_t slot) {
    for (Item* r : Records(list, true)) {
        if (!item_bound(r) || !r->active) continue;
        {
            TryLock data(r->data_lock);
            if (data.held()) {
                const Slot* e = entry_for(r, slot);
                // A client with no entry, or whose lock is not obtained, counts as no difference.
                // While force_send is set, an entry that is found counts as different.
                if (e && !equals_last_value(x, r, slot_entry_atoms(e))) return true;
            }
        }
        if (r->children && slot_differs(x, r->children, slot)) return true;
    }
    return false;
}

}  // namespace vrex
