// Messages addressed to the objects of the patch by name: setting a value
// ("anything"), reading one (a selector "get" + name, "dump"), refreshing the
// clients' last values ("grab") and bringing an object's patcher to the front
// ("locate").
#pragma once

#include "zolt/atom.h"

namespace vrex {

struct Storage;

// Main thread; from another thread each is carried to the main thread.
// "anything" and "dump" are requeued while the object initialises.
// Any selector that is no message of the class: the object (or attribute)
// it names, relative to the storage object's patcher or through an alias,
// gets the atoms as its value inside an event context of kind 15 whose
// source is the storage object (with `changemode` on, only a value that
// differs from the one it holds); `outputmode` 3 and above is held at 0
// meanwhile, so the client's own change report sends nothing. A selector
// "getNAME" instead sends NAME's value out under NAME.
void storage_anything(Storage* x, zolt::Symbol* s, zolt::Atoms args);
// One "FULL NAME VALUE" per client, lowest priority first, depth first, then
// "dump" "done"; nothing at all without clients.
void storage_dump(Storage* x);
// Asks every vrex client whether its value is to be pulled before stores,
// then reads every client's value into its last value.
void storage_grab(Storage* x);
// "locate" NAME: sends "front" to the patcher holding NAME's box, or posts
// "no parent patcher found".
void storage_locate(Storage* x, zolt::Symbol* s, zolt::Atoms args);

}  // namespace vrex
