/*
 * Answers and changes what clients have stored in slots without recalling anything, and reports
 * which slots are used, which is current and whether the store is edited. A value message first
 * checks its atoms, opens a walk, finds the client, then tries that client's data lock before
 * touching an entry. Reads go out through the typed value output, while writes end by refreshing
 * the windows unless the object is still building. The current slot is copied under its own lock,
 * which is let go before anything else is called.
 */
#include "slots/access.h"

#include <mutex>
#include <vector>

#include "clients/binding/vocab.h"
#include "clients/items.h"
#include "clients/lifetime.h"
#include "clients/settings.h"
#include "host/locks.h"
#include "host/vocab.h"
#include "recall/modified.h"
#include "recall/recall.h"
#include "recall/typed.h"
#include "slots/names.h"
#include "slots/slot.h"
#include "slots/slot_number.h"
#include "storage/defer.h"
#include "storage/output.h"
#include "storage/storage.h"
#include "windows/refresh.h"
#include "zolt/sched.h"

namespace vrex {

using namespace zolt;

namespace {

// The client a value message names (a full name or an alias); a client whose
// box is gone counts as none.
Item* named_client(Storage* x, const Atom& a) {
    if (atom_gettype(&a) != AtomType::Sym) return nullptr;
    Item* r = find_with_alias(x, atom_getsym(&a));
    return r && r->box ? r : nullptr;
}

// The slot a value message names; -1 for one that no entry can have (after
// the error for one outside 32 bits).
int32_t slot_of(Storage* x, const Atom& a) {
    // Callers test for a number below 0, which turns away both a failed conversion and a negative
    // slot; slot 0 passes.
    return slot_number(x, a).value_or(-1);
}

// The client's entry for `slot`, made and added when it has none; null when
// that fails. The caller holds the data lock.
Slot* entry_to_write(Item* r, int32_t slot) {
    // Adding can move the record's entries, so the pointer holds only until the next add; both
    // callers fill it before asking for another.
    if (Slot* e = slot_entry_lookup(r, slot)) return e;
    std::optional<Slot> e = slot_entry_new(slot);
    return e ? slot_entry_add(r, std::move(*e)) : nullptr;
}

}  // namespace

void access_getstoredvalue(Storage* x, Symbol* s, Atoms args) {
    if (requeued_while_initialising<access_getstoredvalue>(x, s, args)) return;
    if (!x->client_list || args.size() < 2) return;
    if (atom_gettype(&args[0]) != AtomType::Sym || atom_getsym(&args[0]) == fam.empty) return;
    int32_t slot = slot_of(x, args[1]);
    if (slot < 0) return;
    Walk walk(x);
    Item* r = named_client(x, args[0]);
    if (!r) return;
    TryLock data(r->data_lock);
    if (!data.held()) return;
    const Slot* e = slot_entry_lookup(r, slot);
    if (!e) return;
    Symbol* name = atom_getsym(&args[0]);
    // Typed while the lock is held: the entry owns the object it copies.
    std::vector<Atom> value = typed_value(x, name, slot_entry_atoms(e));
    send_client_value(x, name, value);
}

void access_setstoredvalue(Storage* x, Symbol* s, Atoms args) {
    if (requeued_while_initialising<access_setstoredvalue>(x, s, args)) return;
    if (!x->client_list || args.size() < 3 || atom_gettype(&args[0]) != AtomType::Sym) return;
    int32_t slot = slot_of(x, args[1]);
    if (slot < 0) return;
    Walk walk(x);
    Item* r = named_client(x, args[0]);
    if (!r) return;
    {
        TryLock data(r->data_lock);
        if (data.held()) {
            // When no entry can be made, nothing has changed, so the flag and the windows are left
            // as they were.
            Slot* e = entry_to_write(r, slot);
            if (!e) return;
            slot_entry_set(args.subspan(2), e);
        }
    }
    // A busy client kept its entry, but the flag is still brought up to date.
    uint8_t was_edited = x->edited;
    int32_t current_a, current_b;
    {
        std::lock_guard<std::mutex> lk(x->current_lock);
        current_a = x->current_a;
        current_b = x->current_b;
    }
    // With slot 4 current and no slot B, writing 0.5 into slot 4 while the client holds 0.2 makes
    // the flag 1. During an interpolation the flag keeps its value.
    if (current_b == -1) x->edited = slot_differs(x, x->client_list, current_a) ? 1 : 0;
    slots_modified_core(x, true);
    if (x->building) return;
    // An unchanged flag needs only this client's rows redrawn; a changed one concerns the whole
    // storage window.
    if (x->edited == was_edited)
        windows_refresh_rows(x, r);
    else
        windows_refresh_storage(x);
}

void access_setall(Storage* x, Symbol* s, Atoms args) {
    if (requeued_while_initialising<access_setall>(x, s, args)) return;
    if (!x->client_list || args.empty() || x->slot_maps.empty()) return;
    Walk walk(x);
    Item* r = named_client(x, args[0]);
    if (!r) return;
    std::vector<int64_t> unlocked = x->slot_maps.numbers(true);
    {
        TryLock data(r->data_lock);
        if (data.held()) {
            Atoms value = args.subspan(1);
            // With slots 1, 2 and 3 used and 2 locked, the atoms go into 1 and 3. The flag is set
            // after each write, so it is right even if a later entry can't be made.
            for (int64_t slot : unlocked) {
                Slot* e = entry_to_write(r, static_cast<int32_t>(slot));
                if (!e) return;
                slot_entry_set(value, e);
                x->edited = 1;
            }
        }
    }
    if (!x->building) windows_refresh_rows(x, r);
}

void access_getslotlist(Storage* x) {
    if (requeued_while_initialising<access_getslotlist>(x)) return;
    int64_t count = 0;
    Atom* slots = nullptr;
    // On an error nothing is answered; with no used slots the reply goes out without atoms.
    if (access_usedslotlist(x, &count, &slots) != ERR_NONE) return;
    reply(x, voc.slotlist, Atoms(slots, static_cast<size_t>(count)));
    sysmem_freeptr(slots);
}

void access_getcurrent(Storage* x) {
    if (requeued_while_initialising<access_getcurrent>(x)) return;
    Atom current[3];
    size_t count;
    {
        std::lock_guard<std::mutex> lk(x->current_lock);
        count = static_cast<size_t>(x->current_count);
        for (size_t i = 0; i < count; ++i) current[i] = x->current_atoms[i];
    }
    // Sent from the copy because the mutex is not recursive: a receiver asking for the current
    // slot on this thread would otherwise block.
    send_client_value(x, voc.current, Atoms(current, count));
}

void access_getedited(Storage* x) {
    Atom a = atom_long(x->edited ? 1 : 0);
    reply(x, voc.edited, Atoms(&a, 1));
}

Err access_usedslotlist(Storage* x, int64_t* count, Atom** atoms) {
    if (!count || !atoms) return ERR_GENERIC;
    *count = 0;
    *atoms = nullptr;
    std::vector<int64_t> used = x->slot_maps.numbers();
    if (used.empty()) return ERR_NONE;
    auto* list = static_cast<Atom*>(sysmem_newptr(static_cast<long>(used.size() * sizeof(Atom))));
    if (!list) return ERR_OUT_OF_MEM;
    // Fills the new memory completely before the caller's pointers are set, so a failed allocation
    // leaves them at 0 and null.
    for (size_t i = 0; i < used.size(); ++i) atom_setlong(&list[i], used[i]);
    *count = static_cast<int64_t>(used.size());
    *atoms = list;
    return ERR_NONE;
}

int64_t access_isusedslot(Storage* x, int64_t slot) {
    // The result is a flags byte, so callers should compare it with 0, as the remote copy does,
    // not with 1.
    return x->slot_maps.flags(slot);
}

int64_t access_isedited(Storage* x) {
    return x->edited ? 1 : 0;
}

}  // namespace vrex
