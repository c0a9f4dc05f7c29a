// What the container files share: their classes and the registry helpers.
#pragma once

#include <algorithm>
#include <functional>
#include <vector>

#include "internal/pointer_set.h"
#include "zolt/containers.h"

namespace zolt::detail {

// The container classes, created on first use (any thread).
Class* dictionary_class();
Class* atomarray_class();
Class* string_class();

// Whether `o` is a dictionary, atom array or string object: the object atoms
// a dictionary owns.
bool is_container_object(Object* o);

// Drops one reference to each distinct object, in order. Containers collect
// what they free while locked and free it afterwards, so a free routine may
// use the container; an object held twice is dropped once.
inline void free_objects(const std::vector<Object*>& doomed) {
    constexpr size_t kFew = 8;  // a short list is searched rather than hashed
    if (doomed.size() <= kFew) {
        for (auto it = doomed.begin(); it != doomed.end(); ++it)
            if (*it && std::find(doomed.begin(), it, *it) == it) object_free(*it);
        return;
    }
    // Objects made one after another mostly lie in ascending addresses, and a
    // list in strictly ascending order holds no object twice.
    if (std::adjacent_find(doomed.begin(), doomed.end(), std::greater_equal<Object*>()) ==
        doomed.end()) {
        for (Object* o : doomed)
            if (o) object_free(o);
        return;
    }
    PointerSet seen(doomed.size());
    for (Object* o : doomed)
        if (o && seen.insert(o)) object_free(o);
}

// The first key of `d`; null when it has none. Any thread.
Symbol* dictionary_firstkey(Dictionary* d);

// Registers `o` in name space `ns` under `*name` (a fresh unique name when
// `name` or `*name` is null or empty, written back). Consumes the caller's
// reference and answers the registered object with one reference for the
// caller: `o` itself, or, when the name is taken by another object of class
// `cls`, that object (retained) while `o` is released. Null on failure; the
// caller then keeps `o`.
Object* registry_register(Symbol* ns, Class* cls, Object* o, Symbol** name);
// The object of class `cls` registered under `name` in `ns`, retained; null when none.
Object* registry_find_retain(Symbol* ns, Class* cls, Symbol* name);

}  // namespace zolt::detail
