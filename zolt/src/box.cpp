// Boxes: their object, patcher, class, rectangle and scripting name.
#include <algorithm>
#include <string>

#include "patch_internal.h"
#include "zolt/symbols.h"

namespace zolt {

namespace {

Class* g_box_class = nullptr;

Symbol* sym_B() {
    static Symbol* s = gensym("#B");
    return s;
}

// A name a path can resolve: not empty, no "::" and no blanks.
bool valid_varname(Symbol* name) {
    std::string_view t = name->s_name;
    if (t.empty() || t.find("::") != std::string_view::npos) return false;
    return t.find_first_of(" \t\r\n") == std::string_view::npos;
}

bool name_taken(Patcher* p, Symbol* name, Box* except) {
    for (Box* b = rec(p)->first; b; b = rec(b)->next)
        if (b != except && rec(b)->varname == name) return true;
    return false;
}

// `wanted`, or the first "wanted[N]" no other box of the patcher carries.
Symbol* unique_varname(Patcher* p, Symbol* wanted, Box* except) {
    if (!p || !name_taken(p, wanted, except)) return wanted;
    for (long n = 1;; ++n) {
        Symbol* s = gensym(std::string(wanted->s_name) + "[" + std::to_string(n) + "]");
        if (!name_taken(p, s, except)) return s;
    }
}

Err varname_get(Object* x, Attr*, std::vector<Atom>& out) {
    Symbol* v = static_cast<BoxRec*>(x)->varname;
    out.push_back(atom_sym(v ? v : common_symbols_gettable()->s_nothing));
    return ERR_NONE;
}

// No name or the empty symbol clears it; a name a path can't resolve is refused.
Err varname_set(Object* x, Attr*, Atoms args) {
    auto* b = static_cast<BoxRec*>(x);
    Symbol* wanted = args.empty() ? nullptr : atom_getsym(&args[0]);
    if (!args.empty() && args[0].a_type != AtomType::Sym) return ERR_GENERIC;
    if (wanted == common_symbols_gettable()->s_nothing) wanted = nullptr;
    if (wanted && !valid_varname(wanted)) return ERR_GENERIC;
    Symbol* now = wanted ? unique_varname(b->patcher, wanted, b) : nullptr;
    if (now == b->varname) return ERR_NONE;
    b->varname = now;
    if (b->patcher) object_notify(b->patcher, sym_box_renamed(), b);
    return ERR_NONE;
}

Err rect_get(Object* x, Attr*, std::vector<Atom>& out) {
    for (double v : static_cast<BoxRec*>(x)->rect) out.push_back(atom_float(v));
    return ERR_NONE;
}

Err rect_set(Object* x, Attr*, Atoms args) {
    auto* b = static_cast<BoxRec*>(x);
    for (size_t i = 0; i < 4 && i < args.size(); ++i) b->rect[i] = atom_getfloat(&args[i]);
    return ERR_NONE;
}

}  // namespace

namespace detail {

Class* box_class() {
    return g_box_class;
}

void register_box_class() {
    Class* c = class_new<BoxRec>("jbox", static_cast<Object* (*)()>(nullptr),
                                 static_cast<void (*)(BoxRec*)>(nullptr));
    class_addattr(c, attr_accessor_new<Object>("varname", AttrType::Sym, 1, 0, varname_get, varname_set));
    class_addattr(c,
                  attr_accessor_new<Object>("patching_rect", AttrType::Float64, 4, 0, rect_get, rect_set));
    class_register(ns_nobox(), c);
    g_box_class = c;
}

// Boxes made by host::patcher_newbox start with their scripting name set
// this way: the uniqueness rule, no notification (the box is not announced yet).
Symbol* box_initial_varname(Box* b, Symbol* wanted) {
    rec(b)->varname = wanted ? unique_varname(rec(b)->patcher, wanted, b) : nullptr;
    return rec(b)->varname;
}

bool varname_acceptable(Symbol* name) {
    return !name || valid_varname(name);
}

}  // namespace detail

Object* jbox_get_object(Box* b) {
    return b ? rec(b)->obj : nullptr;
}
Patcher* jbox_get_patcher(Box* b) {
    return b ? rec(b)->patcher : nullptr;
}
Symbol* jbox_get_varname(Box* b) {
    return b ? rec(b)->varname : nullptr;
}

Symbol* jbox_get_maxclass(Box* b) {
    if (!b) return nullptr;
    Class* c = rec(b)->obj ? rec(b)->obj->o_class : class_findbyname(ns_box(), rec(b)->classname);
    if (c && (class_getflags(c) & CLASS_FLAG_BOXCLASS)) return class_nameget(c);
    return common_symbols_gettable()->s_newobj;
}

Box* jbox_get_nextobject(Box* b) {
    return b ? rec(b)->next : nullptr;
}

Err jbox_set_varname(Box* b, Symbol* name) {
    if (!b) return ERR_INVALID_PTR;
    if (name && !valid_varname(name)) return ERR_GENERIC;
    // Asking again for the name the box carries (or was handed) changes nothing.
    if ((name ? unique_varname(rec(b)->patcher, name, b) : nullptr) == rec(b)->varname)
        return ERR_NONE;
    return object_attr_setsym(b, common_symbols_gettable()->s_varname, name);
}

// The box is kept in its object's extension record, which locks it, so this
// works from any thread.
Box* object_get_box(Object* x) {
    if (!x || !x->o_state || !g_box_class || x->o_class == g_box_class) return nullptr;
    Object* b = nullptr;
    if (object_obex_lookup(x, sym_B(), &b) != ERR_NONE || !b || b->o_class != g_box_class)
        return nullptr;
    return static_cast<Box*>(b);
}

}  // namespace zolt
