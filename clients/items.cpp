#include "clients/items.h"

#include "clients/binding/host_object.h"
#include "module/classes.h"
#include "storage/storage.h"

namespace vrex {

using namespace zolt;

namespace {

Object* item_new(Storage* owner, Symbol* short_name) {
    auto* r = static_cast<Item*>(object_alloc(classes.item));
    if (!r) return nullptr;
    r->owner = owner;
    r->short_name = short_name;
    return r;
}

Object* lookup_new(Item* item) {
    auto* r = static_cast<Lookup*>(object_alloc(classes.lookup));
    if (r) r->item = item;
    return r;
}

}  // namespace

Class* item_class_register() {
    Class* c = class_new<Item>("vrexitem", item_new, nullptr);
    class_register(ns_nobox(), c);
    return c;
}

Class* lookup_class_register() {
    Class* c = class_new<Lookup>("vrexlookup", lookup_new, nullptr);
    class_register(ns_nobox(), c);
    return c;
}

void items_free(Storage* x) {
    if (!x->client_list) return;
    object_free(x->client_list);
    x->client_list = nullptr;
}

}  // namespace vrex
