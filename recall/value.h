// The storage object's own value: the current slot, and for the host's
// parameter store the whole preset set as one dictionary.
#pragma once

#include <vector>

#include "zolt/atom.h"

namespace vrex {

struct Storage;

// The private value interface (registered in the message table).
// "getvalueof", any thread: the current slot's atoms (1 or 3), which the
// caller owns; ERR_OUT_OF_MEM when they can't be allocated.
zolt::Err storage_getvalueof(Storage* x, std::vector<zolt::Atom>* out);
// "setvalueof", any thread: recalls as a "recall" message with these atoms does.
zolt::Err storage_setvalueof(Storage* x, zolt::Atoms value);
// "getvalueof_ext", main thread: for the host's parameter store while the
// object is a parameter, one atom: the preset dictionary, which stays the
// object's (the same dictionary again while it still holds what the slots
// hold), or the empty symbol before there is anything to build it from; for
// anyone else as "getvalueof".
zolt::Err storage_getvalueof_ext(Storage* x, std::vector<zolt::Atom>* out, zolt::Object* requester);
// "setvalueof_ext", main thread: nothing for no atoms or the empty symbol
// alone; a dictionary, while the object is a parameter, is loaded as preset
// data; anything else recalls as "setvalueof". Before start-up the value is
// kept (a copy, replacing one kept before) and applied at its end.
zolt::Err storage_setvalueof_ext(Storage* x, zolt::Atoms value);

// Main thread, from the start-up. Applies the value kept before it, then frees it.
void pending_value_apply(Storage* x);

// Main thread. Releases the dictionaries, atom arrays and strings that the
// typed value output registered, and the table of their names.
void registered_values_free(Storage* x);

}  // namespace vrex
