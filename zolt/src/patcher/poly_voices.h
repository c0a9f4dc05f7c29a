// How many voices a poly~ box may have, for the class and the patch file
// reader alike.
#pragma once

#include <cstdint>
#include <string>

namespace zolt::detail {

// Each voice is a whole loaded copy of its patch file, so the count is
// bounded: a slip ("voices": 100000000) is refused instead of exhausting
// memory.
inline constexpr int64_t kPolyMaxVoices = 1024;

inline bool poly_voices_valid(int64_t n) {
    return n >= 1 && n <= kPolyMaxVoices;
}

// "1 to 1024", for messages.
inline std::string poly_voices_range() {
    return "1 to " + std::to_string(kPolyMaxVoices);
}

}  // namespace zolt::detail
