// Small helpers for the host's opaque object kinds.
#pragma once

#include "zolt/containers.h"
#include "zolt/patcher.h"

namespace vrex {

// Patchers and boxes are host objects whose structs the host keeps to itself;
// every host object starts with the object header, so its pointer is the
// header's. (The host converts its containers itself: zolt::as_object.)
inline zolt::Object* as_object(zolt::Patcher* p) {
    return reinterpret_cast<zolt::Object*>(p);
}
inline zolt::Object* as_object(zolt::Box* b) {
    return reinterpret_cast<zolt::Object*>(b);
}
inline zolt::Object* as_object(zolt::Object* o) {
    return o;
}
using zolt::as_object;

// Frees the host object `p` points to, if any, and forgets it.
template <class T>
void release(T*& p) {
    if (p) zolt::object_free(as_object(p));
    p = nullptr;
}

}  // namespace vrex
