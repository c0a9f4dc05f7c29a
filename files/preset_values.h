// The values a preset file holds, gathered from the slot store before the
// file is written, so that no client's data lock is held while it is.
#pragma once

#include <cstdint>
#include <vector>

#include "zolt/atom.h"
#include "zolt/containers.h"

namespace vrex {

struct Item;
struct Storage;

struct PresetValues {
    // What a client held in a slot when it was gathered.
    enum class Held : uint8_t {
        Busy,   // its data lock was taken
        None,   // no entry, or an empty one
        Value,  // atoms
    };
    struct Value {
        uint32_t end;  // its atoms end here (they start where the one before ends)
        Held held;
    };
    struct Slot {
        int64_t number = 0;
        uint8_t flags = 0;
        std::vector<Value> values;  // one per client of `clients`, in order
        std::vector<zolt::Atom> atoms;
        zolt::Atoms atoms_of(size_t client) const {
            uint32_t first = client == 0 ? 0 : values[client - 1].end;
            return zolt::Atoms(atoms.data() + first, values[client].end - first);
        }
    };

    // The clients in the order the files write them: each level sorted by
    // priority, depth first, a patcher level (an autovrex group too) adding
    // its clients and no entry of its own; with `writefilter` on, a record
    // whose object is missing is left out with everything below it.
    std::vector<Item*> clients;
    // Every used slot but 0, ascending.
    std::vector<Slot> slots;

    PresetValues() = default;
    PresetValues(const PresetValues&) = delete;
    PresetValues& operator=(const PresetValues&) = delete;
    // The objects among the atoms are copies of the entries' own, freed here.
    ~PresetValues();
};

// Main thread. Gathers the values of the clients of `top` (left sorted by
// priority). Each client's entries are read in one go under its data lock;
// a client busy then (a recall or store on another thread) is read slot by
// slot, each slot Busy only while its entries are.
void preset_values_gather(Storage* x, zolt::Linklist* top, PresetValues& out);

}  // namespace vrex
