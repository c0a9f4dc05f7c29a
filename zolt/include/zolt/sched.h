// Queues of the main thread, deferred tasks, the scheduler thread and mutexes.
#pragma once

#include <functional>
#include <vector>

#include "zolt/object.h"

namespace zolt {

using DeferMethod = void (*)(Object* x, Symbol* s, Atoms args);

// Any thread. Runs method(x, s, args) on the main thread with a copy of the
// arguments: at once when called there, else at the back of the main queue.
void defer(Object* x, DeferMethod method, Symbol* s, Atoms args);
// Any thread. Always queues at the back of the low queue, even on the main thread.
void defer_low(Object* x, DeferMethod method, Symbol* s, Atoms args);

template <class T>
void defer(T* x, void (*method)(T*, Symbol*, Atoms), Symbol* s, Atoms args) {
    defer(static_cast<Object*>(x), reinterpret_cast<DeferMethod>(method), s, args);
}
template <class T>
void defer_low(T* x, void (*method)(T*, Symbol*, Atoms), Symbol* s, Atoms args) {
    defer_low(static_cast<Object*>(x), reinterpret_cast<DeferMethod>(method), s, args);
}

// A deferred task: setting it any number of times before it runs makes it run
// once on the main thread. The creator owns it; freeing cancels it.
struct Qelem;
Qelem* qelem_new(Object* x, void (*fn)(Object* x));
template <class T>
Qelem* qelem_new(T* x, void (*fn)(T*)) {
    return qelem_new(static_cast<Object*>(x), reinterpret_cast<void (*)(Object*)>(fn));
}
void qelem_set(Qelem* q);    // any thread
void qelem_unset(Qelem* q);  // any thread
void qelem_free(Qelem* q);   // main thread

// Threads.
bool systhread_ismainthread();
bool systhread_isschedulerthread();

// Mutexes. trylock returns 0 when it took the lock, non-zero when it is taken.
struct Mutex;
inline constexpr long SYSTHREAD_MUTEX_NORMAL = 0;
inline constexpr long SYSTHREAD_MUTEX_RECURSIVE = 1;
Err systhread_mutex_new(Mutex** m, long flags);
Err systhread_mutex_lock(Mutex* m);
Err systhread_mutex_unlock(Mutex* m);
Err systhread_mutex_trylock(Mutex* m);
Err systhread_mutex_free(Mutex* m);

// Memory blocks for callers that hand raw buffers around.
void* sysmem_newptr(long size);
void sysmem_freeptr(void* p);

}  // namespace zolt

// Host-side control, used by the zolt command and tests.
namespace zolt::host {

// Main thread. Runs what is queued (main queue, qelems, low queue) pass after
// pass until the queues are empty. A pass runs only what was queued before it
// began, and pumping stops when a pass only ran work that queued itself again,
// so it always ends. Returns the number of items run.
long run_pending();
// Whether anything is queued.
bool pending();
// Runs `fn` on the scheduler thread and waits for it to finish.
void run_on_scheduler(const std::function<void()>& fn);
// Drops every queued item of `x` (called when x is freed).
void drop_queued(Object* x);
// Stops the scheduler thread (at exit; idempotent).
void scheduler_stop();

}  // namespace zolt::host
