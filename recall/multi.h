// Multi-slot recall: every client set to a weighted mix of several slots.
#pragma once

#include <cstdint>
#include <vector>

#include "zolt/containers.h"

namespace vrex {

struct Storage;

// One argument of "recallmulti": a slot and its normalised weight.
struct SlotWeight {
    int32_t slot;
    double weight;
};

// "recallmulti" numbers... (any thread; requeued while the object initialises).
void storage_recallmulti(Storage* x, zolt::Symbol* s, zolt::Atoms args);
// The walk over a list of client records, lowest priority first at each level.
void recallmulti_clients(Storage* x, zolt::Linklist* list, const std::vector<SlotWeight>& pairs);

}  // namespace vrex
