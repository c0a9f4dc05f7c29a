// Messages that need the client hierarchy wait for the start-up task: while
// the object initialises they go back to the host's low-priority queue with
// their arguments and are handled after start-up.
#pragma once

#include "storage/storage.h"
#include "zolt/sched.h"

namespace vrex {

// Whether `x` is still initialising, in which case the message `s` `args`
// was queued again for `Handler`.
template <void (*Handler)(Storage*, zolt::Symbol*, zolt::Atoms)>
bool requeued_while_initialising(Storage* x, zolt::Symbol* s, zolt::Atoms args) {
    if (!x->initialising) return false;
    zolt::defer_low(
        x, [](zolt::Object* o, zolt::Symbol* sel, zolt::Atoms a) {
            Handler(static_cast<Storage*>(o), sel, a);
        },
        s, args);
    return true;
}

// The same for a message without arguments.
template <void (*Handler)(Storage*)>
bool requeued_while_initialising(Storage* x) {
    if (!x->initialising) return false;
    zolt::defer_low(
        x, [](zolt::Object* o, zolt::Symbol*, zolt::Atoms) { Handler(static_cast<Storage*>(o)); },
        nullptr, {});
    return true;
}

}  // namespace vrex
