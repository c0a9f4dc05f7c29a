// The storage object's "notify": host notifications from itself, its box,
// its clients' boxes and its windows.
#pragma once

#include "zolt/object.h"

namespace vrex {

struct Storage;

// Main thread or the thread on which the sender changed.
zolt::Err storage_notify(Storage* x, zolt::Symbol* ns, zolt::Symbol* msg, zolt::Object* sender,
                         void* data);

}  // namespace vrex
