// Protection against closing a patch with unsaved presets.
#pragma once

namespace vrex {

struct Storage;

// Main thread. Per `savemode`, writes the preset file or asks the user when
// slots changed since the file was last read or written.
void close_protect(Storage* x);

}  // namespace vrex
