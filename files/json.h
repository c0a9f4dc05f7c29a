// The JSON preset file: the slot store as a host dictionary, and back. The
// same dictionary is the object's value for the host's parameter storage.
//
//   "vrexstorage": {
//     "name": NAME,
//     "slots": { "N": { "number": N, ["lock": 1,] ["name": SLOT NAME,]
//                       ["data": { FULL NAME: ATOM ..., ... }] }, ... },
//     ["clientstate": { "active": { FULL NAME: 0, ... } }]
//   }
//
// A slot's "number" (the host's common symbol) is what the reader goes by;
// the keys of "slots" are labels only. A client's value is its atoms, the
// dictionary owning copies of its objects, and none for a client without a
// value. An entry of one atom array stands for the atoms it holds: so the
// writer wraps a value that is one atom array, and the reader also takes
// files holding every value so. The entries are the atoms themselves, not
// one atom array each, as that costs an object per value both in writing
// and in the host's reading: half the time of either.
#pragma once

#include "files/unwritable.h"
#include "zolt/containers.h"
#include "zolt/files.h"

namespace vrex {

struct Storage;
class TextOut;

// Main thread. The preset dictionary of the slot store (the caller owns it),
// or null when there is no client hierarchy. Each level of clients is left
// sorted by priority; busy clients are left out.
zolt::Dictionary* preset_dictionary_build(Storage* x);
// Main thread. Writes the preset file's JSON, the text the host's
// dictionary_write makes of preset_dictionary_build's dictionary, straight
// from the slot store to `out` (made first). False, with `out` to be
// discarded, when there is no client hierarchy, `out` can't be made, a text
// is not UTF-8 (the write refused with an error naming where it lies), or a
// value is nested too deep.
bool json_write(Storage* x, TextOut& out);
// Main thread. Loads the slot store from a preset dictionary: unlocked slots
// are deleted first; clients not found get placeholder records. Keeps a copy
// as the last dictionary (unless `d` is that copy) and sends "slot_modified".
// A dictionary without "vrexstorage" changes nothing.
void preset_dictionary_load(Storage* x, zolt::Dictionary* d);
// Any thread. Where in the slot store a text of the preset dictionary lies,
// from the keys down to it; false for keys the dictionary doesn't have.
bool preset_text_place(const zolt::DictionaryBadText& bad, TextPlace* at);

}  // namespace vrex
