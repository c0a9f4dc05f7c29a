// The class registry: classes, their methods, and lookups into them.
#include <map>
#include <mutex>
#include <new>
#include <utility>

#include "internal/object_internal.h"
#include "zolt/console.h"

namespace zolt {

namespace {

// Guards the registry map only, not the contents of the classes it points to.
std::mutex g_classes_mutex;
std::map<std::pair<Symbol*, Symbol*>, Class*>& classes() {
    // Created on first use, so registration also works from static initialisers, and never
    // deleted, so lookups still work during static destruction.
    static auto* m = new std::map<std::pair<Symbol*, Symbol*>, Class*>;
    return *m;
}

// The argument signature a method must have for its kind. Long and DefLong share one, as both
// deliver an int64_t. Cant has no fixed signature, and class_addmethod_erased skips the comparison
// for it.
const std::type_info& kind_signature(ArgKind k) {
    switch (k) {
        case ArgKind::None:
            return detail::args_signature<>();
        case ArgKind::Long:
        case ArgKind::DefLong:
            return detail::args_signature<int64_t>();
        case ArgKind::Float:
            return detail::args_signature<double>();
        case ArgKind::Gimme:
            return detail::args_signature<Symbol*, Atoms>();
        case ArgKind::Cant:
            break;
    }
    return typeid(void);
}

}  // namespace

Symbol* ns_box() {
    return detail::cs()->s_box;
}
Symbol* ns_nobox() {
    return detail::cs()->s_nobox;
}

namespace detail {

// The class is not findable by name until class_register is called. Returns null if memory runs
// out.
Class* class_new_erased(const char* name, size_t size, const std::type_info& type,
                        void (*construct)(void*), void (*destroy)(Object*), Erased creator,
                        bool creator_gimme, Erased free_routine) {
    auto* c = new (std::nothrow) Class;
    if (!c) return nullptr;
    c->name = gensym(name);
    c->size = size;
    c->type = &type;
    c->construct = construct;
    c->destroy = destroy;
    c->creator = creator;
    c->creator_gimme = creator_gimme;
    c->free_routine = free_routine;
    return c;
}

Err class_addmethod_erased(Class* c, const char* name, Erased m, int kind_code) {
    if (!c || !name) return ERR_INVALID_PTR;
    auto kind = static_cast<ArgKind>(kind_code);
    // A method on plain Object is accepted by any class; otherwise the instance type must match
    // exactly, because the erased pointer no longer carries it for the compiler to check.
    if (*m.self != typeid(Object) && *m.self != *c->type) {
        error("class %s: method \"%s\" takes another instance type", c->name->s_name, name);
        return ERR_GENERIC;
    }
    if (kind != ArgKind::Cant && *m.args != kind_signature(kind)) {
        error("class %s: method \"%s\" does not fit its argument kind", c->name->s_name, name);
        return ERR_GENERIC;
    }
    // Adding a name again replaces the earlier method.
    c->methods[gensym(name)] = Method{m, kind};
    return ERR_NONE;
}

// Returns a pointer into the class's own table, not a copy.
const Method* find_method(Object* x, Symbol* s) {
    if (!x || !x->o_class || !s) return nullptr;
    auto it = x->o_class->methods.find(s);
    return it == x->o_class->methods.end() ? nullptr : &it->second;
}

// Accepts null for either argument, which lets the attribute functions call it before any other
// check.
AttrRec* find_attr(Object* x, Symbol* name) {
    if (!x || !x->o_class || !name) return nullptr;
    auto it = x->o_class->attrmap.find(name);
    return it == x->o_class->attrmap.end() ? nullptr : it->second;
}

// Exact match only; a base class of the instance type does not count.
bool instance_is(const Object* x, const std::type_info& type) {
    return x && x->o_class && *x->o_class->type == type;
}

}  // namespace detail

Err class_register(Symbol* ns, Class* c) {
    if (!ns || !c) return ERR_INVALID_PTR;
    std::lock_guard<std::mutex> lk(g_classes_mutex);
    // Keyed by namespace and name, so one name may exist in both box and nobox. A duplicate is
    // refused before c->ns is set, leaving the class unchanged.
    auto key = std::make_pair(ns, c->name);
    if (classes().count(key)) return ERR_DUPLICATE;
    c->ns = ns;
    classes()[key] = c;
    return ERR_NONE;
}

// Keys compare by symbol pointer, so name must be the symbol gensym gives for that text.
Class* class_findbyname(Symbol* ns, Symbol* name) {
    std::lock_guard<std::mutex> lk(g_classes_mutex);
    auto it = classes().find(std::make_pair(ns, name));
    return it == classes().end() ? nullptr : it->second;
}

Symbol* class_nameget(Class* c) {
    return c ? c->name : nullptr;
}
void class_setflags(Class* c, long flags) {
    if (c) c->flags = flags;
}
long class_getflags(Class* c) {
    return c ? c->flags : 0;
}
void class_setclone(Class* c, Object* (*clone)(Object*)) {
    if (c) c->clone = clone;
}

}  // namespace zolt
