// The slot store: storing clients' last values into numbered slots.
#pragma once

#include <cstdint>

#include "zolt/containers.h"

namespace vrex {

struct Storage;

// The slot "storenext" and "copy" use: the end of the run of consecutive used
// slots that starts at the smallest one, plus one (1 with no slots); negative
// when that run ends at the largest slot number.
int32_t next_free_slot(Storage* x);
// Brings the last values of the list's clients up to date from their objects
// (only those that ask to be pulled, with `pulled_only`); reports nothing.
void refresh_last_values(Storage* x, zolt::Linklist* list, bool pulled_only);
// Stores the last value of every client of the list, depth first, into `slot`.
void capture_slot(Storage* x, zolt::Linklist* list, int32_t slot);
// Marks `slot` used (its byte becomes 1).
void mark_used(Storage* x, int32_t slot);

// "store", "storenext", "storeagain" in both forms (any thread; requeued
// while the object initialises).
void storage_store(Storage* x, zolt::Symbol* s, zolt::Atoms args);

}  // namespace vrex
