// The extension record and outlets.
#include <algorithm>
#include <mutex>

#include "internal/internal.h"
#include "internal/object_internal.h"

namespace zolt {

namespace detail {

Class* outlet_class() {
    // The static is initialised once even if several threads arrive together, so the class is
    // registered a single time.
    static Class* c = [] {
        Class* k = class_new<Outlet>("outlet", static_cast<Object* (*)()>(nullptr),
                                     static_cast<void (*)(Outlet*)>(nullptr));
        class_register(ns_nobox(), k);
        return k;
    }();
    return c;
}

}  // namespace detail

// `owned` means that tear_down frees the value along with `x`. A key occurs at most once: storing
// it again overwrites the value and the flag in place.
Err object_obex_store(Object* x, Symbol* key, Object* value, bool owned) {
    if (!x || !x->o_state || !key) return ERR_INVALID_PTR;
    std::lock_guard<std::mutex> lk(x->o_state->m);
    for (auto& e : x->o_state->obex) {
        if (e.key != key) continue;
        e.value = value;
        e.owned = owned;
        return ERR_NONE;
    }
    x->o_state->obex.push_back({key, value, owned});
    // Without this mark tear_down could skip the extension record, and an owned value would never
    // be freed.
    x->o_state->linked.store(true, std::memory_order_release);
    return ERR_NONE;
}

Err object_obex_lookup(Object* x, Symbol* key, Object** value) {
    *value = nullptr;
    if (!x || !x->o_state) return ERR_INVALID_PTR;
    std::lock_guard<std::mutex> lk(x->o_state->m);
    for (auto& e : x->o_state->obex) {
        if (e.key != key) continue;
        *value = e.value;
        return ERR_NONE;
    }
    return ERR_GENERIC;
}

// Only drops the entry. Even an owned value isn't freed, so that falls to the caller, as in
// object_parameter_free.
Err object_obex_remove(Object* x, Symbol* key) {
    if (!x || !x->o_state) return ERR_INVALID_PTR;
    std::lock_guard<std::mutex> lk(x->o_state->m);
    auto& v = x->o_state->obex;
    auto it = std::find_if(v.begin(), v.end(), [&](const auto& e) { return e.key == key; });
    if (it == v.end()) return ERR_GENERIC;
    v.erase(it);
    return ERR_NONE;
}

// The outlet belongs to `x` and is freed in its tear_down. The string argument is ignored.
Outlet* outlet_new(Object* x, const char*) {
    if (!x || !x->o_state) return nullptr;
    auto* o = static_cast<Outlet*>(object_alloc(detail::outlet_class()));
    if (!o) return nullptr;
    o->owner = x;
    std::lock_guard<std::mutex> lk(x->o_state->m);
    // The size before the append is the index, so outlets count from 0 in the order they are made.
    // Both steps share one lock, so two threads can't get the same index.
    o->index = static_cast<long>(x->o_state->outlets.size());
    x->o_state->outlets.push_back(o);
    x->o_state->linked.store(true, std::memory_order_release);
    return o;
}

void outlet_anything(Outlet* o, Symbol* s, Atoms args) {
    if (o) detail::emit_output(o->owner, o->index, s, args);
}

void outlet_int(Outlet* o, int64_t v) {
    Atom a = atom_long(v);
    outlet_anything(o, detail::cs()->s_int, Atoms(&a, 1));
}

void outlet_float(Outlet* o, double v) {
    Atom a = atom_float(v);
    outlet_anything(o, detail::cs()->s_float, Atoms(&a, 1));
}

void outlet_list(Outlet* o, Atoms args) {
    outlet_anything(o, detail::cs()->s_list, args);
}

void object_obex_dumpout(Object* x, Symbol* s, Atoms args) {
    Object* o = nullptr;
    // The lookup has released the lock of `x` by now, so code reached by the output can lock it
    // again. Without a dumpout entry nothing is sent.
    if (object_obex_lookup(x, detail::cs()->s_dumpout, &o) == ERR_NONE)
        outlet_anything(object_cast<Outlet>(o), s, args);
}

Outlet* outlet_of(Object* x, long index) {
    if (!x || !x->o_state) return nullptr;
    std::lock_guard<std::mutex> lk(x->o_state->m);
    auto& v = x->o_state->outlets;
    return index >= 0 && index < static_cast<long>(v.size()) ? v[index] : nullptr;
}

}  // namespace zolt
