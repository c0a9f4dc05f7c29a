// The family objects' "name" attribute: the name becomes the box's scripting
// name, and a new scripting name (or the first naming of an object made at run
// time) makes the object announce itself.
#pragma once

#include <cstdint>
#include <vector>

#include "zolt/patcher.h"

namespace vrex {

// A family object's name and what giving it to its box still needs.
struct FamilyName {
    zolt::Symbol* name = nullptr;  // the "name" attribute
    // The leading argument, tried when the box refuses the first name it is
    // given; null once the box carries the object's name.
    zolt::Symbol* fallback = nullptr;
    uint8_t unannounced = 0;  // made at run time and not offered yet
};

// The "name" attribute's getter for a family object T holding a FamilyName `naming`.
template <class T>
zolt::Err family_name_get(T* x, zolt::Attr*, std::vector<zolt::Atom>& out) {
    out = {zolt::atom_sym(x->naming.name)};
    return zolt::ERR_NONE;
}

// Main thread, from a creation routine: `n` starts with the leading argument
// `leading` (the empty symbol: none) as name and fallback.
void family_name_init(FamilyName& n, zolt::Symbol* leading);

// Main thread. Settles `wanted` (the empty symbol: a fresh name) as `owner`'s
// name, giving it to the owner's box when the box carries no name that counts
// as it. Until the naming task has found the box, only the name changes, and
// the task gives it. The owner then offers itself with `selector` when its box
// got a new scripting name, or when it is unannounced (made at run time: no
// start-up scan will find it). When the box refuses the name, posts "could not
// change object name"; a rename then changes nothing and fails, while a
// refused first name falls back to the fallback, else to the name the box
// carries, else to a fresh one.
zolt::Err family_set_name(zolt::Object* owner, zolt::Patcher* p, FamilyName& n,
                          zolt::Symbol* wanted, zolt::Symbol* selector);

// The box of `owner` as the host recorded it at creation, or null.
zolt::Box* family_box(zolt::Object* owner);

}  // namespace vrex
