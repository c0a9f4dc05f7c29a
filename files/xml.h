// The XML preset file: the slot store as lines of XML, and back.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace vrex {

struct Storage;

// Main thread. Makes the file's lines in x->line_list (a linked list of string
// objects, one per line of the format with its "\n": the header and the root
// end are one object each; made anew, an earlier list is released first).
// False, with no list, when there is no client hierarchy to write, a line
// can't be made (posted), or a name or value holds a text XML can't carry
// (invalid UTF-8, a control character other than tab, line feed and carriage
// return, U+FFFE, U+FFFF): the write is refused with an error naming where it
// lies. Tabs, line feeds and carriage returns are written as character
// references, so they read back as they were. Each level's list is left
// sorted by priority.
bool xml_write_lines(Storage* x);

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
