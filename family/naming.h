// The family objects' "name" attribute: the name becomes the box's scripting
// name, and a new scripting name (or the first naming of an object made at run
// time) makes the object announce itself.
#pragma once

#include <cstdint>

#include "zolt/patcher.h"

namespace vrex {

// Main thread. Settles `wanted` (the empty symbol: a fresh name) as `owner`'s
// name in `*name`, giving it to the owner's box when the box carries no name
// that counts as it. The owner then offers itself with `selector` when its box
// got a new scripting name, or when `*unannounced` is set (an object created
// at run time, whose box may already carry its name: no start-up scan will
// find it), which it clears. Before the box is known only `*name` changes.
// Posts "could not change object name" and fails when the box refuses the name.
zolt::Err family_set_name(zolt::Object* owner, zolt::Patcher* p, zolt::Symbol** name,
                          zolt::Symbol* wanted, zolt::Symbol* selector, uint8_t* unannounced);

// The box of `owner` as the host recorded it at creation, or null.
zolt::Box* family_box(zolt::Object* owner);

}  // namespace vrex
