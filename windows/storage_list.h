// The storage list's slot columns, as the storage object reaches them
// through its storage window. Main thread.
#pragma once

#include <cstdint>

#include "zolt/atom.h"

namespace vrex {

struct StorageList;

// A column for `slot` in slot order, when it has none; in every case its
// label from the slot's name and lock, and the highlight back on the
// current slot A alone.
void storage_list_addslot(StorageList* l, int64_t slot, bool visible);
// Drops the slot's column (-1: every slot column); the highlight goes when
// it was on that slot.
void storage_list_removeslot(StorageList* l, int64_t slot);
// The highlight: slot A, slot B and the position between them; every row drawn again.
void storage_list_setslot(StorageList* l, int64_t a, int64_t b, double position);
// The column's label: "3", "3: verse", "[3]" or "[3]: verse".
void storage_list_slotname(StorageList* l, int64_t slot, zolt::Symbol* name, bool locked);
// One column per used slot again, in ascending order.
void storage_list_rebuild_slots(StorageList* l);

}  // namespace vrex
