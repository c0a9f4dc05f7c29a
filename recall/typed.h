// The typed value output: a value asked for by name whose first atom is a
// dictionary, atom array or string object goes out as its kind and a
// registration name under which other objects find a copy of it.
#pragma once

#include <vector>

#include "zolt/atom.h"

namespace vrex {

struct Storage;

// Any thread. When the first atom of `value` is a dictionary, atom array or
// string object, copies it into the object registered as "PREFIX_NAME"
// (PREFIX the storage object's own unique prefix; a copy is registered there
// the first time, and the storage object holds one reference to it until it
// is freed), records that name in `x->registered_values`, and answers the two
// symbols kind ("dictionary", "array", "string") and the name. Any other
// value, or one that can't be registered, is answered as it is. `value` is
// not changed.
std::vector<zolt::Atom> typed_value(Storage* x, zolt::Symbol* name, zolt::Atoms value);

// Any thread. Drops the reference a storage object holds on the object of
// `kind` that the typed value output registered as `name`.
void typed_value_release(zolt::Symbol* name, zolt::Symbol* kind);

}  // namespace vrex
