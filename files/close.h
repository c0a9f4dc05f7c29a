// Protection against closing a patch with unsaved presets, and the files the
// patch uses.
#pragma once

#include <cstdint>

namespace vrex {

struct Storage;

// Main thread. Per `savemode`, writes the preset file or asks the user when
// slots changed since the file was last read or written; answers 1 to keep
// the patch open.
int64_t close_protect(Storage* x);

// The host's private requests: "forbidclose" (1 refuses), "close_canceled",
// "fileusage" (a host::FileUsage collection).
int64_t storage_forbidclose(Storage* x);
void storage_close_canceled(Storage* x);
void storage_fileusage(Storage* x, void* usage);

}  // namespace vrex
