// The storage object's own value.
#pragma once

namespace vrex {

struct Storage;

// Main thread. Applies the value that arrived before start-up, then frees it.
void pending_value_apply(Storage* x);

// Main thread. Releases the dictionaries, atom arrays and strings that the
// typed value output registered, and the table of their names.
void registered_values_free(Storage* x);

}  // namespace vrex
