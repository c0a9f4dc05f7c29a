#include "windows/window.h"

#include "clients/binding/vocab.h"
#include "module/classes.h"

namespace vrex {

using namespace zolt;

namespace {

Object* window_new(Class* c, Storage* x) {
    auto* w = static_cast<Window*>(object_alloc(c));
    if (w) w->storage = x;
    return w;
}

Object* client_window_new(Storage* x) {
    return window_new(classes.client_window, x);
}
Object* storage_window_new(Storage* x) {
    return window_new(classes.storage_window, x);
}

Object* list_new(Class* c) {
    auto* l = static_cast<ListBox*>(object_alloc(c));
    if (l) l->search = fam.empty;
    return l;
}

Object* client_list_new(Symbol*, Atoms) {
    return list_new(classes.client_list);
}
Object* storage_list_new(Symbol*, Atoms) {
    return list_new(classes.storage_list);
}

Class* registered(Symbol* ns, Class* c) {
    class_register(ns, c);
    return c;
}

}  // namespace

Class* client_window_class_register() {
    return registered(ns_nobox(), class_new<Window>("vrexwin_cwin", client_window_new, nullptr));
}

Class* storage_window_class_register() {
    return registered(ns_nobox(), class_new<Window>("vrexwin_swin", storage_window_new, nullptr));
}

Class* client_list_class_register() {
    return registered(ns_box(), class_new<ListBox>("vrexwin_client", client_list_new, nullptr));
}

Class* storage_list_class_register() {
    return registered(ns_box(), class_new<ListBox>("vrexwin_storage", storage_list_new, nullptr));
}

}  // namespace vrex
