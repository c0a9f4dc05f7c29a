// Box objects that draw themselves: their class set-up, creation and
// readiness, their rectangles, and the host's line box ("lume.line").
#include <cmath>
#include <mutex>
#include <unordered_set>

#include "internal/object_internal.h"
#include "internal/windows_internal.h"
#include "patcher/patch_internal.h"

namespace zolt {

namespace {

// Classes set up with jbox_initclass: written before registering, read after.
std::mutex g_jbox_lock;
std::unordered_set<const Class*> g_jbox_classes;

Symbol* sym_patching_rect() {
    static Symbol* s = gensym("patching_rect");
    return s;
}

// The cast holds for classes derived from JBox alone; jbox_initclass installs this and
// fontsize_member on the class it is given.
void* fontname_member(Object* x) {
    return &static_cast<JBox*>(x)->b_fontname;
}
void* fontsize_member(Object* x) {
    return &static_cast<JBox*>(x)->b_fontsize;
}

Err rect_get(Object* x, Attr*, std::vector<Atom>& out) {
    Box* b = static_cast<JBox*>(x)->b_box;
    Rect r;
    if (b) jbox_get_rect_for_view(b, nullptr, &r);
    for (double v : {r.x, r.y, r.width, r.height}) out.push_back(atom_float(v));
    return ERR_NONE;
}

// The rectangle lives in the box, so an object without one refuses the attribute. Arguments past
// the fourth are ignored.
Err rect_set(Object* x, Attr*, Atoms args) {
    Box* b = static_cast<JBox*>(x)->b_box;
    if (!b || args.size() < 4) return ERR_GENERIC;
    Rect r{atom_getfloat(&args[0]), atom_getfloat(&args[1]), atom_getfloat(&args[2]),
           atom_getfloat(&args[3])};
    return jbox_set_patching_rect(b, &r);
}

// The rectangle a new box takes: the dictionary's, else the class's default.
bool initial_rect(JBox* x, Atoms args, Rect* r) {
    std::vector<Atom> v;
    Dictionary* d = object_dictionaryarg(args);
    if (!d || dictionary_copyatoms(d, sym_patching_rect(), v) != ERR_NONE)
        v = object_attr_getdecoration(x, sym_patching_rect(), gensym("default"));
    // The class's default is used when the dictionary has no rectangle, not when it has a short
    // one: three numbers there mean no rectangle is set, and *r stays untouched.
    if (v.size() < 4) return false;
    *r = {atom_getfloat(&v[0]), atom_getfloat(&v[1]), atom_getfloat(&v[2]), atom_getfloat(&v[3])};
    return true;
}

// ---- the line box ----

struct Line : JBox {
    double linecolor[4] = {0, 0, 0, 1};
};
Class* g_line_class = nullptr;

Object* line_new(Symbol*, Atoms args) {
    Dictionary* d = object_dictionaryarg(args);
    if (!d) return nullptr;
    auto* x = static_cast<Line*>(object_alloc(g_line_class));
    if (!x) return nullptr;
    // The box must be attached before the dictionary's attributes are applied, since rect_set
    // fails without it. Readiness comes last, so the object hears of an open view with its
    // attributes in place.
    jbox_new(x, 0, args);
    x->b_firstin = x;
    attr_dictionary_process(x, d);
    jbox_ready(x);
    return x;
}

void line_free(Line* x) {
    jbox_free(x);
}

}  // namespace

namespace detail {

// Membership goes by the exact class pointer. tell_boxes relies on this answer before it casts an
// object to JBox.
bool is_jbox(Object* x) {
    std::lock_guard<std::mutex> lk(g_jbox_lock);
    return x && g_jbox_classes.count(x->o_class);
}

void register_line_class() {
    Class* c = class_new<Line>("lume.line", line_new, line_free);
    jbox_initclass(c, 0);
    class_addattr(c,
                  attr_member_new<&Line::linecolor>("linecolor", 0, jgraphics_attr_setrgba<Line>));
    class_register(ns_box(), c);
    // line_new allocates from this pointer, so no line can be made before it is set.
    g_line_class = c;
}

}  // namespace detail

Err jbox_initclass(Class* c, long) {
    if (!c) return ERR_INVALID_PTR;
    {
        std::lock_guard<std::mutex> lk(g_jbox_lock);
        g_jbox_classes.insert(c);
    }
    // The flag is added to those the class already has.
    class_setflags(c, class_getflags(c) | CLASS_FLAG_BOXCLASS);
    const std::type_info& self = *c->type;
    // The thunks are chosen for Object because rect_get and rect_set take an Object pointer; the
    // two must be changed together.
    class_addattr(c,
                  detail::attr_new_erased(
                      "patching_rect", static_cast<int>(AttrType::Float64), 4, 0, self, nullptr,
                      reinterpret_cast<detail::AnyFn>(rect_get), detail::attr_get_thunk<Object>,
                      reinterpret_cast<detail::AnyFn>(rect_set), detail::attr_set_thunk<Object>));
    class_addattr(c,
                  detail::attr_new_erased("fontname", static_cast<int>(AttrType::Sym), 1, 0, self,
                                          fontname_member, nullptr, nullptr, nullptr, nullptr));
    class_addattr(
        c, detail::attr_new_erased("fontsize", static_cast<int>(AttrType::Float64), 1, 0, self,
                                   fontsize_member, nullptr, nullptr, nullptr, nullptr));
    return ERR_NONE;
}

Err jbox_new(JBox* x, long flags, Atoms args) {
    if (!x) return ERR_INVALID_PTR;
    x->b_flags = flags;
    // This can be null, when no box is being made; the object then gets no rectangle. One with an
    // infinite or NaN edge is refused, and the box keeps the rectangle it had.
    x->b_box = detail::creating_box();
    Rect r;
    if (x->b_box && initial_rect(x, args, &r)) jbox_set_patching_rect(x->b_box, &r);
    return ERR_NONE;
}

void jbox_ready(JBox* x) {
    if (!x || x->b_ready) return;
    // The flag pairs with tell_boxes, which skips objects that are not ready. An object made
    // before the window opens hears of the view from there, one made in an open window hears of it
    // here, and a second call does nothing.
    x->b_ready = true;
    static Symbol* const s_newpatcherview = gensym("newpatcherview");
    Patcher* p = jbox_get_patcher(x->b_box);
    PatcherView* v = p ? jpatcher_get_firstview(p) : nullptr;
    if (v && zgetfn(x, s_newpatcherview)) object_method_imp(x, s_newpatcherview, v);
}

// Detaches the object without freeing the box. From here on tell_boxes passes it over and its
// rectangle can no longer be set.
void jbox_free(JBox* x) {
    if (!x) return;
    x->b_ready = false;
    x->b_box = nullptr;
}

// A box has one rectangle for all views, so the view is ignored here and in the getter.
Err jbox_set_rect_for_view(Box* b, PatcherView*, const Rect* r) {
    return jbox_set_patching_rect(b, r);
}

Err jbox_get_rect_for_view(Box* b, PatcherView*, Rect* r) {
    if (!b || !r) return ERR_INVALID_PTR;
    const double* v = rec(b)->rect;
    *r = {v[0], v[1], v[2], v[3]};
    return ERR_NONE;
}

// A box's edges are numbers.
Err jbox_set_patching_rect(Box* b, const Rect* r) {
    if (!b || !r) return ERR_INVALID_PTR;
    // All four edges are tested before any is written, so a refused rectangle leaves the old one
    // whole. Negative sizes pass.
    for (double d : {r->x, r->y, r->width, r->height})
        if (!std::isfinite(d)) return ERR_GENERIC;
    double* v = rec(b)->rect;
    v[0] = r->x;
    v[1] = r->y;
    v[2] = r->width;
    v[3] = r->height;
    return ERR_NONE;
}

}  // namespace zolt
