// What must hold of a storage object's slot store after any input, for the
// fuzz targets that drive one: each client's entries are in order (the
// detached ones first, then by slot number), an entry counts no more atoms
// than it holds, a slot's byte in the used-slot map is "used" with at most the
// lock bit, and placeholders are records of no level. A broken invariant
// aborts.
//
// The check returns what the store holds (the maps and every entry with its
// atoms), so a target can tell that a refused input changed nothing.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "clients/items.h"
#include "slots/slot.h"
#include "storage/storage.h"
#include "zolt/zolt.h"

namespace vrex::fuzz {

// An atom as its type and the bits of its word.
using AtomBits = std::pair<zolt::AtomType, int64_t>;

struct SlotStoreSnapshot {
    std::map<int64_t, uint8_t> used;
    std::map<int64_t, zolt::Symbol*> names;
    std::vector<std::tuple<Item*, int32_t, std::vector<AtomBits>>> entries;
    bool operator==(const SlotStoreSnapshot&) const = default;
};

inline void check_entries(Item* r, SlotStoreSnapshot& s) {
    using namespace zolt;
    int32_t previous = -1;
    for (const Slot& e : r->slots) {
        if (e.number < -1 || e.number < previous || e.count < 0) std::abort();
        previous = e.number;
        std::vector<AtomBits> atoms;
        for (const Atom& a : slot_entry_atoms(&e)) atoms.emplace_back(a.a_type, a.a_w.w_long);
        s.entries.emplace_back(r, e.number, std::move(atoms));
    }
    if (!r->slots.entries.empty() && !slot_entries_listed(r)) std::abort();
    for (long i = 0, n = r->children ? linklist_getsize(r->children) : 0; i < n; ++i)
        check_entries(static_cast<Item*>(linklist_getindex(r->children, i)), s);
}

inline SlotStoreSnapshot check_slot_store(Storage* x) {
    using namespace zolt;
    SlotStoreSnapshot s{x->slot_maps.used_slots(), x->slot_maps.names(), {}};
    for (auto [slot, flags] : s.used)
        if (slot < 0 || (flags & ~uint8_t{16}) != 1) std::abort();
    for (long i = 0, n = x->client_list ? linklist_getsize(x->client_list) : 0; i < n; ++i)
        check_entries(static_cast<Item*>(linklist_getindex(x->client_list, i)), s);
    if (x->placeholders) {
        for (Symbol* key : hashtab_getkeys(x->placeholders)) {
            Object* r = nullptr;
            if (hashtab_lookup(x->placeholders, key, &r) != ERR_NONE || !r) std::abort();
            auto* placeholder = static_cast<Item*>(r);
            if (placeholder->children || placeholder->box) std::abort();
            check_entries(placeholder, s);
        }
    }
    return s;
}

}  // namespace vrex::fuzz
