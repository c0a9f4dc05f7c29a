// What must hold of a storage object's slot store after any input, for the
// fuzz targets that drive one: each client's entries of a slot are in its
// slot index under that slot (the newest when there are two), the index
// holds nothing else, an entry holds atoms exactly when it counts some, a
// slot's byte in the used-slot map is "used" with at most the lock bit, and
// placeholders are records of no level. A broken invariant aborts.
//
// The check returns what the store holds (the maps and every entry object
// with its atoms), so a target can tell that a refused input changed nothing.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "clients/items.h"
#include "slots/slot.h"
#include "storage/storage.h"
#include "zolt/zolt.h"

namespace vrex::fuzz {

struct SlotStoreSnapshot {
    std::map<int64_t, uint8_t> used;
    std::map<int64_t, zolt::Symbol*> names;
    std::vector<std::tuple<Item*, Slot*, int32_t, int32_t, zolt::Atom*>> entries;
    bool operator==(const SlotStoreSnapshot&) const = default;
};

inline void check_entries(Item* r, SlotStoreSnapshot& s) {
    using namespace zolt;
    if (r->slots) {
        std::vector<int32_t> numbers;
        for (long i = 0, n = linklist_getsize(r->slots); i < n; ++i) {
            auto* e = static_cast<Slot*>(linklist_getindex(r->slots, i));
            s.entries.emplace_back(r, e, e->number, e->count, e->atoms);
            if ((e->count == 0) != (e->atoms == nullptr)) std::abort();
            if (e->number < 0) continue;  // detached
            Object* indexed = nullptr;
            if (hashtab_lookup(r->slot_index, gensym(std::to_string(e->number)), &indexed) !=
                    ERR_NONE ||
                static_cast<Slot*>(indexed)->number != e->number)
                std::abort();
            if (std::find(numbers.begin(), numbers.end(), e->number) == numbers.end())
                numbers.push_back(e->number);
        }
        if (hashtab_getsize(r->slot_index) != static_cast<long>(numbers.size())) std::abort();
    } else if (hashtab_getsize(r->slot_index) != 0) {
        std::abort();
    }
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
