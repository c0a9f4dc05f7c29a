// Recall: setting every client, or one named client, from a slot, or from
// two slots interpolated per client.
#pragma once

#include <cstdint>

#include "zolt/containers.h"

namespace vrex {

struct Storage;

// Messages (any thread; requeued while the object initialises): "recall" and
// "fade" with an optional client name and numbers, "int" and "float".
void storage_recall(Storage* x, zolt::Symbol* s, zolt::Atoms args);
void storage_int(Storage* x, int64_t n);
void storage_float(Storage* x, double f);

// Plain recall of `slot` into every client (`name` null or empty) or into the
// client `name` (a full name or an alias).
void recall_slot(Storage* x, zolt::Symbol* name, int32_t slot);
// Interpolated recall between slots `a` and `b` at `position`.
void recall_interp(Storage* x, zolt::Symbol* name, int32_t a, int32_t b, double position);
// The walks over a list of client records, lowest priority first at each level.
void recall_clients(Storage* x, zolt::Linklist* list, int32_t slot);
void recall_clients_interp(Storage* x, zolt::Linklist* list, int32_t a, int32_t b,
                           double position);
// Whether an active client's entry in `slot` differs from its last value.
bool slot_differs(Storage* x, zolt::Linklist* list, int32_t slot);

// Any thread. Makes slot `a` (with `interpolated`: slots a and b at
// `position`) the current slot.
void set_current(Storage* x, int32_t a, int32_t b, double position, bool interpolated);

}  // namespace vrex
