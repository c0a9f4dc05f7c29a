// The XML preset file: the slot store as lines of XML, and back.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace vrex {

struct Storage;
class TextOut;

// Main thread. Writes the file's text to `out` as it is made, each line of
// the format with its "\n". False, with `out` to be discarded, when there is
// no client hierarchy to write, or a name or value holds a text XML can't
// carry (invalid UTF-8, a control character other than tab, line feed and
// carriage return, U+FFFE, U+FFFF): the write is refused with an error
// naming where it lies. Tabs, line feeds and carriage returns are written as
// character references, so they read back as they were. The values are
// gathered first, each client's under its data lock, and written after;
// each level's list is left sorted by priority.
bool xml_write(Storage* x, TextOut& out);

// A whole XML preset file, parsed, that is not yet in the slot store.
struct XmlPresets;
struct XmlPresetsFree {
    void operator()(XmlPresets* p) const;
};
using XmlParsed = std::unique_ptr<XmlPresets, XmlPresetsFree>;

// Main thread. Parses a whole XML preset text in one parse, changing nothing
// of the slot store, the clients or their active states. Null on a parse
// error, with `error` the text to post ("error reading file at byte offset
// %d / %s"), or when the parser can't be made or the text is beyond the
// parser's 2 GB (`error` says which). Recognised elements nested deeper than
// the 512 levels of the element stack are ignored with everything inside
// them. A typed value that doesn't decode, or whose object refuses its blob,
// gives the client no entry.
XmlParsed xml_parse(Storage* x, const char* text, size_t length, std::string& error);
// Main thread. Puts what the file holds into the slot store (the caller
// cleared it) and applies its client state, in file order. A client whose
// data lock is busy gets none of its values.
void xml_apply(Storage* x, const XmlPresets& file);

}  // namespace vrex
