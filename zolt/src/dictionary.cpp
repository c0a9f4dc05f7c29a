// Dictionaries: ordered keys, each holding a list of atoms. The dictionaries,
// atom arrays and strings among those atoms are owned by the dictionary.
#include <algorithm>
#include <iterator>
#include <list>
#include <mutex>
#include <unordered_map>

#include "containers_internal.h"
#include "files_internal.h"

namespace zolt {

namespace {

// A key with its atoms. The atom list may be empty, and the entry still counts as present.
struct Entry {
    Symbol* key;
    std::vector<Atom> atoms;
};

// The list keeps the key order and the index finds a key without a walk. The index can store list
// iterators because std::list keeps them valid when other entries come or go. Both must change
// together, under the lock.
struct DictionaryData : Dictionary {
    std::mutex lock;
    std::list<Entry> entries;
    std::unordered_map<Symbol*, std::list<Entry>::iterator> index;
};

// The downcast relies on every Dictionary having been allocated as a DictionaryData. A null
// pointer stays null, so callers test the result.
DictionaryData* data(Dictionary* x) {
    return static_cast<DictionaryData*>(x);
}

// Compares object pointers, not contents.
bool holds(const std::vector<Atom>& atoms, Object* o) {
    return std::any_of(atoms.begin(), atoms.end(), [o](const Atom& a) {
        return a.a_type == AtomType::Obj && a.a_w.w_obj == o;
    });
}

// Collects the owned objects of `atoms` that `keep` does not hold.
void collect_owned(const std::vector<Atom>& atoms, const std::vector<Atom>& keep,
                   std::vector<Object*>& doomed) {
    // Only container objects are collected; any other object an atom points to is never freed from
    // here. Replacing [A, B] with [B, C] dooms A alone.
    for (const Atom& a : atoms)
        if (a.a_type == AtomType::Obj && detail::is_container_object(a.a_w.w_obj) &&
            !holds(keep, a.a_w.w_obj))
            doomed.push_back(a.a_w.w_obj);
}

// The caller holds the lock and frees `doomed` after letting go of it. The objects have to be
// collected before the entries go, since the atoms are the only record of them here.
void clear_locked(Dictionary* dict, std::vector<Object*>& doomed) {
    DictionaryData* d = data(dict);
    for (const Entry& e : d->entries) collect_owned(e.atoms, {}, doomed);
    d->entries.clear();
    d->index.clear();
}

// Unregisters while the entries are still in place, then frees the owned children through
// dictionary_clear.
void dictionary_free(DictionaryData* d) {
    object_unregister(d);
    dictionary_clear(d);
}

Object* dictionary_create() {
    return dictionary_new();
}

// dictionary_clone_to_existing fills its target only on success, so a failed clone frees a
// dictionary that is still empty.
Object* dictionary_clone(Object* x) {
    Dictionary* dst = dictionary_new();
    if (dst && dictionary_clone_to_existing(static_cast<Dictionary*>(x), dst) != ERR_NONE) {
        object_free(dst);
        return nullptr;
    }
    return dst;
}

String* dictionary_serializeblob(DictionaryData* d) {
    return detail::dictionary_blob(d);
}

Err dictionary_deserializeblob(DictionaryData* d, int64_t length, const char* bytes) {
    return detail::dictionary_unblob(d, length, bytes);
}

// Stores `atoms` under `key`: a new key goes last, an existing one keeps its
// place and its old owned objects are freed.
Err put(Dictionary* dict, Symbol* key, std::vector<Atom> atoms) {
    DictionaryData* d = data(dict);
    if (!d || !key) return ERR_INVALID_PTR;
    // The refusals come before anything is stored, so after an error the caller still owns the
    // objects in `atoms`.
    if (holds(atoms, d)) return ERR_GENERIC;  // a dictionary can't own itself
    std::vector<Object*> doomed;
    {
        std::lock_guard<std::mutex> g(d->lock);
        auto it = d->index.find(key);
        if (it != d->index.end()) {
            // Must run before the old atoms are overwritten. Passing the new atoms as `keep` lets
            // a caller store the same child under its key again without having it freed.
            collect_owned(it->second->atoms, atoms, doomed);
            it->second->atoms = std::move(atoms);
        } else {
            // The entry goes into the list first because the index needs an iterator to it, which
            // is the one just before end().
            d->entries.push_back(Entry{key, std::move(atoms)});
            d->index.emplace(key, std::prev(d->entries.end()));
        }
    }
    // Freed outside the lock, because freeing a nested dictionary runs dictionary_clear and can
    // take further locks.
    detail::free_objects(doomed);
    return ERR_NONE;
}

// Calls `read` with the key's atoms under the lock; ERR_GENERIC when the key
// is missing or `read` refuses the atoms.
template <class F>
Err read_entry(Dictionary* dict, Symbol* key, F read) {
    DictionaryData* d = data(dict);
    if (!d || !key) return ERR_INVALID_PTR;
    std::lock_guard<std::mutex> g(d->lock);
    auto it = d->index.find(key);
    if (it == d->index.end()) return ERR_GENERIC;
    // The mutex is not recursive, so `read` must not call back into this dictionary.
    return read(it->second->atoms) ? ERR_NONE : ERR_GENERIC;
}

// The object of an entry holding exactly one object atom.
Object* single_object(const std::vector<Atom>& atoms) {
    return atoms.size() == 1 && atoms[0].a_type == AtomType::Obj ? atoms[0].a_w.w_obj : nullptr;
}

// Accepts both number types, so dictionary_getlong can read a float entry and dictionary_getfloat
// an integer one.
bool single_number(const std::vector<Atom>& atoms) {
    return atoms.size() == 1 &&
           (atoms[0].a_type == AtomType::Long || atoms[0].a_type == AtomType::Float);
}

// With `free_owned` false the entry goes but its objects live on, and the caller becomes
// responsible for them.
Err remove_entry(Dictionary* dict, Symbol* key, bool free_owned) {
    DictionaryData* d = data(dict);
    if (!d || !key) return ERR_INVALID_PTR;
    std::vector<Object*> doomed;
    {
        std::lock_guard<std::mutex> g(d->lock);
        auto it = d->index.find(key);
        if (it == d->index.end()) return ERR_GENERIC;
        if (free_owned) collect_owned(it->second->atoms, {}, doomed);
        // The list entry is erased first because its iterator is stored in the index node that the
        // next line destroys.
        d->entries.erase(it->second);
        d->index.erase(it);
    }
    detail::free_objects(doomed);
    return ERR_NONE;
}

}  // namespace

namespace detail {

Class* dictionary_class() {
    // The static initialiser runs once, even when several threads arrive together. If class_new
    // fails, the null result is kept and later calls return it too.
    static Class* c = [] {
        Class* k = class_new<DictionaryData>("dictionary", dictionary_create, dictionary_free);
        if (k) {
            class_setclone(k, dictionary_clone);
            class_addmethod(k, "serializeblob", dictionary_serializeblob, ArgKind::Cant);
            class_addmethod(k, "deserializeblob", dictionary_deserializeblob, ArgKind::Cant);
            class_register(ns_nobox(), k);
        }
        return k;
    }();
    return c;
}

}  // namespace detail

Dictionary* as_dictionary(Object* o) {
    // Matches the exact class pointer; null or an object of another class gives null.
    return o && o->o_class == detail::dictionary_class() ? static_cast<Dictionary*>(o) : nullptr;
}

Dictionary* dictionary_new() {
    Class* c = detail::dictionary_class();
    return c ? static_cast<Dictionary*>(object_alloc(c)) : nullptr;
}

// The value replaces whatever the key held: appending 1 and then 2 under one key leaves just 2.
// The other append functions do the same through put.
Err dictionary_appendlong(Dictionary* d, Symbol* key, int64_t v) {
    return put(d, key, {atom_long(v)});
}

Err dictionary_appendfloat(Dictionary* d, Symbol* key, double v) {
    return put(d, key, {atom_float(v)});
}

Err dictionary_appendsym(Dictionary* d, Symbol* key, Symbol* v) {
    // Checked here because put tests the key but not the atoms.
    if (!v) return ERR_INVALID_PTR;
    return put(d, key, {atom_sym(v)});
}

Err dictionary_appendatom(Dictionary* d, Symbol* key, const Atom& a) {
    return put(d, key, {a});
}

Err dictionary_appendatoms(Dictionary* d, Symbol* key, Atoms atoms) {
    // An empty list is stored as an entry without atoms, which dictionary_hasentry reports as
    // present.
    return put(d, key, std::vector<Atom>(atoms.begin(), atoms.end()));
}

// On ERR_NONE the dictionary owns the child and will free it; on an error the child stays with the
// caller.
Err dictionary_appenddictionary(Dictionary* d, Symbol* key, Dictionary* child) {
    if (!child) return ERR_INVALID_PTR;
    return put(d, key, {atom_obj(child)});
}

Err dictionary_appendatomarray(Dictionary* d, Symbol* key, AtomArray* child) {
    if (!child) return ERR_INVALID_PTR;
    return put(d, key, {atom_obj(child)});
}

Err dictionary_appendstring(Dictionary* d, Symbol* key, const char* text) {
    // Checked before the string is made, so a bad call allocates nothing.
    if (!d || !key) return ERR_INVALID_PTR;
    String* s = string_new(text);
    if (!s) return ERR_OUT_OF_MEM;
    Err err = put(d, key, {atom_obj(s)});
    // A refused put has not taken the string over, so it has to be freed here.
    if (err != ERR_NONE) object_free(s);
    return err;
}

bool dictionary_hasentry(Dictionary* dict, Symbol* key) {
    DictionaryData* d = data(dict);
    if (!d || !key) return false;
    std::lock_guard<std::mutex> g(d->lock);
    return d->index.count(key) != 0;
}

long dictionary_getentrycount(Dictionary* dict) {
    DictionaryData* d = data(dict);
    if (!d) return 0;
    std::lock_guard<std::mutex> g(d->lock);
    return static_cast<long>(d->entries.size());
}

Err dictionary_getkeys(Dictionary* dict, std::vector<Symbol*>& keys) {
    DictionaryData* d = data(dict);
    // Cleared before the pointer check, so the caller never sees stale keys after an error.
    keys.clear();
    if (!d) return ERR_INVALID_PTR;
    std::lock_guard<std::mutex> g(d->lock);
    keys.reserve(d->entries.size());
    for (const Entry& e : d->entries) keys.push_back(e.key);
    return ERR_NONE;
}

void dictionary_freekeys(Dictionary*, std::vector<Symbol*>& keys) {
    keys.clear();
    keys.shrink_to_fit();
}

// `*v` is written only on success, so a missing key or an entry of two atoms leaves it as it was.
Err dictionary_getlong(Dictionary* d, Symbol* key, int64_t* v) {
    if (!v) return ERR_INVALID_PTR;
    return read_entry(d, key, [v](const std::vector<Atom>& atoms) {
        if (!single_number(atoms)) return false;
        *v = atom_getlong(&atoms[0]);
        return true;
    });
}

Err dictionary_getfloat(Dictionary* d, Symbol* key, double* v) {
    if (!v) return ERR_INVALID_PTR;
    return read_entry(d, key, [v](const std::vector<Atom>& atoms) {
        if (!single_number(atoms)) return false;
        *v = atom_getfloat(&atoms[0]);
        return true;
    });
}

Err dictionary_getsym(Dictionary* d, Symbol* key, Symbol** v) {
    if (!v) return ERR_INVALID_PTR;
    return read_entry(d, key, [v](const std::vector<Atom>& atoms) {
        if (atoms.size() != 1 || atoms[0].a_type != AtomType::Sym) return false;
        *v = atoms[0].a_w.w_sym;
        return true;
    });
}

// Takes either a symbol or a string object. The text is copied into `v` under the lock, so it
// outlasts the entry.
Err dictionary_getstring(Dictionary* d, Symbol* key, std::string& v) {
    return read_entry(d, key, [&v](const std::vector<Atom>& atoms) {
        if (atoms.size() == 1 && atoms[0].a_type == AtomType::Sym) {
            v = atoms[0].a_w.w_sym->s_name;
            return true;
        }
        String* s = as_string(single_object(atoms));
        if (!s) return false;
        v = string_getptr(s);
        return true;
    });
}

// The default also stands in for an entry of the wrong type and for a null dictionary or key; only
// a null `v` is an error.
Err dictionary_getdeflong(Dictionary* d, Symbol* key, int64_t* v, int64_t def) {
    if (!v) return ERR_INVALID_PTR;
    if (dictionary_getlong(d, key, v) != ERR_NONE) *v = def;
    return ERR_NONE;
}

Err dictionary_getdeffloat(Dictionary* d, Symbol* key, double* v, double def) {
    if (!v) return ERR_INVALID_PTR;
    if (dictionary_getfloat(d, key, v) != ERR_NONE) *v = def;
    return ERR_NONE;
}

Err dictionary_getdefsym(Dictionary* d, Symbol* key, Symbol** v, Symbol* def) {
    if (!v) return ERR_INVALID_PTR;
    if (dictionary_getsym(d, key, v) != ERR_NONE) *v = def;
    return ERR_NONE;
}

// The child is lent, not handed over: it still belongs to the dictionary, and freeing the entry
// frees it.
Err dictionary_getdictionary(Dictionary* d, Symbol* key, Dictionary** v) {
    if (!v) return ERR_INVALID_PTR;
    *v = nullptr;
    return read_entry(d, key, [v](const std::vector<Atom>& atoms) {
        *v = as_dictionary(single_object(atoms));
        return *v != nullptr;
    });
}

Err dictionary_getatomarray(Dictionary* d, Symbol* key, AtomArray** v) {
    if (!v) return ERR_INVALID_PTR;
    *v = nullptr;
    return read_entry(d, key, [v](const std::vector<Atom>& atoms) {
        *v = as_atomarray(single_object(atoms));
        return *v != nullptr;
    });
}

Err dictionary_getatoms(Dictionary* d, Symbol* key, Atoms* atoms) {
    if (!atoms) return ERR_INVALID_PTR;
    *atoms = {};
    return read_entry(d, key, [atoms](const std::vector<Atom>& a) {
        *atoms = Atoms(a);
        return true;
    });
}

// The list is copied under the lock, so later changes to the entry do not alter it. Objects in it
// are still owned by the dictionary.
Err dictionary_copyatoms(Dictionary* d, Symbol* key, std::vector<Atom>& atoms) {
    atoms.clear();
    return read_entry(d, key, [&atoms](const std::vector<Atom>& a) {
        atoms = a;
        return true;
    });
}

Err dictionary_deleteentry(Dictionary* d, Symbol* key) {
    return remove_entry(d, key, true);
}
// Fetch the object before this call if it is still needed, as the entry was what led to it.
Err dictionary_chuckentry(Dictionary* d, Symbol* key) {
    return remove_entry(d, key, false);
}

Err dictionary_clear(Dictionary* dict) {
    DictionaryData* d = data(dict);
    if (!d) return ERR_INVALID_PTR;
    std::vector<Object*> doomed;
    {
        std::lock_guard<std::mutex> g(d->lock);
        clear_locked(d, doomed);
    }
    detail::free_objects(doomed);
    return ERR_NONE;
}

// Builds a full copy from the source first and touches the destination only once that has worked,
// so a failure leaves its old content whole. The two dictionaries' own locks are taken one after
// the other, never together.
Err dictionary_clone_to_existing(Dictionary* source, Dictionary* dest) {
    DictionaryData* src = data(source);
    DictionaryData* dst = data(dest);
    if (!src || !dst) return ERR_INVALID_PTR;
    if (src == dst) return ERR_NONE;
    std::list<Entry> copy;
    std::vector<Object*> clones;
    bool failed = false;
    {
        // The children are cloned under src's lock so none is freed meanwhile.
        std::lock_guard<std::mutex> g(src->lock);
        for (const Entry& e : src->entries) {
            // The copied atoms still point at the source's children until each is swapped for its
            // clone below. Objects that are not containers stay shared.
            copy.push_back(e);
            for (Atom& a : copy.back().atoms) {
                if (a.a_type != AtomType::Obj || !detail::is_container_object(a.a_w.w_obj))
                    continue;
                Object* child = object_clone(a.a_w.w_obj);
                if (!child) {
                    failed = true;
                    break;
                }
                clones.push_back(child);
                a.a_w.w_obj = child;
            }
            if (failed) break;
        }
    }
    if (failed) {
        // Frees the clones from their own list, because a half-finished copy can still hold
        // pointers to the source's children.
        detail::free_objects(clones);
        return ERR_OUT_OF_MEM;
    }
    std::vector<Object*> doomed;
    {
        std::lock_guard<std::mutex> g(dst->lock);
        clear_locked(dst, doomed);
        dst->entries = std::move(copy);
        // The index is rebuilt from the destination's own list; the source's index points into the
        // source's entries and cannot be reused.
        for (auto it = dst->entries.begin(); it != dst->entries.end(); ++it)
            dst->index.emplace(it->key, it);
    }
    detail::free_objects(doomed);
    return ERR_NONE;
}

// Uses the same namespace symbol and class as dictobj_findregistered_retain, so that a name
// registered here can be found there.
Dictionary* dictobj_register(Dictionary* d, Symbol** name) {
    return static_cast<Dictionary*>(
        detail::registry_register(sym_dictionary(), detail::dictionary_class(), d, name));
}

Dictionary* dictobj_findregistered_retain(Symbol* name) {
    return static_cast<Dictionary*>(
        detail::registry_find_retain(sym_dictionary(), detail::dictionary_class(), name));
}

Err dictobj_release(Dictionary* d) {
    return d ? object_free(d) : ERR_INVALID_PTR;
}

}  // namespace zolt
