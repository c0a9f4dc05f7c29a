#include "storage/messages.h"

#include <cstdio>

#include "clients/binding/bubble.h"
#include "clients/discovery.h"
#include "storage/lifecycle.h"
#include "storage/notify.h"
#include "storage/storage.h"

namespace vrex {

using namespace zolt;

namespace {

int64_t storage_isgreedy(Storage* x) {
    return x->greedy == 1;
}

void storage_bubble_now(Storage* x, Symbol* selector) {
    bubble_now(x, selector);
}

int64_t storage_vrexstorage_new(Storage*, Patcher**, Symbol**, int64_t, int64_t) {
    return 0;
}

Patcher* storage_getp(Storage* x) {
    return x->patcher;
}

Symbol* storage_getn(Storage* x) {
    return x->name;
}

}  // namespace

void storage_assist(Storage*, void*, int64_t io, int64_t, char* text) {
    std::snprintf(text, kAssistTextSize, "%s",
                  io == ASSIST_OUTLET ? "dumpout" : "int, float, messages");
}

void storage_messages_register(Class* c) {
    constexpr ArgKind cant = ArgKind::Cant;
    class_addmethod(c, "isgreedy", storage_isgreedy, cant);
    class_addmethod(c, "isvrexstorage", method_true, cant);
    class_addmethod(c, "bubble_now", storage_bubble_now, cant);
    class_addmethod(c, "vrex_new", offer_vrex, cant);
    class_addmethod(c, "autovrex_new", offer_autovrex, cant);
    class_addmethod(c, "vrexstorage_new", storage_vrexstorage_new, cant);
    class_addmethod(c, "getp", storage_getp, cant);
    class_addmethod(c, "getn", storage_getn, cant);
    class_addmethod(c, "notify", storage_notify, cant);
    class_addmethod(c, "assist", storage_assist, cant);
    class_addmethod(c, "freebang", storage_freebang, cant);
    class_addmethod(c, "loadbang", storage_loadbang, cant);
}

}  // namespace vrex
