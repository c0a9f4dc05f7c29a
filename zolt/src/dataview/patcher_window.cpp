// Patchers shown as windows: their window attributes, their views, the
// order of the windows on screen, and closing them.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "internal/object_internal.h"
#include "internal/windows_internal.h"
#include "patcher/patch_internal.h"
#include "zolt/console.h"

namespace zolt {

namespace detail {

// What a patcher keeps once it is a window (made as one, or shown).
struct WindowState {
    // The x, y, width and height that view_new gives a new view; a later change does not move a
    // view already open.
    double defrect[4] = {100, 100, 640, 480};
    double bgcolor[4] = {1, 1, 1, 1};
    double locked_bgcolor[4] = {1, 1, 1, 1};
    int64_t presentation = 0;
    int64_t noedit = 0;
    int64_t nosave = 0;
    uint8_t toolbar = 1;
    uint8_t statusbar = 1;
    Symbol* toolbarid = nullptr;
    bool made_as_window = false;  // made by object_new_typed: closing frees it
    // Oldest first, so the front entry is the patcher's first view. close_views frees them;
    // deleting this struct alone would not.
    std::vector<PatcherView*> views;
};

}  // namespace detail

namespace {

using detail::WindowState;

// The patcher and the data views are plain pointers that the view does not own; view_free tells
// the data views that it is going.
struct ViewRec : PatcherView {
    Patcher* patcher = nullptr;
    double rect[4] = {0, 0, 0, 0};
    Atom owner;
    std::vector<JDataview*> dataviews;
};

Class* g_view_class = nullptr;
// The open windows, front first. Main thread.
std::vector<PatcherView*> g_order;

ViewRec* vrec(PatcherView* v) {
    return static_cast<ViewRec*>(v);
}

// Makes the state on first use, even when an attribute is merely read. Code that should not turn a
// patcher into a window, such as jpatcher_get_firstview, tests the pointer itself.
// patcher_window_free deletes the state.
WindowState& state(Patcher* p) {
    if (!rec(p)->window) rec(p)->window = new WindowState();
    return *rec(p)->window;
}

Symbol* sym_newpatcherview() {
    static Symbol* s = gensym("newpatcherview");
    return s;
}
Symbol* sym_freepatcherview() {
    static Symbol* s = gensym("freepatcherview");
    return s;
}

// Tells the objects of the patcher's boxes that are ready to be drawn.
void tell_boxes(Patcher* p, Symbol* msg, PatcherView* v) {
    for (Box* b : detail::boxes_of(p)) {
        Object* x = rec(b)->obj;
        if (!x || !zgetfn(x, msg)) continue;
        // An object still being set up is skipped; jbox_ready tells it about the first view once
        // it is ready.
        if (detail::is_jbox(x) && !static_cast<JBox*>(x)->b_ready) continue;
        object_method_imp(x, msg, v);
    }
}

// Taking the view out before putting it in keeps it from being listed twice, and also serves a
// view not yet in the list.
void bring_to_front(PatcherView* v) {
    g_order.erase(std::remove(g_order.begin(), g_order.end(), v), g_order.end());
    g_order.insert(g_order.begin(), v);
}

// A window has no negative size, and its edges are numbers.
Err view_rect_set(ViewRec* v, Attr*, Atoms args) {
    if (args.size() < 4) return ERR_GENERIC;
    double r[4];
    // The numbers go into a local copy first, so an infinite or NaN edge leaves the old rectangle
    // whole. A width of -20 is stored as 0.
    for (size_t i = 0; i < 4; ++i) {
        r[i] = atom_getfloat(&args[i]);
        if (!std::isfinite(r[i])) return ERR_GENERIC;
    }
    v->rect[0] = r[0];
    v->rect[1] = r[1];
    v->rect[2] = std::max(r[2], 0.0);
    v->rect[3] = std::max(r[3], 0.0);
    return ERR_NONE;
}

PatcherView* view_new(Patcher* p) {
    auto* v = static_cast<ViewRec*>(object_alloc(g_view_class));
    if (!v) return nullptr;
    v->patcher = p;
    const double* d = state(p).defrect;
    Atom where[4] = {atom_float(d[0]), atom_float(d[1]), atom_float(d[2]), atom_float(d[3])};
    // Going through the setter gives the starting rectangle the same checks; if defrect is
    // refused, the view keeps its zeros.
    view_rect_set(v, nullptr, Atoms(where, 4));
    // The view is listed before the boxes are told, so an object that asks for the patcher's first
    // view while handling the message finds one.
    state(p).views.push_back(v);
    g_order.insert(g_order.begin(), v);
    tell_boxes(p, sym_newpatcherview(), v);
    return v;
}

void view_free(PatcherView* v) {
    Patcher* p = vrec(v)->patcher;
    // The boxes are told while the view still exists, and it is freed after the data views have
    // let go of it. The patcher's own list is not touched here: the caller must have taken the
    // view out already.
    tell_boxes(p, sym_freepatcherview(), v);
    g_order.erase(std::remove(g_order.begin(), g_order.end(), v), g_order.end());
    for (JDataview* dv : vrec(v)->dataviews) detail::dataview_view_gone(dv);
    vrec(v)->dataviews.clear();
    object_free(v);
}

void close_views(WindowState& w) {
    while (!w.views.empty()) {
        PatcherView* v = w.views.back();
        // Taken out before it is freed, so that objects told of the closing no longer find this
        // view through the patcher. The newest view goes first.
        w.views.pop_back();
        view_free(v);
    }
}

void patcher_front(PatcherRec* p) {
    PatcherView* v = jpatcher_get_firstview(p);
    // A patcher with no view gets one here, which is how its window opens; an existing one just
    // moves to the front.
    if (!v) v = view_new(p);
    if (!v) return;
    bring_to_front(v);
    detail::announce_front(p);
}

void view_front(ViewRec* v) {
    bring_to_front(v);
    detail::announce_front(v->patcher);
}

// The rectangle to save is where the window is now, not its defrect.
Err view_getsaverect(ViewRec* v, Rect* r) {
    return patcherview_get_rect(v, r);
}

// This host draws no menu bars: the flags are taken and change nothing.
Err patcher_window(PatcherRec* p, Symbol*, Atoms args) {
    static Symbol* const known[] = {gensym("nomenu"), gensym("exec"), gensym("flags")};
    for (const Atom& a : args) {
        Symbol* s = atom_getsym(&a);
        // The first unknown flag ends the call with an error; those after it are not looked at.
        if (std::find(std::begin(known), std::end(known), s) == std::end(known)) {
            object_error(p, "window: unknown flag %s", atom_gettext(Atoms(&a, 1)).c_str());
            return ERR_GENERIC;
        }
    }
    return ERR_NONE;
}

// Window attributes live in the window state, made when first set.
void put(std::vector<Atom>& out, const double (&v)[4]) {
    for (double d : v) out.push_back(atom_float(d));
}
void put(std::vector<Atom>& out, int64_t v) {
    out.push_back(atom_long(v));
}
void put(std::vector<Atom>& out, uint8_t v) {
    out.push_back(atom_long(v));
}
void put(std::vector<Atom>& out, Symbol* v) {
    // A symbol not set yet is reported as the empty symbol, so readers do not get a null pointer.
    out.push_back(atom_sym(v ? v : common_symbols_gettable()->s_nothing));
}
void take(double (&v)[4], Atoms args) {
    // Fewer than four numbers change just the leading ones, and extra numbers are ignored.
    for (size_t i = 0; i < 4 && i < args.size(); ++i) v[i] = atom_getfloat(&args[i]);
}
void take(int64_t& v, Atoms args) {
    if (!args.empty()) v = atom_getlong(&args[0]);
}
void take(uint8_t& v, Atoms args) {
    // Stored as 0 or 1, so a value such as 256 counts as on and is not cut to 0 by the narrow
    // type.
    if (!args.empty()) v = atom_getlong(&args[0]) != 0;
}
void take(Symbol*& v, Atoms args) {
    if (!args.empty()) v = atom_getsym(&args[0]);
}

// M is a pointer to a WindowState member, and its type picks the overload of put and take. A
// member of a new type needs one of each.
template <auto M>
Err window_get(PatcherRec* p, Attr*, std::vector<Atom>& out) {
    put(out, state(p).*M);
    return ERR_NONE;
}
template <auto M>
Err window_set(PatcherRec* p, Attr*, Atoms args) {
    take(state(p).*M, args);
    return ERR_NONE;
}
template <auto M>
void add_window_attr(Class* c, Symbol* name, AttrType type, long count) {
    class_addattr(c, attr_accessor_new<PatcherRec>(name->s_name, type, count, 0, window_get<M>,
                                                   window_set<M>));
}

}  // namespace

Symbol* sym_front() {
    static Symbol* s = gensym("front");
    return s;
}
Symbol* sym_owner() {
    static Symbol* s = gensym("owner");
    return s;
}
Symbol* sym_nosave() {
    static Symbol* s = gensym("nosave");
    return s;
}
Symbol* sym_toolbar() {
    static Symbol* s = gensym("toolbar");
    return s;
}
Symbol* sym_statusbar() {
    static Symbol* s = gensym("statusbar");
    return s;
}
Symbol* sym_rect() {
    static Symbol* s = gensym("rect");
    return s;
}

namespace detail {

// The new patcher has a window state but no view; the front message opens one. The dictionary is
// applied after the state is marked, and without one the defaults stand.
Object* patcher_window_new(Symbol*, Atoms args) {
    Patcher* p = patcher_make(nullptr, nullptr, nullptr, nullptr);
    if (!p) return nullptr;
    state(p).made_as_window = true;
    if (Dictionary* d = object_dictionaryarg(args)) attr_dictionary_process(p, d);
    return p;
}

// The attribute type and count have to fit the member: four for the double arrays, Char for the
// uint8_t flags.
void patcher_window_members(Class* c) {
    add_window_attr<&WindowState::defrect>(c, gensym("defrect"), AttrType::Float64, 4);
    add_window_attr<&WindowState::bgcolor>(c, gensym("bgcolor"), AttrType::Float64, 4);
    add_window_attr<&WindowState::locked_bgcolor>(c, gensym("locked_bgcolor"), AttrType::Float64,
                                                  4);
    add_window_attr<&WindowState::presentation>(c, gensym("presentation"), AttrType::Long, 1);
    add_window_attr<&WindowState::noedit>(c, gensym("noedit"), AttrType::Long, 1);
    add_window_attr<&WindowState::toolbarid>(c, gensym("toolbarid"), AttrType::Sym, 1);
    add_window_attr<&WindowState::nosave>(c, sym_nosave(), AttrType::Long, 1);
    add_window_attr<&WindowState::toolbar>(c, sym_toolbar(), AttrType::Char, 1);
    add_window_attr<&WindowState::statusbar>(c, sym_statusbar(), AttrType::Char, 1);
    class_addmethod(c, "window", patcher_window, ArgKind::Gimme);
    class_addmethod(c, sym_front()->s_name, patcher_front, ArgKind::None);
}

void patcher_window_free(Patcher* p) {
    WindowState* w = rec(p)->window;
    if (!w) return;
    // The views close while the state is still attached, because telling the boxes can lead back
    // to this patcher. The pointer is cleared before the state is deleted.
    close_views(*w);
    rec(p)->window = nullptr;
    delete w;
}

// The class has no creation or free function of its own, as views are made by view_new and taken
// down by view_free. It must be registered before the first window opens, since view_new allocates
// from g_view_class.
void register_window_views() {
    Class* c = class_new<ViewRec>("jpatcherview", static_cast<Object* (*)()>(nullptr),
                                  static_cast<void (*)(ViewRec*)>(nullptr));
    // Naming view_rect_set as the setter puts its checks on changes made through the attribute as
    // well.
    class_addattr(c, attr_member_new<&ViewRec::rect>(sym_rect()->s_name, 0, view_rect_set));
    class_addattr(c, attr_member_new<&ViewRec::owner>(sym_owner()->s_name));
    class_addmethod(c, sym_front()->s_name, view_front, ArgKind::None);
    class_addmethod(c, "getsaverect", view_getsaverect, ArgKind::Cant);
    class_register(ns_nobox(), c);
    g_view_class = c;
}

void view_add_dataview(PatcherView* v, JDataview* dv) {
    auto& list = vrec(v)->dataviews;
    // Adding the same data view twice lists it once. The order matters: window_dataview returns
    // the first.
    if (std::find(list.begin(), list.end(), dv) == list.end()) list.push_back(dv);
}

void view_remove_dataview(PatcherView* v, JDataview* dv) {
    auto& list = vrec(v)->dataviews;
    list.erase(std::remove(list.begin(), list.end(), dv), list.end());
}

}  // namespace detail

// Gives null for a null patcher, one with no window state and one whose views are closed, and
// makes no state itself.
PatcherView* jpatcher_get_firstview(Patcher* p) {
    if (!p || !rec(p)->window || rec(p)->window->views.empty()) return nullptr;
    return rec(p)->window->views.front();
}

Patcher* patcherview_get_patcher(PatcherView* v) {
    return v ? vrec(v)->patcher : nullptr;
}

Err patcherview_get_rect(PatcherView* v, Rect* r) {
    if (!v || !r) return ERR_INVALID_PTR;
    *r = {vrec(v)->rect[0], vrec(v)->rect[1], vrec(v)->rect[2], vrec(v)->rect[3]};
    return ERR_NONE;
}

Err patcherview_set_rect(PatcherView* v, const Rect* r) {
    if (!v || !r) return ERR_INVALID_PTR;
    Atom a[4] = {atom_float(r->x), atom_float(r->y), atom_float(r->width), atom_float(r->height)};
    // Set through the attribute and not written directly, so a negative size becomes 0 and an
    // infinite edge is refused.
    return object_attr_setvalueof(v, sym_rect(), Atoms(a, 4));
}

namespace host {

Patcher* window_front() {
    return g_order.empty() ? nullptr : vrec(g_order.front())->patcher;
}

Err window_close(Patcher* p) {
    if (!p || !jpatcher_get_firstview(p)) return ERR_GENERIC;
    // A patcher made as a window is freed whole, so p must not be used afterwards. One that was
    // merely shown loses its views, keeps its window attributes and can be shown again.
    if (rec(p)->window->made_as_window) return object_free(p);
    close_views(*rec(p)->window);
    return ERR_NONE;
}

JDataview* window_dataview(Patcher* p) {
    PatcherView* v = jpatcher_get_firstview(p);
    if (!v || vrec(v)->dataviews.empty()) return nullptr;
    return vrec(v)->dataviews.front();
}

}  // namespace host
}  // namespace zolt
