// Objects registered under names in name spaces.
#include <map>
#include <mutex>
#include <utility>

#include "internal/object_internal.h"

namespace zolt {

namespace {

std::mutex g_registered_mutex;
std::map<std::pair<Symbol*, Symbol*>, Object*>& registered() {
    // Never deleted, so the map is still there for objects freed while static destructors run.
    static auto* m = new std::map<std::pair<Symbol*, Symbol*>, Object*>;
    return *m;
}

}  // namespace

// If the name is taken, the object holding it is returned instead, so a caller must compare the
// result with `obj`. No reference is taken.
Object* object_register(Symbol* ns, Symbol* name, Object* obj) {
    if (!ns || !name || !obj || !obj->o_state) return nullptr;
    std::lock_guard<std::mutex> lk(g_registered_mutex);
    auto key = std::make_pair(ns, name);
    if (auto it = registered().find(key); it != registered().end()) return it->second;
    if (obj->o_state->reg_name) return nullptr;  // already registered under another name
    registered()[key] = obj;
    obj->o_state->reg_ns = ns;
    obj->o_state->reg_name = name;
    obj->o_state->registered.store(true, std::memory_order_release);
    return obj;
}

Err object_unregister(Object* obj) {
    if (!obj || !obj->o_state) return ERR_INVALID_PTR;
    detail::ObjectState* st = obj->o_state;
    // Lets tear_down skip the global lock for objects without a name. The name is tested again
    // under the lock, as another thread may have unregistered the object in between.
    if (!st->registered.load(std::memory_order_acquire)) return ERR_GENERIC;
    std::lock_guard<std::mutex> lk(g_registered_mutex);
    if (!st->reg_name) return ERR_GENERIC;
    // The key comes from the stored names, so they can be cleared only after the erase.
    registered().erase(std::make_pair(st->reg_ns, st->reg_name));
    st->reg_ns = st->reg_name = nullptr;
    st->registered.store(false, std::memory_order_release);
    return ERR_NONE;
}

Object* object_findregistered(Symbol* ns, Symbol* name) {
    std::lock_guard<std::mutex> lk(g_registered_mutex);
    auto it = registered().find(std::make_pair(ns, name));
    return it == registered().end() ? nullptr : it->second;
}

// Retaining under the lock closes the gap after the lookup: tear_down must take this lock to
// unregister before it can delete the object. The caller gives the reference back with
// object_free.
Object* object_findregistered_retain(Symbol* ns, Symbol* name) {
    std::lock_guard<std::mutex> lk(g_registered_mutex);
    auto it = registered().find(std::make_pair(ns, name));
    // An object whose last reference is already gone is being freed: not found.
    if (it == registered().end() || !detail::try_retain(it->second)) return nullptr;
    return it->second;
}

Err object_findregisteredbyptr(Symbol** ns, Symbol** name, Object* obj) {
    if (!obj || !obj->o_state) return ERR_INVALID_PTR;
    std::lock_guard<std::mutex> lk(g_registered_mutex);
    if (!obj->o_state->reg_name) return ERR_GENERIC;
    *ns = obj->o_state->reg_ns;
    *name = obj->o_state->reg_name;
    return ERR_NONE;
}

}  // namespace zolt
