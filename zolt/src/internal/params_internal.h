// Between the parameter system and the patch model inside libzolt: the
// values a patch file keeps under "parameters".
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "zolt/params.h"

namespace zolt::detail {

// Main thread. The top patcher above the patcher holding x's box; null for an
// object without a box.
Patcher* top_patcher_of(Object* x);
// Main thread. Whether the top patcher `top` runs as a device.
bool param_device(Patcher* top);
// Any thread. Whether the store restores `x` (its item 12).
bool param_restored(Object* x);
// Any thread. A copy of `atoms` whose objects are clones the copy owns;
// false (and `out` empty) when one can't be cloned.
bool atoms_clone(Atoms atoms, std::vector<Atom>& out);

// One value of a patch file's "parameters": the path of its box (from the
// patcher the file builds) and the atoms (their objects owned by the entry's
// holder).
struct ParamValue {
    std::string path;
    std::vector<Atom> value;
};

// Main thread, saving a patch: the value of every parameter object that the
// store restores, as its path and the JSON text of the value (a dictionary
// as an object, any other value as an array), lower parameter orders first.
// An object that no path leads back to is left out, with a console error.
std::vector<std::pair<std::string, std::string>> param_values_to_save(Patcher* top);

// Main thread, loading a patch file, once its boxes are made: each value's
// object gets item 12 on (the store restores it) and the value, lower
// parameter orders first; a path naming no parameter object posts a console
// error. The values' objects stay the caller's.
void param_values_load(Patcher* p, const std::vector<ParamValue>& values);

}  // namespace zolt::detail
