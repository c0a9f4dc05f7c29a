// 32-bit settings given as the host's 64-bit longs.
#pragma once

#include <cstdint>
#include <limits>

namespace vrex {

// The nearest 32-bit value: a wider one stops at the end of the range
// rather than wrapping round to the other side of it.
inline int32_t clamp_to_int32(int64_t v) {
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

}  // namespace vrex
