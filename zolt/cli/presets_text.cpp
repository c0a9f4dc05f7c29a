#include "presets_text.h"

#include <cstdio>

#include "output.h"
#include "zolt/atom.h"

namespace zolt::cli {

std::string text_form(const std::string& text) {
    Atom a = atom_sym(gensym(text));
    return atom_gettext(Atoms(&a, 1));
}

std::string visible(std::string_view line) {
    std::string out;
    for (unsigned char c : line) {
        if (c >= 0x20 && c != 0x7F) {
            out += static_cast<char>(c);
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
