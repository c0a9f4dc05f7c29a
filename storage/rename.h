// Renaming the storage object (its `name` attribute).
#pragma once

#include "zolt/patcher.h"

namespace vrex {

struct Storage;

// Main thread. Gives the object and its box the name `s` (the empty symbol: a
// fresh name). When the box refuses the name, posts "could not change object
// name", changes nothing and fails.
zolt::Err storage_rename(Storage* x, zolt::Symbol* s);

// Main thread. Gives `box` the scripting name `name` on the object's own
// behalf (its box's notification of it is not taken as a rename); answers the
// name the box then carries, or null when the box refuses it.
zolt::Symbol* storage_name_box(Storage* x, zolt::Box* box, zolt::Symbol* name);

}  // namespace vrex
