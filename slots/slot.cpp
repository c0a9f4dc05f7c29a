#include "slots/slot.h"

#include "module/classes.h"

namespace vrex {

using namespace zolt;

namespace {

Object* slot_new(int64_t number) {
    auto* s = static_cast<Slot*>(object_alloc(classes.slot));
    if (s) s->number = static_cast<int32_t>(number);
    return s;
}

}  // namespace

Class* slot_class_register() {
    Class* c = class_new<Slot>("vrexslot", slot_new, nullptr);
    class_register(ns_nobox(), c);
    return c;
}

}  // namespace vrex
