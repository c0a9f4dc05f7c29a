// Hash tables keyed by symbols or object pointers, keeping insertion order.
#include <iterator>
#include <list>
#include <mutex>
#include <unordered_map>

#include "containers_internal.h"

namespace zolt {

namespace {

struct Entry {
    const void* key;
    bool sym_key;  // the key is a Symbol*, else an Object*
    Object* value;
    long flags;
};

struct HashtabData : Hashtab {
    std::mutex lock;
    long flags = 0;
    // A list keeps the order and lets deletion keep the other entries' order;
    // the map finds an entry's place in it.
    std::list<Entry> entries;
    std::unordered_map<const void*, std::list<Entry>::iterator> index;
};

HashtabData* data(Hashtab* x) {
    return static_cast<HashtabData*>(x);
}

bool owns(const HashtabData* h, const Entry& e) {
    return e.value && !(h->flags & OBJ_FLAG_REF) && !(e.flags & (OBJ_FLAG_REF | OBJ_FLAG_DATA));
}

void hashtab_free(HashtabData* h) {
    std::vector<Object*> doomed;
    {
        std::lock_guard<std::mutex> g(h->lock);
        for (const Entry& e : h->entries)
            if (owns(h, e)) doomed.push_back(e.value);
        h->entries.clear();
        h->index.clear();
    }
    detail::free_objects(doomed);
}

Object* hashtab_create() {
    return hashtab_new(0);
}

Class* hashtab_class() {
    static Class* c = [] {
        Class* k = class_new<HashtabData>("hashtab", hashtab_create, hashtab_free);
        if (k) class_register(ns_nobox(), k);
        return k;
    }();
    return c;
}

Err store(Hashtab* table, const void* key, bool sym_key, Object* value, long flags) {
    HashtabData* h = data(table);
    if (!h || !key) return ERR_INVALID_PTR;
    Object* replaced = nullptr;
    {
        std::lock_guard<std::mutex> g(h->lock);
        auto it = h->index.find(key);
        if (it != h->index.end()) {
            Entry& e = *it->second;
            if (e.value != value && owns(h, e)) replaced = e.value;
            e.value = value;
            e.flags = flags;
        } else {
            h->entries.push_back(Entry{key, sym_key, value, flags});
            h->index.emplace(key, std::prev(h->entries.end()));
        }
    }
    if (replaced) object_free(replaced);
    return ERR_NONE;
}

Err lookup(Hashtab* table, const void* key, Object** value) {
    HashtabData* h = data(table);
    if (!value) return ERR_INVALID_PTR;
    *value = nullptr;
    if (!h || !key) return ERR_INVALID_PTR;
    std::lock_guard<std::mutex> g(h->lock);
    auto it = h->index.find(key);
    if (it == h->index.end()) return ERR_GENERIC;
    *value = it->second->value;
    return ERR_NONE;
}

Err remove(Hashtab* table, const void* key, bool free_value) {
    HashtabData* h = data(table);
    if (!h || !key) return ERR_INVALID_PTR;
    Object* doomed = nullptr;
    {
        std::lock_guard<std::mutex> g(h->lock);
        auto it = h->index.find(key);
        if (it == h->index.end()) return ERR_GENERIC;
        if (free_value && owns(h, *it->second)) doomed = it->second->value;
        h->entries.erase(it->second);
        h->index.erase(it);
    }
    if (doomed) object_free(doomed);
    return ERR_NONE;
}

}  // namespace

Hashtab* as_hashtab(Object* o) {
    return o && o->o_class == hashtab_class() ? static_cast<Hashtab*>(o) : nullptr;
}

Hashtab* hashtab_new(long slotcount) {
    Class* c = hashtab_class();
    if (!c) return nullptr;
    auto* h = static_cast<HashtabData*>(object_alloc(c));
    if (h && slotcount > 0) h->index.reserve(static_cast<size_t>(slotcount));
    return h;
}

Err hashtab_store(Hashtab* h, Symbol* key, Object* value) {
    return store(h, key, true, value, 0);
}
Err hashtab_store(Hashtab* h, Object* key, Object* value) {
    return store(h, key, false, value, 0);
}
Err hashtab_storeflags(Hashtab* h, Symbol* key, Object* value, long flags) {
    return store(h, key, true, value, flags);
}
Err hashtab_storeflags(Hashtab* h, Object* key, Object* value, long flags) {
    return store(h, key, false, value, flags);
}

Err hashtab_lookup(Hashtab* h, Symbol* key, Object** value) {
    return lookup(h, key, value);
}
Err hashtab_lookup(Hashtab* h, Object* key, Object** value) {
    return lookup(h, key, value);
}

Err hashtab_delete(Hashtab* h, Symbol* key) {
    return remove(h, key, true);
}
Err hashtab_delete(Hashtab* h, Object* key) {
    return remove(h, key, true);
}
Err hashtab_chuckkey(Hashtab* h, Symbol* key) {
    return remove(h, key, false);
}
Err hashtab_chuckkey(Hashtab* h, Object* key) {
    return remove(h, key, false);
}

Err hashtab_clear(Hashtab* h) {
    if (!h) return ERR_INVALID_PTR;
    hashtab_free(data(h));
    return ERR_NONE;
}

long hashtab_getsize(Hashtab* table) {
    HashtabData* h = data(table);
    if (!h) return 0;
    std::lock_guard<std::mutex> g(h->lock);
    return static_cast<long>(h->entries.size());
}

std::vector<Symbol*> hashtab_getkeys(Hashtab* table) {
    HashtabData* h = data(table);
    std::vector<Symbol*> keys;
    if (!h) return keys;
    std::lock_guard<std::mutex> g(h->lock);
    for (const Entry& e : h->entries)
        if (e.sym_key) keys.push_back(static_cast<Symbol*>(const_cast<void*>(e.key)));
    return keys;
}

std::vector<Object*> hashtab_getobjkeys(Hashtab* table) {
    HashtabData* h = data(table);
    std::vector<Object*> keys;
    if (!h) return keys;
    std::lock_guard<std::mutex> g(h->lock);
    for (const Entry& e : h->entries)
        if (!e.sym_key) keys.push_back(static_cast<Object*>(const_cast<void*>(e.key)));
    return keys;
}

void hashtab_funall(Hashtab* table, const std::function<void(const void* key, Object* value)>& fn) {
    HashtabData* h = data(table);
    if (!h || !fn) return;
    std::vector<Entry> snapshot;
    {
        std::lock_guard<std::mutex> g(h->lock);
        snapshot.assign(h->entries.begin(), h->entries.end());
    }
    for (const Entry& e : snapshot) fn(e.key, e.value);
}

void hashtab_flags(Hashtab* table, long flags) {
    HashtabData* h = data(table);
    if (!h) return;
    std::lock_guard<std::mutex> g(h->lock);
    h->flags = flags;
}

}  // namespace zolt
