// Atom arrays, and the byte-order sort of symbol arrays.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

#include "containers_internal.h"
#include "internal/files_internal.h"

namespace zolt {

namespace {

// Stores atoms and flags behind an AtomArray handle, guarded by a mutex per array. Setting,
// cloning into and freeing an array all go through replace_locked, which lists the owned objects
// that drop out; the caller frees them only after unlocking, because the mutex is not recursive
// and freeing an object can run code that comes back to the array. Whether objects are owned at
// all depends on ATOMARRAY_FLAG_FREECHILDREN at the moment of replacement. Sorting symbols by
// their bytes is independent of all this.
struct AtomArrayData : AtomArray {
    std::mutex lock;
    long flags = 0;
    std::vector<Atom> atoms;
};

AtomArrayData* data(AtomArray* x) {
    // The cast is unchecked but keeps null as null, so callers test the result rather than the
    // argument.
    return static_cast<AtomArrayData*>(x);
}

bool frees_children(const AtomArrayData* a) {
    return a->flags & ATOMARRAY_FLAG_FREECHILDREN;
}

bool holds(const std::vector<Atom>& atoms, Object* o) {
    // Objects match by identity, not content.
    return std::any_of(atoms.begin(), atoms.end(), [o](const Atom& a) {
        return a.a_type == AtomType::Obj && a.a_w.w_obj == o;
    });
}

// Swaps in `next` and, when the array owns its children, collects the old
// object atoms that `next` no longer holds. Called with the lock held.
void replace_locked(AtomArray* array, std::vector<Atom> next, std::vector<Object*>& doomed) {
    AtomArrayData* a = data(array);
    // With old atoms {A, B} and `next` {B, C}, only A is doomed. Without the flag nothing is
    // collected, however many objects drop out.
    if (frees_children(a))
        for (const Atom& at : a->atoms)
            if (at.a_type == AtomType::Obj && !holds(next, at.a_w.w_obj))
                doomed.push_back(at.a_w.w_obj);
    // Comes after the scan, which still needs the old atoms.
    a->atoms = std::move(next);
}

void atomarray_free(AtomArrayData* a) {
    object_unregister(a);
    std::vector<Object*> doomed;
    {
        std::lock_guard<std::mutex> g(a->lock);
        // An empty `next` keeps nothing, so an owning array gives up all its object atoms.
        replace_locked(a, {}, doomed);
    }
    detail::free_objects(doomed);
}

Object* atomarray_create() {
    return atomarray_new({});
}

Object* atomarray_clone(Object* x) {
    AtomArray* dst = atomarray_new({});
    // A failed copy, a null `x` included, frees the new array instead of returning it empty.
    if (dst && atomarray_clone_to_existing(static_cast<AtomArray*>(x), dst) != ERR_NONE) {
        object_free(dst);
        return nullptr;
    }
    return dst;
}

String* atomarray_serializeblob(AtomArrayData* a) {
    return detail::atomarray_blob(a);
}

Err atomarray_deserializeblob(AtomArrayData* a, int64_t length, const char* bytes) {
    return detail::atomarray_unblob(a, length, bytes);
}

}  // namespace

namespace detail {

Class* atomarray_class() {
    // Built once, on first use. A failed class_new is remembered too: later calls get the same
    // null, and atomarray_new then returns null.
    static Class* c = [] {
        Class* k = class_new<AtomArrayData>("atomarray", atomarray_create, atomarray_free);
        if (k) {
            class_setclone(k, atomarray_clone);
            class_addmethod(k, "serializeblob", atomarray_serializeblob, ArgKind::Cant);
            class_addmethod(k, "deserializeblob", atomarray_deserializeblob, ArgKind::Cant);
            class_register(ns_nobox(), k);
        }
        return k;
    }();
    return c;
}

}  // namespace detail

AtomArray* as_atomarray(Object* o) {
    return o && o->o_class == detail::atomarray_class() ? static_cast<AtomArray*>(o) : nullptr;
}

AtomArray* atomarray_new(Atoms atoms) {
    Class* c = detail::atomarray_class();
    auto* a = c ? static_cast<AtomArrayData*>(object_alloc(c)) : nullptr;
    // No lock is needed while no one else has the pointer. Object atoms are copied as pointers
    // without a retain.
    if (a) a->atoms.assign(atoms.begin(), atoms.end());
    return a;
}

void atomarray_flags(AtomArray* array, long flags) {
    AtomArrayData* a = data(array);
    if (!a) return;
    std::lock_guard<std::mutex> g(a->lock);
    // Takes effect at the next replacement or free, and covers objects already in the array, not
    // just those added later.
    a->flags = flags;
}

long atomarray_getflags(AtomArray* array) {
    AtomArrayData* a = data(array);
    if (!a) return 0;
    std::lock_guard<std::mutex> g(a->lock);
    return a->flags;
}

Atoms atomarray_getatoms(AtomArray* array) {
    AtomArrayData* a = data(array);
    if (!a) return {};
    std::lock_guard<std::mutex> g(a->lock);
    // The lock covers only the making of this view. It points into the vector, so the caller must
    // not use it after the array is set, appended to or freed.
    return Atoms(a->atoms);
}

long atomarray_getsize(AtomArray* array) {
    AtomArrayData* a = data(array);
    if (!a) return 0;
    std::lock_guard<std::mutex> g(a->lock);
    return static_cast<long>(a->atoms.size());
}

Err atomarray_setatoms(AtomArray* array, Atoms atoms) {
    AtomArrayData* a = data(array);
    if (!a) return ERR_INVALID_PTR;
    std::vector<Object*> doomed;
    {
        std::lock_guard<std::mutex> g(a->lock);
        // The new vector is built before the old one is replaced, so `atoms` may be a view of this
        // same array.
        replace_locked(a, std::vector<Atom>(atoms.begin(), atoms.end()), doomed);
    }
    detail::free_objects(doomed);
    return ERR_NONE;
}

Err atomarray_appendatom(AtomArray* array, const Atom& atom) {
    AtomArrayData* a = data(array);
    if (!a) return ERR_INVALID_PTR;
    std::lock_guard<std::mutex> g(a->lock);
    a->atoms.push_back(atom);
    return ERR_NONE;
}

Err atomarray_clone_to_existing(AtomArray* source, AtomArray* dest) {
    AtomArrayData* src = data(source);
    AtomArrayData* dst = data(dest);
    if (!src || !dst) return ERR_INVALID_PTR;
    // Copying an array onto itself would replace its owned children with clones and free the
    // originals.
    if (src == dst) return ERR_NONE;
    std::vector<Atom> copy;
    long flags;
    {
        // The children are copied under src's lock so none is freed meanwhile.
        std::lock_guard<std::mutex> g(src->lock);
        flags = src->flags;
        // Without the ownership flag this is the whole copy: both arrays point at the same
        // objects.
        copy = src->atoms;
        if (frees_children(src)) {
            // An object held twice is one child, so it is copied once.
            std::vector<std::pair<Object*, Object*>> copied;
            // {A, A, B} becomes {A', A', B'}: the second A finds the pair made for the first.
            for (Atom& at : copy) {
                if (at.a_type != AtomType::Obj || !at.a_w.w_obj) continue;
                Object* old = at.a_w.w_obj;
                auto it = std::find_if(copied.begin(), copied.end(),
                                       [old](const auto& p) { return p.first == old; });
                if (it == copied.end()) {
                    // An object that cannot be copied is shared: each array
                    // then holds its own reference to it.
                    Object* child = object_clone(old);
                    if (!child) {
                        child = old;
                        object_retain(child);
                    }
                    it = copied.insert(copied.end(), {old, child});
                }
                at.a_w.w_obj = it->second;
            }
        }
    }
    std::vector<Object*> doomed;
    {
        // Taken after src's lock is released, so two threads cloning a pair of arrays in opposite
        // directions can't deadlock.
        std::lock_guard<std::mutex> g(dst->lock);
        replace_locked(dst, std::move(copy), doomed);
        // Set after the replacement, so dst's former flags decide whether its former children are
        // freed.
        dst->flags = flags;
    }
    detail::free_objects(doomed);
    return ERR_NONE;
}

AtomArray* arrayobj_register(AtomArray* a, Symbol** name) {
    return static_cast<AtomArray*>(
        detail::registry_register(sym_atomarray(), detail::atomarray_class(), a, name));
}

AtomArray* arrayobj_findregistered_retain(Symbol* name) {
    return static_cast<AtomArray*>(
        detail::registry_find_retain(sym_atomarray(), detail::atomarray_class(), name));
}

// Gives back the reference obtained from arrayobj_findregistered_retain.
Err arrayobj_release(AtomArray* a) {
    return a ? object_free(a) : ERR_INVALID_PTR;
}

void symbolarray_sort(std::vector<Symbol*>& symbols) {
    // strcmp compares unsigned bytes, without locale or case folding: "Z" (90) sorts before "a"
    // (97). Entries must not be null.
    std::sort(symbols.begin(), symbols.end(),
              [](Symbol* a, Symbol* b) { return std::strcmp(a->s_name, b->s_name) < 0; });
}

}  // namespace zolt
