#include "internal/json_number.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace zolt::json {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Skips the digits at `i`; answers whether there was one.
bool digits(std::string_view t, size_t& i) {
    size_t start = i;
    while (i < t.size() && is_digit(t[i])) ++i;
    return i > start;
}

// Whether `t` is a finite JSON number; `integer` when it has neither a
// fraction nor an exponent.
bool scan(std::string_view t, bool& integer) {
    size_t i = 0;
    if (i < t.size() && t[i] == '-') ++i;
    if (i < t.size() && t[i] == '0')
        ++i;
    else if (i == t.size() || !digits(t, i))
        return false;
    integer = true;
    if (i < t.size() && t[i] == '.') {
        ++i;
        if (!digits(t, i)) return false;
        integer = false;
    }
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        if (!digits(t, i)) return false;
        integer = false;
    }
    return i == t.size();
}

// The non-finite values of RapidJSON's kParseNanAndInfFlag.
bool non_finite(std::string_view t, double& out) {
    bool minus = !t.empty() && t[0] == '-';
    if (minus) t.remove_prefix(1);
    if (t == "NaN")
        out = std::numeric_limits<double>::quiet_NaN();
    else if (t == "Inf" || t == "Infinity")
        out = std::numeric_limits<double>::infinity();
    else
        return false;
    out = std::copysign(out, minus ? -1.0 : 1.0);
    return true;
}

// For a finite number that from_chars found out of range: whether it is too
// large (else it is too small and rounds to zero). Out of range means the
// decimal exponent of its first non-zero digit is beyond +-300, so that
// exponent's sign decides; the written exponent saturates.
bool too_large(std::string_view t) {
    size_t i = t[0] == '-' ? 1 : 0;
    long lead = 0;  // decimal exponent of the first non-zero digit
    bool found = false;
    for (; i < t.size() && is_digit(t[i]); ++i) {
        if (found)
            ++lead;
        else
            found = t[i] != '0';
    }
    if (i < t.size() && t[i] == '.') {
        for (++i; !found && i < t.size() && is_digit(t[i]); ++i) {
            --lead;
            found = t[i] != '0';
        }
    }
    size_t e = t.find_first_of("eE");
    long exponent = 0;
    if (e != std::string_view::npos) {
        bool minus = t[e + 1] == '-';
        for (size_t k = e + 1; k < t.size(); ++k)
            if (is_digit(t[k])) exponent = std::min(exponent * 10 + (t[k] - '0'), 1'000'000L);
        if (minus) exponent = -exponent;
    }
    return lead + exponent > 0;
}

// Long texts (a hostile file's thousand digits) are cut short in messages.
std::string shown(std::string_view t) {
    constexpr size_t kShown = 32;
    if (t.size() <= kShown) return std::string(t);
    return std::string(t.substr(0, kShown)) + "... (" + std::to_string(t.size()) + " characters)";
}

}  // namespace

std::string json_number_range_error(std::string_view text) {
    bool integer = false;
    if (scan(text, integer) && integer)
        return "the integer " + shown(text) + " is out of range for a long";
    return "the number " + shown(text) + " is out of range for a float";
}

Err json_number_read(std::string_view text, Number& out, std::string& error) {
    bool integer = false;
    if (!scan(text, integer)) {
        double v = 0;
        if (!non_finite(text, v)) {
            error = "\"" + shown(text) + "\" is not a number";
            return ERR_GENERIC;
        }
        out = Number{true, 0, v};
        return ERR_NONE;
    }
    const char* first = text.data();
    const char* last = first + text.size();
    if (integer) {
        int64_t v = 0;
        if (std::from_chars(first, last, v).ec != std::errc()) {
            error = json_number_range_error(text);
            return ERR_GENERIC;
        }
        out = Number{false, v, 0};
        return ERR_NONE;
    }
    double v = 0;
    if (std::from_chars(first, last, v).ec != std::errc()) {
        if (too_large(text)) {
            error = json_number_range_error(text);
            return ERR_GENERIC;
        }
        v = text[0] == '-' ? -0.0 : 0.0;
    }
    out = Number{true, 0, v};
    return ERR_NONE;
}

char* json_write_long(char* out, int64_t v) {
    return std::to_chars(out, out + kNumberRoom, v).ptr;
}

char* json_write_double(char* out, double v) {
    auto put = [out](std::string_view text) {
        std::memcpy(out, text.data(), text.size());
        return out + text.size();
    };
    if (std::isnan(v)) return put(std::signbit(v) ? "-NaN" : "NaN");
    if (std::isinf(v)) return put(v < 0 ? "-Infinity" : "Infinity");
    // The shortest text of a double has at most 17 digits, a sign, a point
    // and an exponent: ".0" still fits.
    char* end = std::to_chars(out, out + kNumberRoom - 2, v).ptr;
    if (std::none_of(out, end, [](char c) { return c == '.' || c == 'e'; })) {
        *end++ = '.';
        *end++ = '0';
    }
    return end;
}

void json_append_long(std::string& out, int64_t v) {
    char buf[kNumberRoom];
    out.append(buf, json_write_long(buf, v));
}

void json_append_double(std::string& out, double v) {
    char buf[kNumberRoom];
    out.append(buf, json_write_double(buf, v));
}

}  // namespace zolt::json
