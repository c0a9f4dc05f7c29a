#include "windows/rects.h"

namespace vrex {

using namespace zolt;

namespace {

struct Rect {
    double x, y, width, height;
};

// Shared by every storage object; only the main thread touches them.
Rect g_client_rect{100, 100, 400, 500};
Rect g_storage_rect{200, 200, 600, 300};

Err rect_get(const Rect& r, std::vector<Atom>& out) {
    out = {atom_long(static_cast<int64_t>(r.x)), atom_long(static_cast<int64_t>(r.y)),
           atom_long(static_cast<int64_t>(r.x + r.width)),
           atom_long(static_cast<int64_t>(r.y + r.height))};
    return ERR_NONE;
}

Err rect_set(Rect& r, Atoms args) {
    if (args.size() < 4) return ERR_GENERIC;
    int64_t left = atom_getlong(&args[0]), top = atom_getlong(&args[1]);
    int64_t right = atom_getlong(&args[2]), bottom = atom_getlong(&args[3]);
    r = {double(left), double(top), double(right - left), double(bottom - top)};
    return ERR_NONE;
}

}  // namespace

Err client_rect_get(Object*, Attr*, std::vector<Atom>& out) {
    return rect_get(g_client_rect, out);
}
Err client_rect_set(Object*, Attr*, Atoms args) {
    return rect_set(g_client_rect, args);
}
Err storage_rect_get(Object*, Attr*, std::vector<Atom>& out) {
    return rect_get(g_storage_rect, out);
}
Err storage_rect_set(Object*, Attr*, Atoms args) {
    return rect_set(g_storage_rect, args);
}

}  // namespace vrex
