// The client and storage windows' rectangles: remembered for the whole module,
// read and set through the storage object's `client_rect` and `storage_rect`.
#pragma once

#include <vector>

#include "zolt/object.h"

namespace vrex {

// Attribute accessors (main thread): four longs, left, top, right, bottom.
zolt::Err client_rect_get(zolt::Object* x, zolt::Attr* a, std::vector<zolt::Atom>& out);
zolt::Err client_rect_set(zolt::Object* x, zolt::Attr* a, zolt::Atoms args);
zolt::Err storage_rect_get(zolt::Object* x, zolt::Attr* a, std::vector<zolt::Atom>& out);
zolt::Err storage_rect_set(zolt::Object* x, zolt::Attr* a, zolt::Atoms args);

}  // namespace vrex
