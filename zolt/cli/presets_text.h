// How the preset tools print names and values.
#pragma once

#include <string>
#include <string_view>

namespace zolt::cli {

// A name or value in the host's atom text form (quoted when it needs to be).
std::string text_form(const std::string& text);
// `line` with its control characters and the bytes that are no UTF-8
// written as C escapes ("\\n", "\\x01", "\\xff"), so that every line the
// tools print is one line of text a terminal shows as it is.
std::string visible(std::string_view line);
// Any thread. print_text and print_error of a visible line.
void print_visible(std::string_view line);
void print_visible_error(std::string_view line);

}  // namespace zolt::cli
