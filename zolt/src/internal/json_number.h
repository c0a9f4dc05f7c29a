// Numbers in JSON, the one path every JSON reader and writer of libzolt
// takes. RapidJSON's own number conversion is not used: the 1.1.0 that
// Debian ships reads some numbers wrongly with its full-precision flag
// (other values, even a crash). Readers parse with
// kParseNumbersAsStringsFlag | kParseNanAndInfFlag and hand the text of
// each number (their RawNumber) to json_number_read; writers write the text
// of json_append_long or json_append_double as a raw value (RawValue). Any
// thread; nothing is shared.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "zolt/atom.h"
#include "zolt/files.h"

namespace zolt::json {

struct Number {
    bool is_float = false;
    int64_t l = 0;  // when !is_float
    double f = 0;   // when is_float
};

// Reads the text of one JSON number. An integer (no fraction, no exponent)
// is a long and must fit in 64 bits: a larger one is refused, never turned
// into a float. Anything else is a float, correctly rounded; values too
// small for a double become the nearest subnormal or a signed zero, values
// too large are refused. NaN, -NaN, Infinity, -Infinity (and Inf, -Inf)
// are the non-finite floats. ERR_GENERIC with `error` saying why (e.g.
// "the number 2e308 is out of range for a float") when it is refused.
Err json_number_read(std::string_view text, Number& out, std::string& error);

// The error for a number that is out of range, as json_number_read words it
// (a reader uses it for a number its parser refuses by itself).
std::string json_number_range_error(std::string_view text);

// Appends the JSON text of a long (decimal) or of a double: the shortest
// text that reads back as the same double, always with a fraction or an
// exponent so that it reads back as a float ("3.0", "0.25", "1e+300",
// "-0.0"). Non-finite doubles have no JSON form: they are written as NaN,
// -NaN, Infinity and -Infinity, which json_number_read reads back (a NaN's
// payload is not kept, its sign is).
void json_append_long(std::string& out, int64_t v);
void json_append_double(std::string& out, double v);
// The same texts written at `out` (json_write_long, json_write_double and
// kNumberRoom are public: zolt/files.h).

}  // namespace zolt::json
