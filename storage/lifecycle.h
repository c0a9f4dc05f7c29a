// The storage object's creation, start-up, deferred tasks and free routine.
#pragma once

#include "zolt/object.h"

namespace vrex {

struct Storage;

// Creation and free routines of the class (main thread).
zolt::Object* storage_new(zolt::Symbol* s, zolt::Atoms args);
void storage_free(Storage* x);

// "loadbang", "freebang" (main thread). "loadbang" runs the start-up of an
// object created while its patch loaded, once.
void storage_loadbang(Storage* x);
void storage_freebang(Storage* x);

// Refreshes both windows: sets `flat` to its own value, whose setter does it.
void refresh_both_windows(Storage* x);

}  // namespace vrex
