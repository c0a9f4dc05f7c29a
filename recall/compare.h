// Whether two values are the same, as changemode and the change report see it.
#pragma once

#include "zolt/atom.h"

namespace vrex {

// Any thread. Equal when both have the same number of atoms (not 0) and every
// position matches: numbers by numeric value (a NaN never matches), symbols
// and objects by identity; a position holding neither counts as equal.
bool values_equal(zolt::Atoms last, zolt::Atoms other);

}  // namespace vrex
