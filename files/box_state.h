// The state the storage object saves with its box (client settings and the
// start-up file), and the last preset dictionary.
#pragma once

#include "zolt/containers.h"

namespace vrex {

struct Storage;

// The private "appendtodictionary", main thread: adds the state to the box's
// dictionary `d` when the patch is saved (running the start-up first when the
// object still initialises), then, with `savemode` 2 and unsaved slots,
// starts a write of the preset file.
zolt::Err storage_appendtodictionary(Storage* x, zolt::Dictionary* d);

// Main thread, by the start-up once the client hierarchy exists: restores
// the state of `d` (the box's dictionary) through the same setting code as
// the messages "subscribe", "alias", "priority", "interp" and "active", and
// sets `autorestore` to the saved start-up file.
void box_state_restore(Storage* x, zolt::Dictionary* d);

// Main thread. Loads the slot store from the last preset dictionary, if any.
void last_dictionary_load(Storage* x);

}  // namespace vrex
