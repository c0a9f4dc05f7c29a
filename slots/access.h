// Reading and changing stored values without recalling them, and the
// queries about the slot store.
#pragma once

#include <cstdint>

#include "zolt/atom.h"

namespace vrex {

struct Storage;

// Messages (any thread; all but "getedited" are requeued while the object
// initialises). The value messages name a client by full name or alias; a
// client whose box is gone, or whose data lock is busy, is left alone.
// -> NAME value...: the name as asked and the entry, through the typed value
// output; nothing without an entry.
void access_getstoredvalue(Storage* x, zolt::Symbol* s, zolt::Atoms args);  // name slot
// Writes the entry (the slot need not be used, and does not become used);
// while no interpolation is current, the edited flag becomes whether the
// current slot differs from the clients' values.
void access_setstoredvalue(Storage* x, zolt::Symbol* s, zolt::Atoms args);  // name slot atoms...
// Writes the atoms (none: an empty entry) into every used slot that is not
// locked and sets the edited flag; no slot counts as modified.
void access_setall(Storage* x, zolt::Symbol* s, zolt::Atoms args);  // name atoms...

void access_getslotlist(Storage* x);  // -> "slotlist" slots...
void access_getcurrent(Storage* x);   // -> "current" atoms
void access_getedited(Storage* x);    // -> "edited" 0|1

// Private methods.
// Every used slot in ascending order as a new array of longs the caller frees
// (sysmem_freeptr); ERR_GENERIC without out pointers, ERR_OUT_OF_MEM when it
// can't be allocated.
zolt::Err access_usedslotlist(Storage* x, int64_t* count, zolt::Atom** atoms);
int64_t access_isusedslot(Storage* x, int64_t slot);  // the slot's flags byte, 0 when unused
int64_t access_isedited(Storage* x);                  // 1 when edited
}  // namespace vrex
