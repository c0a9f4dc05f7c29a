/*
 * Reads, sets and remembers the rectangle of each window kind. The four attribute accessors only
 * pick a kind and share rect_get and rect_set, which prefer the live view of an open window and
 * otherwise use the remembered rectangle. The remembered pair is global, so setting it through one
 * storage object changes what another with closed windows reports.
 */
#include "windows/rects.h"

#include <cmath>
#include <limits>

#include "storage/storage.h"
#include "windows/window.h"

namespace vrex {

using namespace zolt;

namespace {

// Shared by every storage object; only the main thread touches them.
Rect g_client_rect{100, 100, 400, 500};
Rect g_storage_rect{200, 200, 600, 300};

Rect& kept(WindowKind kind) {
    return kind == WindowKind::Client ? g_client_rect : g_storage_rect;
}

Window* window_of(Object* x, WindowKind kind) {
    Storage* s = static_cast<Storage*>(x);
    return static_cast<Window*>(kind == WindowKind::Client ? s->client_window : s->storage_window);
}

// Truncated toward zero; beyond the range of a long, its nearest end (a
// rectangle set from extreme numbers has edges no long holds).
int64_t to_long(double v) {
    if (std::isnan(v)) return 0;
    // The bound is 2^63 itself, because the largest int64_t has no exact double. The cast further
    // down is undefined for NaN or anything outside these limits.
    if (v >= 0x1p63) return std::numeric_limits<int64_t>::max();
    if (v < -0x1p63) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

Err rect_get(Object* x, WindowKind kind, std::vector<Atom>& out) {
    Rect r = kept(kind);
    if (Window* w = window_of(x, kind); w && w->view) patcherview_get_rect(w->view, &r);
    // Stored as position and size, reported as edges: the initial client rectangle 100, 100, 400,
    // 500 comes out as 100 100 500 600.
    out = {atom_long(to_long(r.x)), atom_long(to_long(r.y)), atom_long(to_long(r.x + r.width)),
           atom_long(to_long(r.y + r.height))};
    return ERR_NONE;
}

Err rect_set(Object* x, WindowKind kind, Atoms args) {
    if (args.size() < 4) return ERR_GENERIC;
    int64_t left = atom_getlong(&args[0]), top = atom_getlong(&args[1]);
    int64_t right = atom_getlong(&args[2]), bottom = atom_getlong(&args[3]);
    // Subtracting as doubles avoids integer overflow when the edges lie at opposite ends of the
    // long range.
    Rect r{double(left), double(top), double(right) - double(left), double(bottom) - double(top)};
    if (Window* w = window_of(x, kind); w && w->view) patcherview_set_rect(w->view, &r);
    kept(kind) = r;
    return ERR_NONE;
}

}  // namespace

Rect remembered_rect(WindowKind kind) {
    return kept(kind);
}

void remember_rect(WindowKind kind, const Rect& r) {
    kept(kind) = r;
}

Err client_rect_get(Object* x, Attr*, std::vector<Atom>& out) {
    return rect_get(x, WindowKind::Client, out);
}
Err client_rect_set(Object* x, Attr*, Atoms args) {
    return rect_set(x, WindowKind::Client, args);
}
Err storage_rect_get(Object* x, Attr*, std::vector<Atom>& out) {
    return rect_get(x, WindowKind::Storage, out);
}
Err storage_rect_set(Object* x, Attr*, Atoms args) {
    return rect_set(x, WindowKind::Storage, args);
}

}  // namespace vrex
