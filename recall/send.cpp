#include "recall/send.h"

#include <vector>

#include "clients/items.h"
#include "host/locks.h"
#include "recall/compare.h"
#include "slots/slot.h"
#include "storage/storage.h"

namespace vrex {

using namespace zolt;

Err send_value(Storage* x, Item* r, Atoms atoms) {
    if (atoms.empty()) return -1;
    Object* target = jbox_get_object(r->box);
    if (!target) return -1;
    EventContext* c = eventcontext_begin(EVENTCONTEXT_STORAGE, x);
    Err e = r->attr_name ? object_attr_setvalueof(target, r->attr_name, atoms)
                         : object_setvalueof(target, atoms);
    if (c) eventcontext_end_checked(c);
    return e;
}

bool value_equal(Storage* x, Atoms last, Atoms other) {
    return !x->force_send && values_equal(last, other);
}

bool equals_last_value(Storage* x, Item* r, Atoms other) {
    if (x->force_send) return false;
    Lock lk(r->value_lock);
    return values_equal(r->last_value, other);
}

void keep_last_value(const Slot* e, Item* r) {
    bool object = e->count > 0 && e->atoms[0].a_type == AtomType::Obj && e->atoms[0].a_w.w_obj;
    Object* clone = object ? object_clone(e->atoms[0].a_w.w_obj) : nullptr;
    Object* old = nullptr;
    {
        // Copied into the last value's own room: a recall allocates nothing here.
        Lock lk(r->value_lock);
        std::vector<Atom>& last = r->last_value;
        if (!last.empty() && last[0].a_type == AtomType::Obj) old = last[0].a_w.w_obj;
        last.assign(e->atoms, e->atoms + e->count);
        if (object) last[0].a_w.w_obj = clone;
    }
    if (old) object_free(old);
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
