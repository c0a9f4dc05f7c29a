// The rows both lists show: one per client record, in the order and nesting
// of the client hierarchy, chosen by `flat`, `autovrex_vis` and a search filter.
#pragma once

#include <vector>

#include "zolt/containers.h"

namespace vrex {

struct Storage;

// Main thread. Appends the rows of `list` (the top level of the hierarchy)
// to `out`: records sorted by priority as recall sorts them, each node's row
// before its children's; records without a bound box are left out with
// everything below them. With a filter (not the empty symbol) a client is a
// row when the filter occurs in its displayed name (the full name when
// `flat`, else the short name) or its alias, and a node when one of its
// children is or the filter occurs in its own; patcher nodes are no rows
// when `flat`, autovrex group nodes only when `autovrex_vis`.
void rows_collect(Storage* x, zolt::Linklist* list, zolt::Symbol* filter, std::vector<void*>& out);

}  // namespace vrex
