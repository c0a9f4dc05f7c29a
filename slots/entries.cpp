#include <algorithm>

#include "clients/items.h"
#include "slots/slot.h"

namespace vrex {

using namespace zolt;

void slot_entries_ordered(Item* r, std::vector<const Slot*>& out) {
    out.clear();
    if (!r->slots) return;
    std::vector<Object*> list = linklist_snapshot(r->slots);
    constexpr size_t kAhead = 8;
    for (size_t i = 0; i < list.size(); ++i) {
        // The entries lie far apart: each is asked for well before it is read.
        if (i + kAhead < list.size()) __builtin_prefetch(list[i + kAhead]);
        const auto* e = static_cast<const Slot*>(list[i]);
        if (e->number >= 0) out.push_back(e);
    }
    auto by_number = [](const Slot* a, const Slot* b) { return a->number < b->number; };
    // Stores append in slot order mostly: then there is nothing to sort.
    if (!std::is_sorted(out.begin(), out.end(), by_number))
        std::stable_sort(out.begin(), out.end(), by_number);
    // A slot's entries, when there are two, become the one the index holds.
    size_t kept = 0;
    for (size_t i = 0; i < out.size();) {
        size_t j = i + 1;
        while (j < out.size() && out[j]->number == out[i]->number) ++j;
        const Slot* e = out[i];
        if (j - i > 1)
            if (const Slot* indexed = slot_entry_lookup(r, e->number)) e = indexed;
        out[kept++] = e;
        i = j;
    }
    out.resize(kept);
}

}  // namespace vrex
