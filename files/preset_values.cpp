/*
 * Takes a snapshot of the client values of the used slots, for the dictionary builder and the JSON
 * writer to read. The client list is settled first; each slot then receives one value per client
 * in that order, so index i means the same client in every slot. Objects are cloned, and the
 * snapshot frees its clones when destroyed.
 */
#include "files/preset_values.h"

#include "clients/items.h"
#include "host/locks.h"
#include "slots/slot.h"
#include "storage/storage.h"

namespace vrex {

using namespace zolt;

namespace {

void written_clients(Storage* x, Linklist* list, std::vector<Item*>& out) {
    sort_by_priority(list);
    for (Item* r : records_of(list)) {
        // The filter drops an unbound client together with everything below it.
        if (x->writefilter && !item_bound(r)) continue;
        if (r->children)
            written_clients(x, r->children, out);
        else
            out.push_back(r);
    }
}

// The value's atoms at the end of the slot's, each object a copy of its own.
void add(PresetValues::Slot& slot, PresetValues::Held held, Atoms atoms) {
    for (const Atom& a : atoms) {
        slot.atoms.push_back(a);
        if (a.a_type == AtomType::Obj && a.a_w.w_obj) {
            Object* copy = object_clone(a.a_w.w_obj);
            if (copy)
                slot.atoms.back().a_w.w_obj = copy;
            else
                slot.atoms.pop_back();  // out of memory: the value loses the object
        }
    }
    // Stores the running end, so it must follow the atoms: values of 2, 0 and 3 atoms give 2, 2
    // and 5.
    slot.values.push_back({static_cast<uint32_t>(slot.atoms.size()), held});
}

void add_entry(PresetValues::Slot& slot, Atoms atoms) {
    add(slot, atoms.empty() ? PresetValues::Held::None : PresetValues::Held::Value, atoms);
}

}  // namespace

PresetValues::~PresetValues() {
    for (const Slot& s : slots)
        for (const Atom& a : s.atoms)
            if (a.a_type == AtomType::Obj && a.a_w.w_obj) object_free(a.a_w.w_obj);
}

void preset_values_gather(Storage* x, Linklist* top, PresetValues& out) {
    using Held = PresetValues::Held;
    written_clients(x, top, out.clients);
    for (const auto& [slot, flags] : x->slot_maps.used_slots()) {
        if (slot < 1) continue;
        PresetValues::Slot& s = out.slots.emplace_back();
        s.number = slot;
        s.flags = flags;
        s.values.reserve(out.clients.size());
        s.atoms.reserve(out.clients.size());
    }
    for (Item* r : out.clients) {
        TryLock lock(r->data_lock);
        if (lock.held()) {
            // One walk of the client's entries beside the slots, both ascending.
            size_t k = 0;
            // With slots 1, 3, 5 and entries 3, 4: slot 1 gets None, slot 3 its value, entry 4 is
            // dropped, and the loop after the walk gives slot 5 None.
            slot_entries_each(r, [&](int32_t number, Atoms atoms) {
                for (; k < out.slots.size() && out.slots[k].number < number; ++k)
                    add(out.slots[k], Held::None, {});
                if (k < out.slots.size() && out.slots[k].number == number)
                    add_entry(out.slots[k++], atoms);
            });
            for (; k < out.slots.size(); ++k) add(out.slots[k], Held::None, {});
            continue;
        }
        // The client was busy, so the lock is tried again for each slot; only slots where that
        // fails too are marked Busy.
        for (PresetValues::Slot& s : out.slots) {
            TryLock one(r->data_lock);
            if (!one.held()) {
                add(s, Held::Busy, {});
                continue;
            }
            add_entry(s, slot_entry_atoms(slot_entry_lookup(r, static_cast<int32_t>(s.number))));
        }
    }
}

}  // namespace vrex
