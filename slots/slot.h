// Slot entries ("vrexslot"): one client's stored value in one slot, and the
// operations on a client's list and index of entries.
#pragma once

#include <cstdint>
#include <vector>

#include "zolt/atom.h"
#include "zolt/containers.h"

namespace vrex {

struct Item;

struct Slot : zolt::Object {
    // Values of this many atoms or fewer live in the entry itself.
    static constexpr int32_t kInline = 4;

    int32_t number = 0;           // -1: a detached entry
    int32_t count = 0;            // 0: empty
    zolt::Atom* atoms = nullptr;  // `held` or `spilled`, with every object in it owned
    zolt::Atom held[kInline];
    // A longer value's heap block and how many atoms it has room for: kept
    // while the entry lives, so storing over it again allocates nothing.
    zolt::Atom* spilled = nullptr;
    int32_t spilled_room = 0;
};

// Main thread, from ext_main: create and register the class ("nobox").
zolt::Class* slot_class_register();

// A new empty entry for `number` (the caller owns it); null for a negative
// number or when memory runs out.
Slot* slot_entry_new(int32_t number);
// Whether the entry holds no value.
inline bool slot_entry_empty(const Slot* e) {
    return !e || e->count == 0 || !e->atoms;
}
// Frees every object the entry holds and its atoms.
void slot_entry_clear(Slot* e);
// Makes `atoms` the entry's value; every object atom becomes the entry's own
// clone. ERR_OUT_OF_MEM (and the entry empty) when memory runs out. `atoms`
// must not be the entry's own.
zolt::Err slot_entry_set(zolt::Atoms atoms, Slot* e);

// The rest: the caller holds the client's data lock.
// The first entry of the client's list for `slot`, or null.
Slot* slot_entry_find(Item* r, int32_t slot);
// The entry the slot index holds for `slot`, or null: found without walking
// the list (for a slot with two entries, the newer one).
Slot* slot_entry_lookup(Item* r, int32_t slot);
// Unindexes, unlinks and frees the entry for `slot` (the indexed one where
// there are two); whether there was one.
bool slot_entry_remove(Item* r, int32_t slot);
// Appends the entry to the client's list (made when missing) and indexes it;
// the list owns it then (it is freed when it can't be added).
zolt::Err slot_entry_add(Item* r, Slot* e);
void slot_entry_index(Item* r, Slot* e);
void slot_entry_unindex(Item* r, Slot* e);
// Indexes every entry of the client's list afresh in list order (so the newer
// of two entries of a slot is the indexed one), in a new table with room for
// them rather than the old one, whose room follows its history; in the old
// one, emptied, when memory runs out.
void slot_entries_reindex(Item* r);

// The atoms of an entry.
inline zolt::Atoms slot_entry_atoms(const Slot* e) {
    return slot_entry_empty(e) ? zolt::Atoms()
                               : zolt::Atoms(e->atoms, static_cast<size_t>(e->count));
}

// The caller holds the client's data lock. The client's entries in
// ascending slot order, one per slot: of two entries of a slot the one the
// index holds (the one recall reads); detached entries left out.
void slot_entries_ordered(Item* r, std::vector<const Slot*>& out);

// The caller holds the client's data lock. Calls fn(int32_t number,
// zolt::Atoms atoms) for each of the client's entries in ascending slot
// order, once per slot, as slot_entries_ordered gives them (atoms empty for
// an empty entry). The atoms are the entry's own, valid while the lock is held.
template <class F>
void slot_entries_each(Item* r, F fn) {
    std::vector<const Slot*> entries;
    slot_entries_ordered(r, entries);
    for (const Slot* e : entries) fn(e->number, slot_entry_atoms(e));
}

}  // namespace vrex
