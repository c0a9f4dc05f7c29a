// The one number path of the JSON readers and writers: what a number's text
// reads as, what is refused, and the text a value is written as.
#include "zolt/src/internal/json_number.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

using namespace zolt;

namespace {

// Copies the bytes into an integer so that two doubles can be compared exactly. With == a lost
// sign would go unseen, since -0.0 == 0.0, and a NaN would differ from itself.
uint64_t bits(double v) {
    uint64_t b = 0;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The smallest positive subnormal, 2^-1074 or about 4.94e-324. Half of it is about
// 2.47032822920623272e-324, so the case ending in 328e-324 rounds up to it and the one ending in
// 327e-324 rounds down to zero.
constexpr double kLeast = std::numeric_limits<double>::denorm_min();

// A point or an exponent decides the kind, not the value: "1e2" is the float 100, while "-0" is
// the long 0 and drops its sign. The digits of 0.184467440737095516159 taken as one integer exceed
// 2^64, so a reader gathering them in 64 bits must not wrap.
TEST(JsonNumber, ReadsIntegersAsLongsAndEverythingElseAsCorrectlyRoundedFloats) {
    struct Case {
        const char* text;
        // Chooses which of the next two fields is compared; the other one is only a filler zero.
        bool is_float;
        int64_t l;
        double f;
    } cases[] = {
        {"0", false, 0, 0},
        {"-0", false, 0, 0},
        {"9223372036854775807", false, INT64_MAX, 0},
        {"-9223372036854775808", false, INT64_MIN, 0},
        {"1.0", true, 0, 1.0},
        {"1e2", true, 0, 100.0},
        {"-0.0", true, 0, -0.0},
        {"0.184467440737095516159", true, 0, 0.184467440737095516159},
        {"1.7976931348623158e308", true, 0, DBL_MAX},
        {"2.2250738585072014e-308", true, 0, DBL_MIN},
        // Below the least double: the nearest subnormal, or a zero of the same sign.
        {"2.4703282292062328e-324", true, 0, kLeast},
        {"2.4703282292062327e-324", true, 0, 0.0},
        {"6.100000019980305551e-332", true, 0, 0.0},
        {"-6.100000019980305551e-332", true, 0, -0.0},
        {"100000e-330", true, 0, 0.0},
        {"1e-99999999999", true, 0, 0.0},
        {"0e100", true, 0, 0.0},
        {"0e99999999999", true, 0, 0.0},
        {"NaN", true, 0, kNaN},
        {"-NaN", true, 0, -kNaN},
        {"Infinity", true, 0, kInf},
        {"-Infinity", true, 0, -kInf},
        {"-Inf", true, 0, -kInf},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        json::Number n;
        std::string error;
        ASSERT_EQ(json::json_number_read(c.text, n, error), ERR_NONE) << error;
        EXPECT_EQ(n.is_float, c.is_float);
        if (c.is_float)
            EXPECT_EQ(bits(n.f), bits(c.f)) << n.f;
        else
            EXPECT_EQ(n.l, c.l);
    }
}

// The float limit is where rounding would reach infinity, not DBL_MAX itself:
// 1.7976931348623158e308 still rounds down to DBL_MAX and is read in the test above, while
// 1.7976931348623159e308 is past the halfway point and is refused here.
TEST(JsonNumber, RefusesNumbersOutOfRangeAndTextThatIsNoNumber) {
    const std::string many_digits(400, '7');
    struct Case {
        std::string text;
        // A part of the message, looked for with find, so most rows need not spell out the whole
        // text.
        const char* says;
    } cases[] = {
        {"9223372036854775808", "the integer 9223372036854775808 is out of range for a long"},
        {"-9223372036854775809", "out of range for a long"},
        {"18446744073709551616", "out of range for a long"},
        {many_digits, "the integer 77777777777777777777777777777777... (400 characters) is out"},
        {"2e308", "the number 2e308 is out of range for a float"},
        {"-2e308", "out of range for a float"},
        {"1.7976931348623159e308", "out of range for a float"},
        {"1000e306", "out of range for a float"},
        {"1e99999999999", "out of range for a float"},
        {"", "is not a number"},
        {"-", "is not a number"},
        {"01", "is not a number"},
        {"1.", "is not a number"},
        {".5", "is not a number"},
        {"+1", "is not a number"},
        {"1e", "is not a number"},
        {"0x10", "is not a number"},
        {"inf", "is not a number"},
        {"nan(1)", "is not a number"},
        {"1 ", "is not a number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        json::Number n;
        std::string error;
        EXPECT_EQ(json::json_number_read(c.text, n, error), ERR_GENERIC);
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

// The written text reads back as the same bits and the same kind.
TEST(JsonNumber, WritesTheShortestTextThatReadsBackTheSame) {
    // A whole value must keep a mark of its kind: 3.0 is written "3.0", because "3" would read
    // back as a long.
    struct Case {
        double v;
        const char* text;
    } cases[] = {
        {3.0, "3.0"},
        {-0.0, "-0.0"},
        {0.25, "0.25"},
        {0.1, "0.1"},
        {1.0 / 3, "0.3333333333333333"},
        {123456789012345680.0, "123456789012345680.0"},
        {1e300, "1e+300"},
        {kLeast, "5e-324"},
        {-DBL_MAX, "-1.7976931348623157e+308"},
        {kInf, "Infinity"},
        {-kInf, "-Infinity"},
        {kNaN, "NaN"},
        {-kNaN, "-NaN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string text;
        json::json_append_double(text, c.v);
        EXPECT_EQ(text, c.text);
        json::Number back;
        std::string error;
        ASSERT_EQ(json::json_number_read(text, back, error), ERR_NONE) << error;
        EXPECT_TRUE(back.is_float);
        // Compared as bits so that the signs of -0.0 and -NaN count too.
        EXPECT_EQ(bits(back.f), bits(c.v));
    }
    for (int64_t v : {int64_t{0}, int64_t{-42}, INT64_MAX, INT64_MIN}) {
        // The bracket already in the string shows that the long is appended and does not replace
        // what was there.
        std::string text = "[";
        json::json_append_long(text, v);
        EXPECT_EQ(text, "[" + std::to_string(v));
    }
}

}  // namespace
