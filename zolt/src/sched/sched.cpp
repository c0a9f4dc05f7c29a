// The main thread's queues, qelems and the scheduler thread.
#include "zolt/sched.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <thread>

#include "internal/object_internal.h"

namespace zolt {

struct Qelem {
    Object* x;
    void (*fn)(Object*);
    bool queued = false;  // in Queues::qelems or Queues::pass_qelems, exactly once
    bool freed = false;   // freed by its own function; deleted once it returns
};

namespace {

struct Item {
    Object* x;
    DeferMethod method;
    Symbol* s;
    std::vector<Atom> args;
};

// Everything is guarded by `mu`. A pass moves the queues into the pass_* lists
// and runs those, so that drop_queued and qelem_free still reach work the
// current pass has taken but not yet run.
struct Queues {
    std::mutex mu;
    std::deque<Item> main, low;
    std::deque<Qelem*> qelems;
    std::deque<Item> pass_main, pass_low;
    std::deque<Qelem*> pass_qelems;

    bool pumping = false;
    // The item being run, to tell work that queues itself again from progress.
    Object* running_x = nullptr;
    DeferMethod running_method = nullptr;
    Qelem* running_qelem = nullptr;
    bool running_requeued = false;
    long pass_ran = 0;
    long pass_requeued = 0;  // items of this pass that queued themselves again
    long pass_other = 0;     // everything else queued during this pass

    bool empty() const {
        return main.empty() && low.empty() && qelems.empty() && pass_main.empty() &&
               pass_low.empty() && pass_qelems.empty();
    }
};

Queues& queues() {
    static Queues q;
    return q;
}

// The main thread is the thread that loads the host library: for a program
// linking it, the process's main thread, fixed before main() runs.
std::thread::id main_thread() {
    static const std::thread::id id = std::this_thread::get_id();
    return id;
}
[[maybe_unused]] const std::thread::id g_main_thread_fixed = main_thread();

thread_local bool t_scheduler = false;

// Called with the lock held whenever something is queued.
void note_queued(Queues& q, bool self) {
    if (!q.pumping) return;
    if (self)
        q.running_requeued = true;
    else
        ++q.pass_other;
}

void enqueue(std::deque<Item> Queues::*queue, Object* x, DeferMethod method, Symbol* s,
             Atoms args) {
    Queues& q = queues();
    // Out of memory there is nowhere to report to: the call is dropped.
    try {
        Item item{x, method, s, std::vector<Atom>(args.begin(), args.end())};
        if (x && x->o_state) x->o_state->queued.store(true, std::memory_order_release);
        std::lock_guard lk(q.mu);
        (q.*queue).push_back(std::move(item));
        note_queued(q, q.running_x == x && q.running_method == method);
    } catch (const std::bad_alloc&) {
    }
}

void erase_qelem(std::deque<Qelem*>& list, Qelem* e) {
    list.erase(std::remove(list.begin(), list.end(), e), list.end());
}

void run_item(Queues& q, std::unique_lock<std::mutex>& lk, std::deque<Item>& list) {
    Item item = std::move(list.front());
    list.pop_front();
    q.running_x = item.x;
    q.running_method = item.method;
    lk.unlock();
    item.method(item.x, item.s, Atoms(item.args));
    lk.lock();
    q.running_x = nullptr;
    q.running_method = nullptr;
}

void run_qelem(Queues& q, std::unique_lock<std::mutex>& lk) {
    Qelem* e = q.pass_qelems.front();
    q.pass_qelems.pop_front();
    e->queued = false;
    q.running_qelem = e;
    lk.unlock();
    e->fn(e->x);
    lk.lock();
    q.running_qelem = nullptr;
    if (e->freed) {
        erase_qelem(q.qelems, e);
        delete e;
    }
}

// Runs one pass with the lock held on entry and exit.
void run_pass(Queues& q, std::unique_lock<std::mutex>& lk) {
    q.pass_main = std::move(q.main);
    q.pass_qelems = std::move(q.qelems);
    q.pass_low = std::move(q.low);
    q.main.clear();
    q.qelems.clear();
    q.low.clear();
    q.pass_ran = q.pass_requeued = q.pass_other = 0;
    for (;;) {
        q.running_requeued = false;
        if (!q.pass_main.empty())
            run_item(q, lk, q.pass_main);
        else if (!q.pass_qelems.empty())
            run_qelem(q, lk);
        else if (!q.pass_low.empty())
            run_item(q, lk, q.pass_low);
        else
            break;
        ++q.pass_ran;
        if (q.running_requeued) ++q.pass_requeued;
    }
}

struct Scheduler {
    std::mutex lifecycle;  // serialises starting and stopping the thread
    std::mutex mu;
    std::condition_variable cv;
    std::thread thread;
    bool stop = false;
    // A job someone waits for (run_on_scheduler: `fn` is the caller's, the
    // caller frees the job) or a posted one (`owned`, freed once it ran).
    struct Job {
        const std::function<void()>* fn;
        bool done;
        std::function<void()> owned;
    };
    std::deque<Job*> jobs;

    ~Scheduler() { halt(); }

    void loop() {
        t_scheduler = true;
        std::unique_lock lk(mu);
        for (;;) {
            cv.wait(lk, [&] { return stop || !jobs.empty(); });
            if (jobs.empty()) return;
            Job* job = jobs.front();
            jobs.pop_front();
            lk.unlock();
            if (job->fn) {
                (*job->fn)();
            } else {
                job->owned();
                delete job;
                job = nullptr;
            }
            lk.lock();
            if (job) job->done = true;
            cv.notify_all();
        }
    }

    void halt() {
        std::lock_guard life(lifecycle);
        {
            std::lock_guard lk(mu);
            if (!thread.joinable()) return;
            stop = true;
        }
        cv.notify_all();
        thread.join();
        std::lock_guard lk(mu);
        stop = false;
    }
};

Scheduler& scheduler() {
    static Scheduler s;
    return s;
}

// Queues the job behind the others, starting the thread when there is none;
// false when no thread could be started (or no memory to queue).
bool enqueue_job(Scheduler::Job* job) {
    Scheduler& s = scheduler();
    try {
        std::lock_guard life(s.lifecycle);
        std::unique_lock lk(s.mu);
        if (!s.thread.joinable()) s.thread = std::thread([&s] { s.loop(); });
        s.jobs.push_back(job);
    } catch (const std::exception&) {
        return false;
    }
    s.cv.notify_all();
    return true;
}

}  // namespace

void defer(Object* x, DeferMethod method, Symbol* s, Atoms args) {
    if (systhread_ismainthread())
        method(x, s, args);
    else
        enqueue(&Queues::main, x, method, s, args);
}

void defer_low(Object* x, DeferMethod method, Symbol* s, Atoms args) {
    enqueue(&Queues::low, x, method, s, args);
}

Qelem* qelem_new(Object* x, void (*fn)(Object* x)) {
    return new (std::nothrow) Qelem{x, fn};
}

void qelem_set(Qelem* e) {
    if (!e) return;
    Queues& q = queues();
    try {
        std::lock_guard lk(q.mu);
        if (e->queued) return;
        q.qelems.push_back(e);
        e->queued = true;
        note_queued(q, q.running_qelem == e);
    } catch (const std::bad_alloc&) {
    }
}

void qelem_unset(Qelem* e) {
    if (!e) return;
    Queues& q = queues();
    std::lock_guard lk(q.mu);
    if (!e->queued) return;
    erase_qelem(q.qelems, e);
    erase_qelem(q.pass_qelems, e);
    e->queued = false;
}

void qelem_free(Qelem* e) {
    if (!e) return;
    Queues& q = queues();
    std::lock_guard lk(q.mu);
    erase_qelem(q.qelems, e);
    erase_qelem(q.pass_qelems, e);
    e->queued = false;
    if (q.running_qelem == e)
        e->freed = true;
    else
        delete e;
}

bool systhread_ismainthread() {
    return main_thread() == std::this_thread::get_id();
}

bool systhread_isschedulerthread() {
    return t_scheduler;
}

}  // namespace zolt

namespace zolt::host {

long run_pending() {
    if (!systhread_ismainthread()) return 0;
    Queues& q = queues();
    std::unique_lock lk(q.mu);
    if (q.pumping) return 0;
    q.pumping = true;
    long ran = 0;
    for (long pass = 0; !q.empty() && pass < kMaxPumpPasses; ++pass) {
        run_pass(q, lk);
        ran += q.pass_ran;
        // Only work that queued itself again is left: it waits for the next call.
        if (q.pass_ran > 0 && q.pass_requeued == q.pass_ran && q.pass_other == 0) break;
    }
    q.pumping = false;
    return ran;
}

bool pending() {
    Queues& q = queues();
    std::lock_guard lk(q.mu);
    return !q.empty();
}

void run_on_scheduler(const std::function<void()>& fn) {
    if (t_scheduler) {
        fn();
        return;
    }
    Scheduler::Job job{&fn, false, {}};
    if (!enqueue_job(&job)) return;
    Scheduler& s = scheduler();
    std::unique_lock lk(s.mu);
    s.cv.wait(lk, [&] { return job.done; });
}

void post_to_scheduler(std::function<void()> fn) {
    auto* job = new (std::nothrow) Scheduler::Job{nullptr, false, {}};
    if (!job) return;
    job->owned = std::move(fn);
    if (!enqueue_job(job)) delete job;
}

void drop_queued(Object* x) {
    Queues& q = queues();
    std::lock_guard lk(q.mu);
    auto of_x = [x](const Item& item) { return item.x == x; };
    std::erase_if(q.main, of_x);
    std::erase_if(q.low, of_x);
    std::erase_if(q.pass_main, of_x);
    std::erase_if(q.pass_low, of_x);
}

void scheduler_stop() {
    if (t_scheduler) return;
    scheduler().halt();
}

}  // namespace zolt::host
