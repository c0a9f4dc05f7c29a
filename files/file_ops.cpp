#include "files/file_ops.h"

namespace vrex {

void file_read(Storage*, zolt::Symbol*, zolt::Atoms) {}

void file_read_worker(Storage*, zolt::Symbol*, zolt::Atoms) {}

void file_watch_update(Storage*) {}

}  // namespace vrex
