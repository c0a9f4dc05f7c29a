// The state saved with the box, and the last preset dictionary.
#pragma once

#include "zolt/containers.h"

namespace vrex {

struct Storage;

// Main thread. Restores the box's saved state (aliases, priorities, ...) from `d`.
void box_state_restore(Storage* x, zolt::Dictionary* d);

// Main thread. Loads the slot store from the last preset dictionary.
void last_dictionary_load(Storage* x);

}  // namespace vrex
