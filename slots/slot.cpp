#include "slots/slot.h"

#include <atomic>
#include <cstdio>
#include <vector>

#include "clients/items.h"
#include "host/vocab.h"
#include "module/classes.h"
#include "zolt/sched.h"

namespace vrex {

using namespace zolt;

namespace {

Object* slot_create(int64_t number) {
    if (number < 0) return nullptr;
    auto* e = static_cast<Slot*>(object_alloc(classes.slot));
    if (e) e->number = static_cast<int32_t>(number);
    return e;
}

// Frees the objects of the entry's value; the entry is empty then.
void drop_value(Slot* e) {
    for (int32_t i = 0; i < e->count; ++i)
        if (e->atoms[i].a_type == AtomType::Obj && e->atoms[i].a_w.w_obj)
            object_free(e->atoms[i].a_w.w_obj);
    e->atoms = nullptr;
    e->count = 0;
}

void slot_free(Slot* e) {
    slot_entry_clear(e);
}

Symbol* make_key(int32_t number) {
    char text[16];
    std::snprintf(text, sizeof text, "%ld", static_cast<long>(number));
    return gensym(text);
}

// The slot index's key for `number`: its decimal text. Every store and
// recall asks for it client after client, an interpolation for two slots in
// turn: the keys of the first slots are made once for the process (symbols
// live as long), and of the others the last one is kept.
Symbol* index_key(int32_t number) {
    constexpr int32_t kKept = 1024;
    static std::atomic<Symbol*> kept[kKept];
    if (number >= 0 && number < kKept) {
        Symbol* key = kept[number].load(std::memory_order_acquire);
        if (!key) {
            key = make_key(number);
            kept[number].store(key, std::memory_order_release);
        }
        return key;
    }
    thread_local int32_t last_number = -1;
    thread_local Symbol* last_key = nullptr;
    if (number != last_number || !last_key) {
        last_key = make_key(number);
        last_number = number;
    }
    return last_key;
}

}  // namespace

Class* slot_class_register() {
    Class* c = class_new<Slot>("vrexslot", slot_create, slot_free);
    class_register(ns_nobox(), c);
    return c;
}

Slot* slot_entry_new(int32_t number) {
    // Made as the class makes it, without finding the class by name first.
    return static_cast<Slot*>(slot_create(number));
}

void slot_entry_clear(Slot* e) {
    drop_value(e);
    sysmem_freeptr(e->spilled);
    e->spilled = nullptr;
    e->spilled_room = 0;
}

Err slot_entry_set(Atoms atoms, Slot* e) {
    drop_value(e);
    if (atoms.empty()) return ERR_NONE;
    Atom* to = e->held;
    if (atoms.size() > static_cast<size_t>(Slot::kInline)) {
        if (atoms.size() > static_cast<size_t>(e->spilled_room)) {
            sysmem_freeptr(e->spilled);
            e->spilled_room = 0;
            e->spilled =
                static_cast<Atom*>(sysmem_newptr(static_cast<long>(atoms.size() * sizeof(Atom))));
            if (!e->spilled) return ERR_OUT_OF_MEM;
            e->spilled_room = static_cast<int32_t>(atoms.size());
        }
        to = e->spilled;
    }
    for (size_t i = 0; i < atoms.size(); ++i) {
        to[i] = atoms[i];
        // The entry owns its objects: a stored dictionary is its own copy.
        if (atoms[i].a_type == AtomType::Obj && atoms[i].a_w.w_obj)
            atom_setobj(&to[i], object_clone(atoms[i].a_w.w_obj));
    }
    e->atoms = to;
    e->count = static_cast<int32_t>(atoms.size());
    return ERR_NONE;
}

Slot* slot_entry_find(Item* r, int32_t slot) {
    if (!r->slots) return nullptr;
    for (long i = 0, n = linklist_getsize(r->slots); i < n; ++i) {
        auto* e = static_cast<Slot*>(linklist_getindex(r->slots, i));
        if (e->number == slot) return e;
    }
    return nullptr;
}

Slot* slot_entry_lookup(Item* r, int32_t slot) {
    Object* found = nullptr;
    if (slot < 0 || hashtab_lookup(r->slot_index, index_key(slot), &found) != ERR_NONE)
        return nullptr;
    return static_cast<Slot*>(found);
}

bool slot_entry_remove(Item* r, int32_t slot) {
    if (!r->slots) return false;
    // A slot's one entry is found through the index, so a store doesn't walk
    // a list of every slot. Only a client that ever held two entries of a
    // slot (or a detached one) is walked for its first.
    if (slot >= 0 && !r->twin_entries) {
        Slot* e = slot_entry_lookup(r, slot);
        if (!e) return false;
        slot_entry_unindex(r, e);
        return linklist_deleteobject(r->slots, e) == ERR_NONE;
    }
    Slot* first = slot_entry_find(r, slot);
    if (!first) return false;
    slot_entry_unindex(r, first);
    linklist_deleteobject(r->slots, first);
    // A younger twin left in the list becomes the indexed one.
    if (slot >= 0 && !slot_entry_lookup(r, slot))
        if (Slot* twin = slot_entry_find(r, slot)) slot_entry_index(r, twin);
    return true;
}

Err slot_entry_add(Item* r, Slot* e) {
    if (e->number >= 0 && slot_entry_lookup(r, e->number)) r->twin_entries = 1;
    if (!r->slots) r->slots = linklist_new();
    if (!r->slots || linklist_append(r->slots, e) < 0) {
        object_free(e);
        return ERR_OUT_OF_MEM;
    }
    slot_entry_index(r, e);
    return ERR_NONE;
}

void slot_entry_index(Item* r, Slot* e) {
    if (e->number >= 0) hashtab_storeflags(r->slot_index, index_key(e->number), e, OBJ_FLAG_REF);
}

void slot_entries_reindex(Item* r) {
    std::vector<Object*> entries = linklist_snapshot(r->slots);
    // Any thread; the caller owns the new table, as the record its old one.
    if (Hashtab* fresh = hashtab_new(static_cast<long>(entries.size()))) {
        hashtab_flags(fresh, OBJ_FLAG_REF);
        object_free(r->slot_index);  // a table of references: frees no entry
        r->slot_index = fresh;
    } else {
        hashtab_clear(r->slot_index);
    }
    for (Object* o : entries) slot_entry_index(r, static_cast<Slot*>(o));
}

void slot_entry_unindex(Item* r, Slot* e) {
    if (e->number < 0) return;
    Symbol* key = index_key(e->number);
    Object* found = nullptr;
    // Only the entry the index holds: an older twin of it is not indexed.
    if (hashtab_lookup(r->slot_index, key, &found) == ERR_NONE && found == e)
        hashtab_chuckkey(r->slot_index, key);
}

}  // namespace vrex
