// The core of "mark slots modified": run after every change of the slot store
// and of what is saved with it.
#pragma once

namespace vrex {

struct Storage;

// Main thread. Sets the modified flag to `on`; after start-up tells the
// parameter system (while the object is a parameter) and, with `dirty` on,
// marks the patcher changed. Callers add the storage-window refresh and the
// "slot_modified" notification as their step says.
void slots_modified_core(Storage* x, bool on);

}  // namespace vrex
