// Event contexts: a chain per thread, innermost first.
#include <new>

#include "zolt/patcher.h"

namespace zolt {

// Begin pushes a heap node onto the calling thread's list and end pops and deletes it, so contexts
// must end in reverse order, on their own thread.
struct EventContext {
    long kind;
    Object* source;
    EventContext* next;
};

namespace {
thread_local EventContext* t_innermost = nullptr;
}

EventContext* eventcontext_get() {
    return t_innermost;
}
long eventcontext_getkind(EventContext* c) {
    return c ? c->kind : 0;
}
EventContext* eventcontext_getnext(EventContext* c) {
    return c ? c->next : nullptr;
}
Object* eventcontext_getobject(EventContext* c) {
    return c ? c->source : nullptr;
}

EventContext* eventcontext_begin(long kind, Object* source) {
    auto* c = new (std::nothrow) EventContext{kind, source, t_innermost};
    // If allocation fails, the chain stays unchanged and the caller gets null.
    if (c) t_innermost = c;
    return c;
}

Err eventcontext_end_checked(EventContext* c) {
    // With B begun inside A, ending A first is refused and frees nothing.
    if (!c || c != t_innermost) return ERR_GENERIC;
    t_innermost = c->next;
    delete c;
    return ERR_NONE;
}

}  // namespace zolt
