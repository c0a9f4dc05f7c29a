// Hash tables keyed by symbols or object pointers, keeping insertion order.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

#include "containers_internal.h"

namespace zolt {

namespace {

struct Entry {
    const void* key;  // null: removed
    Object* value;
    long flags;
    bool sym_key;  // the key is a Symbol*, else an Object*
};

// A place of the index: a key and its value (a copy of its entry's, so a
// lookup reads one place, four to a cache line).
struct Place {
    const void* key;  // null: empty
    Object* value;
};

// What the index keeps beside each place, read only when the table changes.
struct Where {
    uint32_t at;    // the entry's position
    uint32_t home;  // the place the key hashes to
};

// The entries in insertion order (a removed one leaves a hole until holes
// are the majority) and an open-addressing index of them (linear probing,
// at most half full): a lookup touches one place, not a chain of nodes.
struct HashtabData : Hashtab {
    std::mutex lock;
    long flags = 0;
    std::vector<Entry> entries;
    size_t holes = 0;
    std::vector<Place> index;
    std::vector<Where> where;
    size_t mask = 0;  // the index has mask + 1 places, a power of two
    int bits = 0;     // log2 of that
    size_t count = 0;
};

uint64_t mix(uint64_t v) {
    v ^= v >> 33;
    v *= 0xff51afd7ed558ccdULL;
    v ^= v >> 33;
    return v;
}

// The number a symbol spells in decimal digits (at most 18), as keys made
// from numbers do.
bool number_of(const Symbol* s, uint64_t* n) {
    const char* t = s->s_name;
    if (!t || !*t) return false;
    uint64_t v = 0;
    for (int k = 0; t[k]; ++k) {
        if (t[k] < '0' || t[k] > '9' || k == 18) return false;
        v = v * 10 + static_cast<uint64_t>(t[k] - '0');
    }
    *n = v;
    return true;
}

// Keys that spell numbers keep their order within each run of as many
// numbers as the index has places (each run starts at a place of its own):
// a walk over consecutive numbers in many tables finds each table's next
// place on a cache line it has just read, and numbers of one run never
// collide. Other keys are scattered by their address.
size_t home(const HashtabData* h, const void* key, bool sym_key) {
    uint64_t n = 0;
    if (sym_key && number_of(static_cast<const Symbol*>(key), &n))
        return static_cast<size_t>(n + mix(n >> h->bits)) & h->mask;
    return static_cast<size_t>(mix(reinterpret_cast<uintptr_t>(key))) & h->mask;
}

// The place holding `key`, or null.
Place* find(HashtabData* h, const void* key, bool sym_key) {
    if (h->count == 0) return nullptr;
    for (size_t i = home(h, key, sym_key);; i = (i + 1) & h->mask) {
        Place& p = h->index[i];
        if (p.key == key) return &p;
        if (!p.key) return nullptr;
    }
}

Where& where_of(HashtabData* h, const Place* p) {
    return h->where[static_cast<size_t>(p - h->index.data())];
}

// How far the place `i` holds its key from the key's home.
size_t distance(const HashtabData* h, size_t i) {
    return (i - h->where[i].home) & h->mask;
}

// Robin Hood placing: a key probing past a place whose key sits nearer its
// own home takes that place, and the displaced key probes on. Every run then
// ends where a key sits at its home, so a removal moves back only the keys
// after it up to there, not a whole run of consecutive number keys.
void place(HashtabData* h, size_t at) {
    const Entry& e = h->entries[at];
    Place p{e.key, e.value};
    Where w{static_cast<uint32_t>(at), static_cast<uint32_t>(home(h, e.key, e.sym_key))};
    size_t i = w.home;
    for (size_t d = 0; h->index[i].key; i = (i + 1) & h->mask, ++d) {
        size_t resident = distance(h, i);
        if (resident < d) {
            std::swap(p, h->index[i]);
            std::swap(w, h->where[i]);
            d = resident;
        }
    }
    h->index[i] = p;
    h->where[i] = w;
}

// Makes the index anew for the live entries, with room for `room` of them;
// holes are dropped from the entries on the way. May throw std::bad_alloc.
void rebuild(HashtabData* h, size_t room) {
    size_t n = 16;
    while (n < room * 2) n *= 2;
    if (n > UINT32_MAX) throw std::bad_alloc();
    std::vector<Place> index(n, Place{nullptr, nullptr});
    std::vector<Where> where(n, Where{0, 0});
    if (h->holes) std::erase_if(h->entries, [](const Entry& e) { return !e.key; });
    h->holes = 0;
    h->index.swap(index);
    h->where.swap(where);
    h->mask = n - 1;
    h->bits = std::countr_zero(n);
    for (size_t k = 0; k < h->entries.size(); ++k) place(h, k);
}

// Empties the place `p`; the keys after it that sit past their homes move
// back one place each, up to the first empty place or key at its home.
void unplace(HashtabData* h, Place* p) {
    size_t i = static_cast<size_t>(p - h->index.data());
    for (size_t j = (i + 1) & h->mask; h->index[j].key && distance(h, j) > 0;
         j = (j + 1) & h->mask) {
        h->index[i] = h->index[j];
        h->where[i] = h->where[j];
        i = j;
    }
    h->index[i].key = nullptr;
}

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
            if (e.key && owns(h, e)) doomed.push_back(e.value);
        // The room stays, as a vector's does: a table emptied to be filled
        // again (a slot index before a preset file is read) doesn't grow anew.
        h->entries.clear();
        h->holes = 0;
        std::fill(h->index.begin(), h->index.end(), Place{nullptr, nullptr});
        h->count = 0;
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
        if (Place* p = find(h, key, sym_key)) {
            Entry& e = h->entries[where_of(h, p).at];
            if (e.value != value && owns(h, e)) replaced = e.value;
            e.value = value;
            e.flags = flags;
            p->value = value;
        } else {
            try {
                if ((h->count + 1) * 2 > h->index.size())
                    rebuild(h, std::max(h->count + 1, h->count * 2));
                h->entries.push_back(Entry{key, value, flags, sym_key});
            } catch (const std::bad_alloc&) {
                return ERR_OUT_OF_MEM;
            }
            place(h, h->entries.size() - 1);
            ++h->count;
        }
    }
    if (replaced) object_free(replaced);
    return ERR_NONE;
}

Err lookup(Hashtab* table, const void* key, bool sym_key, Object** value) {
    HashtabData* h = data(table);
    if (!value) return ERR_INVALID_PTR;
    *value = nullptr;
    if (!h || !key) return ERR_INVALID_PTR;
    std::lock_guard<std::mutex> g(h->lock);
    Place* p = find(h, key, sym_key);
    if (!p) return ERR_GENERIC;
    *value = p->value;
    return ERR_NONE;
}

Err remove(Hashtab* table, const void* key, bool sym_key, bool free_value) {
    HashtabData* h = data(table);
    if (!h || !key) return ERR_INVALID_PTR;
    Object* doomed = nullptr;
    {
        std::lock_guard<std::mutex> g(h->lock);
        Place* p = find(h, key, sym_key);
        if (!p) return ERR_GENERIC;
        Entry& e = h->entries[where_of(h, p).at];
        if (free_value && owns(h, e)) doomed = e.value;
        e.key = nullptr;
        ++h->holes;
        unplace(h, p);
        --h->count;
        // Holes are dropped once they are most of the entries; the index
        // keeps its size, so this can't fail.
        if (h->holes > 16 && h->holes > h->count) {
            std::erase_if(h->entries, [](const Entry& x) { return !x.key; });
            h->holes = 0;
            for (size_t k = 0; k < h->entries.size(); ++k) {
                const Entry& x = h->entries[k];
                where_of(h, find(h, x.key, x.sym_key)).at = static_cast<uint32_t>(k);
            }
        }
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
    if (h && slotcount > 0) {
        try {
            rebuild(h, static_cast<size_t>(slotcount));
        } catch (const std::bad_alloc&) {
            // The hint is only a hint: the table grows as it is filled.
        }
    }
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
    return lookup(h, key, true, value);
}
Err hashtab_lookup(Hashtab* h, Object* key, Object** value) {
    return lookup(h, key, false, value);
}

Err hashtab_delete(Hashtab* h, Symbol* key) {
    return remove(h, key, true, true);
}
Err hashtab_delete(Hashtab* h, Object* key) {
    return remove(h, key, false, true);
}
Err hashtab_chuckkey(Hashtab* h, Symbol* key) {
    return remove(h, key, true, false);
}
Err hashtab_chuckkey(Hashtab* h, Object* key) {
    return remove(h, key, false, false);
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
    return static_cast<long>(h->count);
}

std::vector<Symbol*> hashtab_getkeys(Hashtab* table) {
    HashtabData* h = data(table);
    std::vector<Symbol*> keys;
    if (!h) return keys;
    std::lock_guard<std::mutex> g(h->lock);
    for (const Entry& e : h->entries)
        if (e.key && e.sym_key) keys.push_back(static_cast<Symbol*>(const_cast<void*>(e.key)));
    return keys;
}

std::vector<Object*> hashtab_getobjkeys(Hashtab* table) {
    HashtabData* h = data(table);
    std::vector<Object*> keys;
    if (!h) return keys;
    std::lock_guard<std::mutex> g(h->lock);
    for (const Entry& e : h->entries)
        if (e.key && !e.sym_key) keys.push_back(static_cast<Object*>(const_cast<void*>(e.key)));
    return keys;
}

void hashtab_funall(Hashtab* table, const std::function<void(const void* key, Object* value)>& fn) {
    HashtabData* h = data(table);
    if (!h || !fn) return;
    std::vector<Entry> snapshot;
    {
        std::lock_guard<std::mutex> g(h->lock);
        snapshot.reserve(h->count);
        for (const Entry& e : h->entries)
            if (e.key) snapshot.push_back(e);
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
