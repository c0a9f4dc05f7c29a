/*
 * Gives a file name the suffix of its format; a second pass with the same format changes nothing.
 */
#include "files/file_name.h"

#include <string>

namespace vrex {

namespace {

void cut_at(std::string& text, const char* marker) {
    size_t at = text.find(marker);
    if (at != std::string::npos) text.resize(at);
}

}  // namespace

zolt::Symbol* suffixed_file_name(zolt::Symbol* base, uint8_t format) {
    std::string text = base ? base->s_name : "";
    // Both cuts run, so "a.json.xml" becomes "a.json", then "a".
    cut_at(text, ".xml");
    cut_at(text, ".json");
    text += format == FORMAT_XML ? ".xml" : ".json";
    return zolt::gensym(text);
}

}  // namespace vrex
