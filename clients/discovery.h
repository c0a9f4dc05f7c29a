// Discovery of the storage object's clients in its patch hierarchy.
#pragma once

#include <cstdint>

#include "zolt/containers.h"
#include "zolt/patcher.h"

namespace vrex {

struct Storage;

// Main thread. Rebuilds the client hierarchy: unbinds every record, scans the
// patch, with `clean_up` deletes the records left unbound, refreshes both windows.
void rebuild(Storage* x, bool clean_up);

// Main thread. Asks every family object of `p` to offer itself ("bubble_now"),
// then, unless `greedy` is 2, scans the subpatchers of every box.
void scan(Storage* x, zolt::Patcher* p);

// Main thread. Deletes the records of `list` (and below) that the last scan
// left unbound; answers whether `list` is empty now.
bool clean_up(Storage* x, zolt::Linklist* list);

// Main thread. The answers to a family object's offer ("vrex_new",
// "autovrex_new"; arguments as the family protocol gives them).
int64_t offer_vrex(Storage* x, zolt::Patcher** levels, zolt::Symbol** names, int64_t n,
                   int64_t offered);
int64_t offer_autovrex(Storage* x, zolt::Patcher** levels, zolt::Symbol** names, int64_t n,
                       int64_t offered);

// Whether an offer goes on to the storage objects further out: always while
// subscribing, else when a named storage object in an enclosing patcher is greedy.
int64_t pass_on_answer(Storage* x);

}  // namespace vrex
