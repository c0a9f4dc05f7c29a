#include "recall/send.h"

#include <vector>

#include "clients/items.h"
#include "host/locks.h"
#include "recall/compare.h"
#include "slots/slot.h"
#include "storage/storage.h"

namespace vrex {

using namespace zolt;

Err send_value(Storage*, Item* r, Atoms atoms) {
    if (atoms.empty()) return -1;
    Object* target = jbox_get_object(r->box);
    if (!target) return -1;
    EventContext* c = eventcontext_begin(EVENTCONTEXT_STORAGE);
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
    std::vector<Atom> value(e->atoms, e->atoms + e->count);
    if (!value.empty() && value[0].a_type == AtomType::Obj && value[0].a_w.w_obj)
        value[0].a_w.w_obj = object_clone(value[0].a_w.w_obj);
    item_set_last_value(r, std::move(value));
}

}  // namespace vrex
