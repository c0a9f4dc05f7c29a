// A fuzz target whose first input overflows a signed integer: the fuzz build
// must treat that report as a crash (test fuzz.undefined_behaviour_is_a_crash)
// as it treats every other sanitizer report. Not fuzzed.
#include <cstddef>
#include <cstdint>
#include <limits>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t size) {
    volatile int64_t largest = std::numeric_limits<int64_t>::max();
    volatile int64_t sum = largest + static_cast<int64_t>(size + 1);
    return sum == 0;
}
