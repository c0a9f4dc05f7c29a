// Messages that need the client hierarchy wait for the start-up task: while
// the object initialises they go back to the host's low-priority queue with
// their arguments and are handled after start-up. Messages that only the
// main thread may carry out are carried there from other threads.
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

// The handler of a message that runs on the main thread only: arriving on
// another thread, the message is carried there (`defer`, so behind what was
// carried before) with a copy of its arguments.
template <void (*Handler)(Storage*, zolt::Symbol*, zolt::Atoms)>
void on_main_thread(Storage* x, zolt::Symbol* s, zolt::Atoms args) {
    if (zolt::systhread_ismainthread()) {
        Handler(x, s, args);
        return;
    }
    zolt::defer(
        x,
        [](zolt::Object* o, zolt::Symbol* sel, zolt::Atoms a) {
            Handler(static_cast<Storage*>(o), sel, a);
        },
        s, args);
}

template <void (*Handler)(Storage*, int64_t)>
void on_main_thread(Storage* x, int64_t n) {
    if (zolt::systhread_ismainthread()) {
        Handler(x, n);
        return;
    }
    zolt::Atom a = zolt::atom_long(n);
    zolt::defer(
        x,
        [](zolt::Object* o, zolt::Symbol*, zolt::Atoms args) {
            Handler(static_cast<Storage*>(o), zolt::atom_getlong(&args[0]));
        },
        nullptr, zolt::Atoms(&a, 1));
}

template <void (*Handler)(Storage*)>
void on_main_thread(Storage* x) {
    if (zolt::systhread_ismainthread()) {
        Handler(x);
        return;
    }
    zolt::defer(
        x, [](zolt::Object* o, zolt::Symbol*, zolt::Atoms) { Handler(static_cast<Storage*>(o)); },
        nullptr, {});
}

}  // namespace vrex
