// Reading, writing and watching preset files.
#pragma once

#include <cstdint>

#include "zolt/atom.h"
#include "zolt/files.h"

namespace vrex {

struct Storage;

// The messages "read", "readagain" (file_read) and "write", "writeagain",
// "writexml", "writejson" (file_write): any thread; carried out on the main
// thread (requeued while the object initialises).
void file_read(Storage* x, zolt::Symbol* s, zolt::Atoms args);
void file_write(Storage* x, zolt::Symbol* s, zolt::Atoms args);

// Main thread. The read worker: reads the file named by the first atom (or
// the current file for "readagain", or one an open dialog gives); replies
// "read" name 0|1.
void file_read_worker(Storage* x, zolt::Symbol* s, zolt::Atoms args);
// Main thread. The write worker: replies "write" name 0|1 and answers 1 when
// the save dialog was cancelled or a write was already running, else 0.
int file_write_worker(Storage* x, zolt::Symbol* s, zolt::Atoms args);

// Main thread. Makes `name` in `path` the current file, starting or releasing
// the file watcher as `autowatch` says.
void set_current_file(Storage* x, zolt::Symbol* name, zolt::PathId path);
// Main thread. Starts or stops watching the current file as `autowatch` says.
void file_watch_update(Storage* x);

// The private "filechanged" the file watcher sends: the current file changed
// on disk, so it is read again (when `autowatch` is on).
void storage_filechanged(Storage* x, zolt::Symbol* name, int64_t path);

}  // namespace vrex
