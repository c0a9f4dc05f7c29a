/*
 * Finds, adds and removes a client's entries, held in one vector sorted by slot number with
 * detached (negative) ones first. Everything rests on run_of, which gives the range of entries
 * sharing a number, oldest first: find and remove take its front, lookup its back, and add inserts
 * at its end. That order must hold for the binary search to work, and each insertion or removal is
 * followed by `moved()`.
 */
#include "slots/slot.h"

#include <new>

#include "host/vocab.h"
#include "module/classes.h"
#include "zolt/sched.h"

namespace vrex {

using namespace zolt;

namespace {

Object* slot_create(int64_t number) {
    if (number < 0) return nullptr;
    auto* e = static_cast<SlotObject*>(object_alloc(classes.slot));
    if (e) e->entry.number = static_cast<int32_t>(number);
    return e;
}

void slot_free(SlotObject* e) {
    e->entry.drop();
}

// The run of the client's entries numbered `slot`: [first, last).
std::pair<Slot*, Slot*> run_of(Item* r, int32_t slot) {
    std::vector<Slot>& all = r->slots.entries;
    Slot* begin = all.data();
    Slot* end = begin + all.size();
    // Stores and recalls mostly ask for the last slots: looked at first.
    if (begin == end || end[-1].number < slot) return {end, end};
    if (end[-1].number == slot) {
        Slot* first = end - 1;
        while (first != begin && first[-1].number == slot) --first;
        return {first, end};
    }
    // For numbers -1, 2, 2, 5, slot 2 gives positions [1, 3). Slot 3 gives the empty run [3, 3),
    // which is also where an entry numbered 3 belongs.
    auto less = [](const Slot& e, int32_t n) { return e.number < n; };
    Slot* first = std::lower_bound(begin, end, slot, less);
    Slot* last = first;
    while (last != end && last->number == slot) ++last;
    return {first, last};
}

}  // namespace

Class* slot_class_register() {
    Class* c = class_new<SlotObject>("vrexslot", slot_create, slot_free);
    class_register(ns_nobox(), c);
    return c;
}

Slot* slot_entry_find(Item* r, int32_t slot) {
    auto [first, last] = run_of(r, slot);
    return first != last ? first : nullptr;
}

Slot* slot_entry_lookup(Item* r, int32_t slot) {
    // Detached entries share negative numbers and would otherwise be found here, as they are by
    // slot_entry_find.
    if (slot < 0) return nullptr;
    auto [first, last] = run_of(r, slot);
    return first != last ? last - 1 : nullptr;
}

bool slot_entry_remove(Item* r, int32_t slot) {
    auto [first, last] = run_of(r, slot);
    if (first == last) return false;
    std::vector<Slot>& all = r->slots.entries;
    all.erase(all.begin() + (first - all.data()));
    r->slots.moved();
    return true;
}

Slot* slot_entry_add(Item* r, Slot&& e) {
    slot_entries_make(r);
    std::vector<Slot>& all = r->slots.entries;
    // Kept as an index, since the insertion may reallocate the vector and leave pointers into it
    // dangling.
    auto at = static_cast<size_t>(run_of(r, e.number).second - all.data());
    try {
        all.insert(all.begin() + static_cast<std::ptrdiff_t>(at), std::move(e));
    } catch (const std::bad_alloc&) {
        // The allocation fails before `e` is moved from, so it still holds its value and is freed
        // here.
        e.drop();
        return nullptr;
    }
    r->slots.moved();
    return &all[at];
}

void slot_entries_clear(Item* r) {
    r->slots.entries.clear();
    r->slots.moved();
}

}  // namespace vrex
