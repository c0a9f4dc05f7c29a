// The family binding layer: set-up, shared by every module of the family.
#pragma once

#include "zolt/object.h"

namespace vrex {

// Main thread, once per module (from ext_main). Takes the shared "vrex_obex"
// class when another module of the family registered it first, else
// registers it; then interns the family vocabulary.
void vrex_layer_init();

// The "vrex_obex" class as this module found or made it.
zolt::Class* obex_class();

// Whether the current thread's event-context chain holds an entry of `kind`
// (zolt::EVENTCONTEXT_LOADING, zolt::EVENTCONTEXT_STORAGE). Any thread.
bool in_context(long kind);

}  // namespace vrex
