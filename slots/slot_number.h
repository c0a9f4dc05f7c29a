// Slot numbers as messages carry them: signed 32-bit. Every message that
// names a slot reads it here, so none of them cuts a wider number down.
#pragma once

#include <cstdint>
#include <optional>

#include "zolt/atom.h"

namespace vrex {

struct Storage;

// Any thread. The slot a long names; none, with "invalid slot number" posted
// on `x`, for one outside 32 bits.
std::optional<int32_t> slot_number(Storage* x, int64_t n);
// Any thread. The slot an atom names: a long itself, a float its whole part
// (toward zero), any other atom 0. None, with the error posted, for a number
// whose slot lies outside 32 bits and for a NaN.
std::optional<int32_t> slot_number(Storage* x, const zolt::Atom& a);

}  // namespace vrex
