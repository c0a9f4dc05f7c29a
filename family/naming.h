// The family objects' "name" attribute: the name becomes the box's scripting
// name, and a new scripting name makes the object announce itself again.
#pragma once

#include "zolt/patcher.h"

namespace vrex {

// Main thread. Settles `wanted` (the empty symbol: a fresh name) as `owner`'s
// name in `*name`, giving it to the owner's box when the box carries no name
// that counts as it; on a new scripting name, offers the owner with
// `selector`. Before the box is known only `*name` changes. Posts "could not
// change object name" and fails when the box refuses the name.
zolt::Err family_set_name(zolt::Object* owner, zolt::Patcher* p, zolt::Symbol** name,
                          zolt::Symbol* wanted, zolt::Symbol* selector);

// The box of `owner` as the host recorded it at creation, or null.
zolt::Box* family_box(zolt::Object* owner);

}  // namespace vrex
