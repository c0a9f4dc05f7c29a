// The registries of named dictionaries, atom arrays and string objects: each
// is a name space of the object registry, named after the container's class.
#include <thread>

#include "containers_internal.h"

namespace zolt {

Symbol* sym_dictionary() {
    static Symbol* s = gensym("dictionary");
    return s;
}

Symbol* sym_atomarray() {
    static Symbol* s = gensym("atomarray");
    return s;
}

Symbol* sym_string() {
    static Symbol* s = gensym("string");
    return s;
}

Symbol* reg_object_singlesym(Symbol*, Symbol* name) {
    return name;
}

namespace detail {

bool is_container_object(Object* o) {
    if (!o) return false;
    Class* c = o->o_class;
    return c && (c == dictionary_class() || c == atomarray_class() || c == string_class());
}

Object* registry_register(Symbol* ns, Class* cls, Object* o, Symbol** name) {
    if (!o || !cls) return nullptr;
    Symbol* n = name ? *name : nullptr;
    if (!n || !n->s_name[0]) n = symbol_unique();
    if (!n) return nullptr;
    // The object holding the name is taken with a reference of our own, so
    // another thread releasing it meanwhile can't free it under us.
    for (;;) {
        if (Object* r = object_findregistered_retain(ns, n)) {
            if (r->o_class != cls) {
                object_free(r);
                return nullptr;
            }
            if (name) *name = n;
            object_free(r == o ? r : o);
            return r;
        }
        Object* r = object_register(ns, n, o);
        if (r == o) {
            if (name) *name = n;
            return o;
        }
        if (!r) return nullptr;
        // Taken meanwhile, or still held by an object being freed: look again.
        std::this_thread::yield();
    }
}

Object* registry_find_retain(Symbol* ns, Class* cls, Symbol* name) {
    if (!name) return nullptr;
    Object* r = object_findregistered_retain(ns, name);
    if (r && r->o_class != cls) {
        object_free(r);
        return nullptr;
    }
    return r;
}

}  // namespace detail

}  // namespace zolt
