// Slot editing: inserting, removing, renumbering, deleting, clearing,
// copying and filling slots, and purging missing clients.
#pragma once

#include <cstdint>

#include "zolt/containers.h"

namespace vrex {

struct Storage;

// Messages. Any thread, but "delete" and "clear" are requeued while the
// object initialises, and "fillempty" (which reads the vrex objects' "initial"
// attribute) and "purge" (which deletes client records) are carried out on
// the main thread, later when they arrive on another. Slot numbers are read
// as slot_number reads them (one outside 32 bits is refused). Names and locks
// move with their slots; "insert" is refused while the largest slot is
// 2147483647, which has no number above it. "renumber" moves every slot,
// name and entry in one pass, whatever the gaps.
void edit_insert(Storage* x, int64_t slot);                       // "insert" N
void edit_remove(Storage* x, int64_t slot);                       // "remove" N
void edit_renumber(Storage* x);                                   // "renumber"
void edit_delete(Storage* x, zolt::Symbol* s, zolt::Atoms args);  // "delete" [slot]
void edit_clear(Storage* x);                                      // "clear"
void edit_copy(Storage* x, zolt::Symbol* s, zolt::Atoms args);    // "copy" [path] source [dest]
void edit_fillempty(Storage* x);                                  // "fillempty"
void edit_purge(Storage* x);                                      // "purge"

// "delete" of one slot: its entries (for -1, one detached entry per client),
// name and key go, with the reply "delete" SLOT and "slot_modified".
void delete_slot(Storage* x, int64_t slot);
// Discards every unlocked slot (replying "delete" for each when `replies`)
// and leaves no slot current.
void delete_unlocked_slots(Storage* x, bool replies);

// The entry walks over a client list, depth first. Each record's entries are
// changed under its data lock, which is only tried: a busy record is left out
// of the walk, its children are not. A shift moves each record's entries in
// one pass, the newer of two entries of a slot staying the one found.
void shift_entries_up(zolt::Linklist* list, int32_t slot);    // N and above: +1
void shift_entries_down(zolt::Linklist* list, int32_t slot);  // N detached, above: -1
void remove_entries(zolt::Linklist* list, int32_t slot);
void copy_entries(zolt::Linklist* list, int32_t source, int32_t destination);
// Copies into the records of `local` named as the records of the other
// object's `remote` list are; the remote record's data lock is tried as well.
void copy_remote_entries(zolt::Linklist* remote, zolt::Linklist* local, int32_t source,
                         int32_t destination);
// Main thread. Fills every record's empty entries of the unlocked used slots;
// the last value it fills with is read under the record's last-value lock,
// never held while a data lock is tried. Whether anything was filled.
bool fill_empty_entries(Storage* x, zolt::Linklist* list);

}  // namespace vrex
