// Announcements: a family object offers itself to the storage objects of its
// patcher and of every enclosing patcher, nearest first. Main thread.
//
// The private messages of the family protocol, with the signatures every
// module registers them under (ArgKind::Cant):
//   "bubble_now"   void (T*, Symbol* selector)      null selector: the default offer
//   "vrex_new", "autovrex_new", "vrexstorage_new"
//                  int64_t (T*, Patcher** levels, Symbol** names, int64_t n, int64_t offered)
//                  an offer: level 0 is the offering object's patcher with its
//                  name, level i+1 the parent of level i with the name of level i
//                  inside it; a null level stands for "<<top>>". 0 stops the
//                  offer; any other answer passes it on to storage objects
//                  further out, which then get `offered` set.
//   "getp"         Patcher* (T*)     the patcher holding the object
//   "getn"         Symbol* (T*)      its name
//   "getb"         Box* (T*)         a vrex object's box
//   "isvrex", "isvrexstorage", "isgreedy"   int64_t (T*) / the host's method_true
#pragma once

#include <cstdint>

#include "zolt/patcher.h"

namespace vrex {

using OfferFn = int64_t (*)(zolt::Object*, zolt::Patcher** levels, zolt::Symbol** names, int64_t n,
                            int64_t offered);

// Makes `o`'s offers with `selector` ("vrex_new" when null).
void bubble_now(zolt::Object* o, zolt::Symbol* selector);

}  // namespace vrex
