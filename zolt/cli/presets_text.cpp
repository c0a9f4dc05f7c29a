/*
 * Makes names and lines fit to print on one terminal line. Names go through the host's own atom
 * writer, while whole lines are walked character by character: well-formed printable UTF-8 is
 * copied and every other byte is escaped singly. The two print functions only put that step before
 * the usual output calls.
 */
#include "presets_text.h"

#include <cstdio>

#include "output.h"
#include "zolt/atom.h"

namespace zolt::cli {

std::string text_form(const std::string& text) {
    Atom a = atom_sym(gensym(text));
    return atom_gettext(Atoms(&a, 1));
}

namespace {

// The length of the well-formed UTF-8 character at the start of `s` that is
// no control character (C1 controls included), else 0.
size_t printable_character(std::string_view s) {
    // Reads past the end give 0, which no continuation range accepts, so a character cut off by
    // the end of the line counts as malformed.
    auto at = [&](size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
    unsigned c = at(0);
    if (c >= 0x20 && c < 0x7F) return 1;
    auto follows = [&](size_t i, unsigned lo, unsigned hi) { return at(i) >= lo && at(i) <= hi; };
    // C2 80 to C2 9F are the C1 controls, hence the higher bound after C2.
    if (c >= 0xC2 && c <= 0xDF) return follows(1, c == 0xC2 ? 0xA0 : 0x80, 0xBF) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        // The bounds after E0 and ED shut out overlong forms and surrogates.
        unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
        return follows(1, lo, hi) && follows(2, 0x80, 0xBF) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        // Likewise F0 must not be overlong, and F4 must not pass U+10FFFF.
        unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
        return follows(1, lo, hi) && follows(2, 0x80, 0xBF) && follows(3, 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
}

}  // namespace

std::string visible(std::string_view line) {
    std::string out;
    for (size_t i = 0; i < line.size(); ++i) {
        auto c = static_cast<unsigned char>(line[i]);
        if (size_t n = printable_character(line.substr(i))) {
            out.append(line.substr(i, n));
            // The loop's own increment takes the last byte.
            i += n - 1;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

void print_visible(std::string_view line) {
    print_text(visible(line));
}

void print_visible_error(std::string_view line) {
    print_error(visible(line));
}

}  // namespace zolt::cli
