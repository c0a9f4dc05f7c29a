/*
 * Turns a message's number into a 32-bit slot number, posting an error and giving none when it
 * doesn't fit; negative numbers pass, so callers test for those themselves.
 */
#include "slots/slot_number.h"

#include <cmath>
#include <limits>

#include "storage/storage.h"
#include "zolt/console.h"

namespace vrex {

using namespace zolt;

namespace {

constexpr int64_t kSmallest = std::numeric_limits<int32_t>::min();
constexpr int64_t kLargest = std::numeric_limits<int32_t>::max();

std::optional<int32_t> refused(Storage* x) {
    object_error(x, "invalid slot number");
    return std::nullopt;
}

}  // namespace

std::optional<int32_t> slot_number(Storage* x, int64_t n) {
    if (n < kSmallest || n > kLargest) return refused(x);
    return static_cast<int32_t>(n);
}

std::optional<int32_t> slot_number(Storage* x, const Atom& a) {
    if (a.a_type == AtomType::Long) return slot_number(x, a.a_w.w_long);
    // Any other atom, a symbol for instance, reads as slot 0 without an error.
    if (a.a_type != AtomType::Float) return 0;
    // Compared as a double before any conversion: NaN fails both tests.
    double whole = std::trunc(a.a_w.w_float);
    // 2147483647.9 truncates to the largest slot and passes, while 2147483648.0 is refused.
    if (!(whole >= static_cast<double>(kSmallest) && whole <= static_cast<double>(kLargest)))
        return refused(x);
    return static_cast<int32_t>(whole);
}

}  // namespace vrex
