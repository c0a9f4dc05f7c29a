// Slot entries: one client's stored value in one slot, and the operations on
// a client's entries (held as slots/slot_store.h says). The class "vrexslot"
// stays registered: an entry made by name is a host object holding one entry.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "clients/items.h"
#include "slots/slot_store.h"
#include "zolt/atom.h"
#include "zolt/object.h"

namespace vrex {

// A host object of the class "vrexslot", as object_new_imp makes it by name
// ("nobox", the class, the slot number); the client store doesn't use it.
struct SlotObject : zolt::Object {
    Slot entry;
};

// Main thread, from ext_main: create and register the class ("nobox").
zolt::Class* slot_class_register();

// A new empty entry for `number`; none for a negative number.
inline std::optional<Slot> slot_entry_new(int32_t number) {
    if (number < 0) return std::nullopt;
    return std::optional<Slot>(std::in_place, number);
}
// Whether the entry holds no value.
inline bool slot_entry_empty(const Slot* e) {
    return !e || e->count == 0;
}
// Frees every object the entry holds and its atoms.
inline void slot_entry_clear(Slot* e) {
    e->drop();
}
// Makes `atoms` the entry's value; every object atom becomes the entry's own
// clone. ERR_OUT_OF_MEM (and the entry empty) when memory runs out. `atoms`
// must not be the entry's own.
inline zolt::Err slot_entry_set(zolt::Atoms atoms, Slot* e) {
    return e->set(atoms);
}
// The atoms of an entry (none for none).
inline zolt::Atoms slot_entry_atoms(const Slot* e) {
    return slot_entry_empty(e) ? zolt::Atoms()
                               : zolt::Atoms(e->atoms(), static_cast<size_t>(e->count));
}

// The rest: the caller holds the client's data lock. A pointer to an entry
// stays good until the client's entries are next added to or taken from.

// The first of the client's entries for `slot` (the older of two), or null.
Slot* slot_entry_find(Item* r, int32_t slot);
// The entry a lookup of `slot` finds: for a slot with two entries the newer
// one; null for none and for a negative number.
Slot* slot_entry_lookup(Item* r, int32_t slot);
// Removes and frees the first entry for `slot` (the older of two); whether
// there was one.
bool slot_entry_remove(Item* r, int32_t slot);
// Adds the entry behind any entries of its number (so it is the one a lookup
// finds), making the client's list when it has none. The added entry, or
// null when memory runs out (the entry is freed then).
Slot* slot_entry_add(Item* r, Slot&& e);
// Makes the client's list, empty, when it has none.
inline void slot_entries_make(Item* r) {
    r->slots.listed.store(1, std::memory_order_release);
}
// Any thread: whether the client has a list of entries (made by the first
// entry added and kept, emptied or not, while the record lives).
inline bool slot_entries_listed(const Item* r) {
    return r->slots.listed.load(std::memory_order_acquire) != 0;
}
// Frees every entry of the client; its list stays.
void slot_entries_clear(Item* r);

// Calls fn(number, atoms) for every slot the client holds an entry of, in
// ascending order, with the entry a lookup finds (an empty one with no
// atoms); detached entries are left out.
template <class F>
void slot_entries_each(Item* r, F fn) {
    const std::vector<Slot>& all = r->slots.entries;
    for (size_t i = 0; i < all.size(); ++i) {
        const Slot& e = all[i];
        if (e.number < 0 || (i + 1 < all.size() && all[i + 1].number == e.number)) continue;
        fn(e.number, slot_entry_atoms(&e));
    }
}

// Removes and frees, in one pass, every entry for which doomed(entry) is
// true, asked of each in order.
template <class F>
void slot_entries_erase_if(Item* r, F doomed) {
    std::vector<Slot>& all = r->slots.entries;
    all.erase(std::remove_if(all.begin(), all.end(), [&](const Slot& e) { return doomed(e); }),
              all.end());
    r->slots.moved();
}

// Gives every entry numbered `from` or more (`from` at least 0) the number
// renumber(number) answers, asked in ascending order of the numbers, in one
// pass; a negative answer detaches the
// entry. The entries stay in order: the detached ones (those detached now
// behind those detached before), then the rest by their new numbers, two of
// one number in the order they had.
template <class F>
void slot_entries_renumber(Item* r, int32_t from, F renumber) {
    std::vector<Slot>& all = r->slots.entries;
    bool detached = false;
    bool ordered = true;
    int32_t previous = -1;
    for (Slot& e : all) {
        if (e.number >= from) {
            e.number = renumber(e.number);
            if (e.number < 0) {
                e.number = -1;
                detached = true;
            }
        }
        if (e.number >= 0) {
            ordered = ordered && e.number >= previous;
            previous = e.number;
        }
    }
    if (!ordered)
        std::stable_sort(all.begin(), all.end(),
                         [](const Slot& a, const Slot& b) { return a.number < b.number; });
    else if (detached)
        std::stable_partition(all.begin(), all.end(), [](const Slot& e) { return e.number < 0; });
}

}  // namespace vrex
