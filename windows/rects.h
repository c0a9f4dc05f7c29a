// The client and storage windows' rectangles: remembered for the whole module,
// read and set through the storage object's `client_rect` and `storage_rect`.
// Main thread only.
#pragma once

#include <vector>

#include "zolt/windows.h"

namespace vrex {

enum class WindowKind { Client, Storage };

// Where a new window of that kind opens, and its last rectangle when closed.
zolt::Rect remembered_rect(WindowKind kind);
void remember_rect(WindowKind kind, const zolt::Rect& r);

// Attribute accessors: four longs, left, top, right, bottom: the open
// window's, else the remembered rectangle. Setting moves the open window
// and always sets the remembered rectangle.
zolt::Err client_rect_get(zolt::Object* x, zolt::Attr* a, std::vector<zolt::Atom>& out);
zolt::Err client_rect_set(zolt::Object* x, zolt::Attr* a, zolt::Atoms args);
zolt::Err storage_rect_get(zolt::Object* x, zolt::Attr* a, std::vector<zolt::Atom>& out);
zolt::Err storage_rect_set(zolt::Object* x, zolt::Attr* a, zolt::Atoms args);

}  // namespace vrex
