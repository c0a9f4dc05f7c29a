// Slot names (the slot-name map) and locks (bit 16 of the used-slot map).
#pragma once

#include <cstdint>

#include "slots/slot_maps.h"
#include "zolt/atom.h"

namespace vrex {

struct Storage;

// Names `slot` (the empty symbol removes its name), used or not; refused with
// "cannot set name of locked slot" on a locked slot, except the removal. With
// `dirty` on, marks the patcher changed (jpatcher_set_dirty: main thread, as in
// slots_modified_core); it sets no modified flag.
void set_slot_name(Storage* x, int64_t slot, zolt::Symbol* name);
// Any thread. The atoms joined by blanks (longs in decimal, floats with four
// decimals, symbols as they are; other atoms give no piece), at most 2047
// bytes: "symbol too large, truncating." is posted on `x` once, and the name
// holds the pieces that fit (a first piece past the limit is cut after its
// last whole UTF-8 character within it).
// The empty symbol for empty text.
zolt::Symbol* compose_name(Storage* x, zolt::Atoms atoms);
// Any thread. Locks or unlocks `slot` when it is used; nothing otherwise.
void set_lock(Storage* x, int64_t slot, bool on);
// Any thread. Whether `slot` is used and locked.
bool slot_locked(Storage* x, int64_t slot);

// Messages (any thread, not deferred while initialising).
void names_slotname(Storage* x, zolt::Symbol* s, zolt::Atoms args);  // "slotname" slot atoms...
void names_getslotname(Storage* x, int64_t slot);                    // -> "slotname" slot text
void names_getslotnamelist(Storage* x, int64_t used_only);           // -> "slotname" ..., "done"
void names_lock(Storage* x, zolt::Symbol* s, zolt::Atoms args);      // "lock" slot [flag]
void names_lockall(Storage* x, zolt::Symbol* s, zolt::Atoms args);   // "lockall" flag
void names_getlockedslots(Storage* x);                               // -> "lockedslots" slots...
// Private "slotname_get": the slot's name, the empty symbol when it has none.
zolt::Symbol* names_slotname_get(Storage* x, int64_t slot);

}  // namespace vrex
