#include "listener.h"

#include <algorithm>
#include <string>
#include <vector>

#include "output.h"
#include "zolt/console.h"
#include "zolt/patcher.h"
#include "zolt/symbols.h"

namespace zolt::cli {

struct Listener : Object {
    // Servers still alive: a server's "free" notification removes it, so the
    // listener never detaches from a freed object. Touched on the main thread
    // only (objects are freed there).
    std::vector<Object*> servers;
};

namespace {

Class* listener_class = nullptr;

Err listener_notify(Listener* l, Symbol*, Symbol* msg, Object* sender, void*) {
    // Named on the main thread, in order with the other lines: a notification
    // may come from the scheduler thread while the main thread changes the patch.
    host::emit_in_order(sender, [msg](Object* s) {
        print_event((s ? host::object_display_name(s) : std::string("?")) + " ~ " + msg->s_name);
    });
    if (msg == common_symbols_gettable()->s_free) std::erase(l->servers, sender);
    return ERR_NONE;
}

Object* listener_create() {
    return object_alloc(listener_class);
}

Class* listener_class_get() {
    if (!listener_class) {
        Class* c = class_new<Listener>("zolt.listener", listener_create, nullptr);
        if (!c) return nullptr;
        class_addmethod(c, "notify", listener_notify, ArgKind::Cant);
        class_register(ns_nobox(), c);
        listener_class = c;
    }
    return listener_class;
}

}  // namespace

Listener* listener_new() {
    Class* c = listener_class_get();
    return c ? static_cast<Listener*>(object_alloc(c)) : nullptr;
}

Err listener_listen(Listener* l, Object* server) {
    if (std::ranges::find(l->servers, server) != l->servers.end()) return ERR_NONE;
    Err err = object_attach_byptr(l, server);
    if (err == ERR_NONE) l->servers.push_back(server);
    return err;
}

void listener_free(Listener* l) {
    for (Object* server : l->servers) object_detach_byptr(l, server);
    l->servers.clear();
    object_free(l);
}

}  // namespace zolt::cli
