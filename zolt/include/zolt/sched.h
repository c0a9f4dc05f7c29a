// Queues of the main thread, deferred tasks, the scheduler thread and mutexes.
//
// The main thread is the thread that loads the host library (for a program
// linking it, the process's main thread, before main() runs). Everything
// queued runs there, in host::run_pending.
#pragma once

#include <functional>
#include <vector>

#include "zolt/object.h"

namespace zolt {

using DeferMethod = void (*)(Object* x, Symbol* s, Atoms args);

// Any thread. Runs method(x, s, args) on the main thread with a copy of the
// arguments: at once when called there, else at the back of the main queue.
void defer(Object* x, DeferMethod method, Symbol* s, Atoms args);
// Any thread. Always queues at the back of the low queue, even on the main
// thread, with a copy of the arguments.
void defer_low(Object* x, DeferMethod method, Symbol* s, Atoms args);

// A deferred task: setting it any number of times before it runs makes it run
// once on the main thread; setting it while it runs makes it run once more.
// The creator owns it; freeing cancels it.
struct Qelem;
// Any thread. Null when memory runs out; the caller owns it (free with qelem_free).
Qelem* qelem_new(Object* x, void (*fn)(Object* x));
void qelem_set(Qelem* q);    // any thread
void qelem_unset(Qelem* q);  // any thread; cancels a pending run
void qelem_free(Qelem* q);   // main thread; cancels and frees (also from its own function)

// Threads. Any thread.
bool systhread_ismainthread();
bool systhread_isschedulerthread();

// Mutexes, any thread. new: ERR_GENERIC for unknown flags, ERR_OUT_OF_MEM when
// memory runs out; the caller owns the mutex (free it unlocked). A normal mutex
// is not recursive: locking it again from its owner, or unlocking it from
// another thread, fails with ERR_GENERIC. trylock returns 0 when it took the
// lock, ERR_GENERIC when it is taken (by another thread, or for a normal mutex
// by this one). A null mutex is ERR_INVALID_PTR.
struct Mutex;
inline constexpr long SYSTHREAD_MUTEX_NORMAL = 0;
inline constexpr long SYSTHREAD_MUTEX_RECURSIVE = 1;
Err systhread_mutex_new(Mutex** m, long flags);
Err systhread_mutex_lock(Mutex* m);
Err systhread_mutex_unlock(Mutex* m);
Err systhread_mutex_trylock(Mutex* m);
Err systhread_mutex_free(Mutex* m);

// Memory blocks for callers that hand raw buffers around. Any thread. newptr
// answers a zeroed block the caller owns (free with sysmem_freeptr), null when
// memory runs out or size is negative; freeptr takes null.
void* sysmem_newptr(long size);
void sysmem_freeptr(void* p);

}  // namespace zolt

// Host-side control, used by the zolt command and tests.
namespace zolt::host {

// Work that keeps queueing other work (A queues B, B queues A) would never
// leave the queues empty; one run_pending call stops after this many passes.
inline constexpr long kMaxPumpPasses = 10000;

// Main thread. Runs what is queued (main queue, set qelems in the order they
// were set, low queue) pass after pass until the queues are empty. A pass runs
// only what was queued before it began. Pumping stops early when every item of
// a pass queued itself again (the same object and method, or the same qelem)
// and nothing else was queued meanwhile; that work stays queued for the next
// call, so a message that keeps re-queueing itself runs once per call instead
// of hanging it; and one call runs at most kMaxPumpPasses passes, so work that
// keeps queueing other work ends too. Returns the number of items run; 0 when called
// on another thread or from inside an item it runs.
long run_pending();
// Any thread. Whether anything is queued.
bool pending();
// Any thread. Runs `fn` on the scheduler thread (started when first needed),
// after what is queued there already, and waits for it to finish; on the
// scheduler thread itself it runs `fn` at once. Only when no thread can be
// started does `fn` not run. So run_on_scheduler([] {}) waits for everything
// posted before.
void run_on_scheduler(const std::function<void()>& fn);
// Any thread. Queues `fn` (the scheduler keeps its own copy) to run on the
// scheduler thread after what is queued there already, and returns at once:
// the caller runs on concurrently. Only when no thread can be started does
// `fn` not run.
void post_to_scheduler(std::function<void()> fn);
// Any thread. Drops every queued defer and defer_low item of `x` (called when
// x is freed); qelems belong to their creators and stay.
void drop_queued(Object* x);
// Any thread but the scheduler's. Lets the scheduler thread finish its work and
// joins it (at exit; idempotent). A later run_on_scheduler starts a new one.
void scheduler_stop();

}  // namespace zolt::host
