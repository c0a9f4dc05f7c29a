// Linked lists of objects.
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <new>

#include "containers_internal.h"

namespace zolt {

namespace {

// Keeps ordered lists of object pointers, each list guarded by its own mutex. Public calls take a
// Linklist pointer, view it as LinklistData and do their work under the lock. A list owns its
// items unless OBJ_FLAG_REF is set, so delete and clear free what they remove, while the chuck
// calls only unlink it. Objects are freed, and predicates and comparators run, after the lock is
// let go, because the mutex is not recursive and such code may call back into the same list.
// Changes to the items raise the version, which the sort relies on.
struct LinklistData : Linklist {
    std::mutex lock;
    long flags = 0;
    std::vector<Object*> items;
    // Counts changes, so a sort done outside the lock can tell whether the
    // list changed meanwhile.
    uint64_t version = 0;
};

// The cast keeps a null pointer null, so callers test the result instead of the argument. It
// checks no type: the pointer must come from linklist_new or as_linklist.
LinklistData* data(Linklist* x) {
    return static_cast<LinklistData*>(x);
}

void linklist_free(LinklistData* l) {
    linklist_clear(l);
}

Object* linklist_create() {
    return linklist_new();
}

Class* linklist_class() {
    // Built once, on the first call, even when several threads arrive together. A null result is
    // kept too, and linklist_new then returns null from then on.
    static Class* c = [] {
        Class* k = class_new<LinklistData>("linklist", linklist_create, linklist_free);
        if (k) class_register(ns_nobox(), k);
        return k;
    }();
    return c;
}

// Call with the lock held, or the size may change between this test and the use of the index.
bool valid_index(const LinklistData* l, long index) {
    return index >= 0 && index < static_cast<long>(l->items.size());
}

Err remove_index(Linklist* list, long index, bool free_item) {
    LinklistData* l = data(list);
    if (!l) return ERR_INVALID_PTR;
    Object* doomed = nullptr;
    {
        std::lock_guard<std::mutex> g(l->lock);
        if (!valid_index(l, index)) return ERR_GENERIC;
        // Ownership is decided at removal: the flag as it stands now counts, not as it was when
        // the item was added.
        if (free_item && !(l->flags & OBJ_FLAG_REF)) doomed = l->items[index];
        l->items.erase(l->items.begin() + index);
        ++l->version;
    }
    // The item has already left the list and the lock is released, so its free routine may use
    // this list without deadlock.
    if (doomed) object_free(doomed);
    return ERR_NONE;
}

// Removes the first entry equal to the pointer; an object that isn't in the list gives ERR_GENERIC
// and is not freed.
Err remove_object(Linklist* list, Object* o, bool free_item) {
    LinklistData* l = data(list);
    if (!l || !o) return ERR_INVALID_PTR;
    {
        std::lock_guard<std::mutex> g(l->lock);
        auto it = std::find(l->items.begin(), l->items.end(), o);
        if (it == l->items.end()) return ERR_GENERIC;
        l->items.erase(it);
        ++l->version;
        // Read the flag while still locked, since linklist_flags may change it from another
        // thread.
        free_item = free_item && !(l->flags & OBJ_FLAG_REF);
    }
    if (free_item) object_free(o);
    return ERR_NONE;
}

}  // namespace

Linklist* as_linklist(Object* o) {
    return o && o->o_class == linklist_class() ? static_cast<Linklist*>(o) : nullptr;
}

Linklist* linklist_new() {
    Class* c = linklist_class();
    return c ? static_cast<Linklist*>(object_alloc(c)) : nullptr;
}

long linklist_append(Linklist* list, Object* o) {
    LinklistData* l = data(list);
    if (!l || !o) return -1;
    std::lock_guard<std::mutex> g(l->lock);
    l->items.push_back(o);
    ++l->version;
    return static_cast<long>(l->items.size()) - 1;
}

long linklist_insertindex(Linklist* list, Object* o, long index) {
    LinklistData* l = data(list);
    if (!l || !o) return -1;
    std::lock_guard<std::mutex> g(l->lock);
    // An index equal to the size is allowed and appends: with 3 items, 0 to 3 are accepted and 4
    // gives -1.
    if (index < 0 || index > static_cast<long>(l->items.size())) return -1;
    l->items.insert(l->items.begin() + index, o);
    ++l->version;
    return index;
}

// The pointer comes back without a reference of its own, so the caller must see to it that nobody
// deletes the item while it is in use.
Object* linklist_getindex(Linklist* list, long index) {
    LinklistData* l = data(list);
    if (!l) return nullptr;
    std::lock_guard<std::mutex> g(l->lock);
    return valid_index(l, index) ? l->items[index] : nullptr;
}

long linklist_getsize(Linklist* list) {
    LinklistData* l = data(list);
    if (!l) return 0;
    std::lock_guard<std::mutex> g(l->lock);
    return static_cast<long>(l->items.size());
}

long linklist_objptr2index(Linklist* list, Object* o) {
    LinklistData* l = data(list);
    if (!l) return -1;
    std::lock_guard<std::mutex> g(l->lock);
    auto it = std::find(l->items.begin(), l->items.end(), o);
    return it == l->items.end() ? -1 : static_cast<long>(it - l->items.begin());
}

long linklist_findfirst(Linklist* l, Object** found, const std::function<bool(Object*)>& pred) {
    if (found) *found = nullptr;
    if (!l || !pred) return -1;
    // Searching a copy lets the predicate call list functions. The index returned is the position
    // in that copy, which may no longer match the list if it changed during the search.
    std::vector<Object*> items = linklist_snapshot(l);
    for (size_t i = 0; i < items.size(); ++i) {
        if (pred(items[i])) {
            if (found) *found = items[i];
            return static_cast<long>(i);
        }
    }
    return -1;
}

void linklist_sort(Linklist* list, const std::function<bool(Object* a, Object* b)>& before) {
    LinklistData* l = data(list);
    if (!l || !before) return;
    // The comparator runs without the lock (it may read the list); the sorted
    // order is kept only when nothing changed the list meanwhile, else the
    // sort starts again from the new contents.
    for (;;) {
        std::vector<Object*> items;
        uint64_t version;
        {
            std::lock_guard<std::mutex> g(l->lock);
            items = l->items;
            version = l->version;
        }
        // Stable, so items that compare equal keep their order. The comparator must be a strict
        // ordering, false for equal items, as the standard sort requires.
        std::stable_sort(items.begin(), items.end(), before);
        std::lock_guard<std::mutex> g(l->lock);
        if (l->version == version) {
            l->items = std::move(items);
            // Storing a sorted order is a change as well: another sort running at the same time
            // sees the new version and starts again.
            ++l->version;
            return;
        }
    }
}

Err linklist_deleteindex(Linklist* l, long index) {
    return remove_index(l, index, true);
}
Err linklist_chuckindex(Linklist* l, long index) {
    return remove_index(l, index, false);
}
Err linklist_deleteobject(Linklist* l, Object* o) {
    return remove_object(l, o, true);
}
Err linklist_chuckobject(Linklist* l, Object* o) {
    return remove_object(l, o, false);
}

void linklist_clear(Linklist* list) {
    LinklistData* l = data(list);
    if (!l) return;
    std::vector<Object*> doomed;
    {
        std::lock_guard<std::mutex> g(l->lock);
        // Copied rather than moved, so if the copy throws the list is still whole. With
        // OBJ_FLAG_REF set the copy stays empty and nothing is freed.
        if (!(l->flags & OBJ_FLAG_REF)) doomed = l->items;
        l->items.clear();
        ++l->version;
    }
    detail::free_objects(doomed);
}

void linklist_flags(Linklist* list, long flags) {
    LinklistData* l = data(list);
    if (!l) return;
    std::lock_guard<std::mutex> g(l->lock);
    // Replaces the whole flag word rather than adding to it, and applies to items already in the
    // list when they are later removed.
    l->flags = flags;
}

std::vector<Object*> linklist_snapshot(Linklist* list) {
    LinklistData* l = data(list);
    if (!l) return {};
    std::lock_guard<std::mutex> g(l->lock);
    return l->items;
}

// Adds behind what `out` already holds, and reports a failed allocation as ERR_OUT_OF_MEM, where
// linklist_snapshot lets the exception through.
Err linklist_snapshot_append(Linklist* list, std::vector<Object*>& out) {
    LinklistData* l = data(list);
    if (!l) return ERR_INVALID_PTR;
    std::lock_guard<std::mutex> g(l->lock);
    try {
        out.insert(out.end(), l->items.begin(), l->items.end());
    } catch (const std::bad_alloc&) {
        return ERR_OUT_OF_MEM;
    }
    return ERR_NONE;
}

}  // namespace zolt
