#include "recall/send.h"

#include <algorithm>
#include <vector>

#include "clients/items.h"
#include "clients/lifetime.h"
#include "host/locks.h"
#include "recall/compare.h"
#include "recall/small_buffer.h"
#include "slots/slot.h"
#include "storage/storage.h"

namespace vrex {

using namespace zolt;

namespace {

// The client send_value is setting on this thread (null: none).
thread_local Item* t_setting = nullptr;

}  // namespace

Err send_value(Storage* x, Item* r, Atoms atoms) {
    if (atoms.empty()) return -1;
    BoxUse use(r);
    Object* target = jbox_get_object(use.box());
    if (!target) return -1;
    EventContext* c = eventcontext_begin(EVENTCONTEXT_STORAGE, x);
    // A value may set another client, of this storage object or another.
    Item* outer = t_setting;
    t_setting = r;
    Err e = r->attr_name ? object_attr_setvalueof(target, r->attr_name, atoms)
                         : object_setvalueof(target, atoms);
    t_setting = outer;
    if (c) eventcontext_end_checked(c);
    return e;
}

Item* client_being_set(Storage* x, Box* box) {
    Item* r = t_setting;
    // The record the lookup table holds for the box: keyed by it, bound to
    // it, of this storage object.
    if (!r || r->owner != x || r->attr_name || r->box != box ||
        r->lookup_key != static_cast<Object*>(box))
        return nullptr;
    return r;
}

bool value_equal(Storage* x, Atoms last, Atoms other) {
    return !x->force_send && values_equal(last, other);
}

bool equals_last_value(Storage* x, Item* r, Atoms other) {
    if (x->force_send) return false;
    Lock lk(r->value_lock);
    return values_equal(r->last_value, other);
}

namespace {

bool holds_object(const Atom& a) {
    return a.a_type == AtomType::Obj && a.a_w.w_obj;
}

}  // namespace

void keep_last_value(const Slot* e, Item* r) {
    // The value keeps clones of the entry's objects, made outside the lock;
    // a value of numbers and symbols is copied with no allocation.
    Atoms atoms = slot_entry_atoms(e);
    size_t objects = static_cast<size_t>(std::count_if(atoms.begin(), atoms.end(), holds_object));
    SmallBuffer<Object*, 2> clones(objects, nullptr);
    for (size_t i = 0, k = 0; k < objects; ++i)
        if (holds_object(atoms[i])) clones[k++] = object_clone(atoms[i].a_w.w_obj);
    std::vector<Atom> old;
    {
        // Copied into the last value's own room.
        Lock lk(r->value_lock);
        std::vector<Atom>& last = r->last_value;
        if (std::any_of(last.begin(), last.end(), holds_object)) old = last;
        last.assign(atoms.begin(), atoms.end());
        last_value_moved(r);
        for (size_t i = 0, k = 0; k < objects; ++i)
            if (holds_object(last[i])) last[i].a_w.w_obj = clones[k++];
    }
    for (Atom& a : old)
        if (holds_object(a)) object_free(a.a_w.w_obj);
}

namespace {

// The client send_and_keep is setting on this thread (null: none).
thread_local const Item* t_keeping = nullptr;

}  // namespace

void send_and_keep(Storage* x, Item* r, const Slot* e) {
    // A client's value may set another storage object's clients, this one's too.
    const Item* outer = t_keeping;
    t_keeping = r;
    send_value(x, r, slot_entry_atoms(e));
    t_keeping = outer;
    keep_last_value(e, r);
}

bool keeping_value(const Item* r) {
    return r && t_keeping == r;
}

}  // namespace vrex
