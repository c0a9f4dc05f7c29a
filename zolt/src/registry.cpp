// The registries of named dictionaries, atom arrays and string objects: each
// is a name space of the object registry, named after the container's class.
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
    Object* r = object_register(ns, n, o);
    if (!r || r->o_class != cls) return nullptr;
    if (name) *name = n;
    if (r != o) {
        object_retain(r);
        object_free(o);
    }
    return r;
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
