// Setting a client's value the way every recall does, and the changemode
// comparison with the client's last value.
#pragma once

#include "zolt/atom.h"
#include "zolt/patcher.h"

namespace vrex {

struct Storage;
struct Item;
class Slot;

// Any thread. Sets `atoms` on the client's object (or on its watched
// attribute) inside an event context of kind 15 whose source is `x`, so the
// client's change report knows a storage object set it, and which. The host's result, or -1 when
// nothing was sent (no atoms, no target).
zolt::Err send_value(Storage* x, Item* r, zolt::Atoms atoms);

// The client whose value send_value is setting on this thread now, when its
// change report is the one `box` sends to `x`: the record the lookup table
// holds for that box, found without the lookup. Null otherwise.
Item* client_being_set(Storage* x, zolt::Box* box);

// Whether `other` equals the client's last value `last` for changemode:
// never while the force-send flag is set.
bool value_equal(Storage* x, zolt::Atoms last, zolt::Atoms other);
// The same, reading the client's last value under its last-value lock.
bool equals_last_value(Storage* x, Item* r, zolt::Atoms other);

// Any thread. Makes the entry's value the client's last value (its own clones
// of the objects), under the last-value lock.
void keep_last_value(const Slot* e, Item* r);

// Any thread, the caller holding the client's data lock: sends the entry as
// send_value does, then keeps it as keep_last_value does.
void send_and_keep(Storage* x, Item* r, const Slot* e);
// Whether send_and_keep on this thread is setting the client now: the last
// value its change report would read is replaced by the entry right after.
bool keeping_value(const Item* r);

}  // namespace vrex
