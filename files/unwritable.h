// A preset write refused for a text that its file can't hold: the error both
// formats post, naming where the text lies.
#pragma once

#include <cstdint>

#include "zolt/atom.h"

namespace vrex {

struct Storage;

// Why a text can't go into a preset file.
enum class Unwritable : uint8_t {
    None,
    NotUtf8,  // bytes that are not valid UTF-8: neither format holds them
    NotXml,   // a character XML 1.0 has no form for (a control character, U+FFFE, U+FFFF)
};

// Where such a text lies.
struct TextPlace {
    enum class Kind : uint8_t { StorageName, SlotName, ClientName, Value };
    Kind kind = Kind::StorageName;
    zolt::Symbol* client = nullptr;  // ClientName and Value: the full name
    int64_t slot = 0;                // SlotName, Value, and ClientName in a slot; 0: none
};

// Main thread. Posts the error of the refused write, e.g. "could not write
// the value of p::c in slot 3: it is not valid UTF-8".
void post_unwritable(Storage* x, const TextPlace& at, Unwritable why);

}  // namespace vrex
