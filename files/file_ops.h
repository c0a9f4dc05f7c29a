// Reading, writing and watching preset files.
#pragma once

#include "zolt/atom.h"

namespace vrex {

struct Storage;

// The "read" message: reads the named file (or asks for one) on the main thread.
void file_read(Storage* x, zolt::Symbol* s, zolt::Atoms args);

// The read worker, run on the main thread through defer: reads the file named
// by the first atom (or asks for one).
void file_read_worker(Storage* x, zolt::Symbol* s, zolt::Atoms args);

// Main thread. Starts or stops watching the current file as `autowatch` says.
void file_watch_update(Storage* x);

}  // namespace vrex
