// The main thread's queues, qelems, the scheduler thread and mutexes.
#include "zolt/sched.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace zolt {
namespace {

// A test object. Every routine below appends one letter to `log` when it runs.
struct Probe : Object {
    // Expected strings in the tests spell out run order: "13q2456" means seven pieces of work ran
    // in that sequence. The length also gives the count that run_pending should return when each
    // item logs one letter.
    std::string log;
    std::vector<int64_t> values;
    // One entry for each note or tick call, so a test can check which thread the work really ran
    // on.
    std::vector<std::thread::id> threads;
    // Owned by the probe. Code that frees it early must also null it, because the fixture's
    // TearDown frees whatever is still here.
    Qelem* q = nullptr;
    // Not owned. ping queues work for it, and drop_other discards its queued work.
    Probe* other = nullptr;
    bool ready = false;
    bool kick = false;  // wait_ready sets `q` while it waits
};

// Logs the selector's first letter and the arguments.
void note(Object* o, Symbol* s, Atoms args) {
    auto* p = static_cast<Probe*>(o);
    // Only the first character is kept, so selectors within one test need different first letters
    // to be told apart in the log.
    p->log += s->s_name[0];
    for (const Atom& a : args) p->values.push_back(atom_getlong(&a));
    p->threads.push_back(std::this_thread::get_id());
}

void tick(Object* o) {
    auto* p = static_cast<Probe*>(o);
    p->log += 'q';
    p->threads.push_back(std::this_thread::get_id());
}

// Has the qelem signature. set_ready_msg wraps it for the message signature, so the same flag can
// be raised from either kind of queue.
void set_ready(Object* o) {
    auto* p = static_cast<Probe*>(o);
    p->log += 'r';
    p->ready = true;
}

void set_ready_msg(Object* o, Symbol*, Atoms) {
    auto* p = static_cast<Probe*>(o);
    set_ready(p);
}

// Re-queues itself until `ready`, then finishes.
void wait_ready(Object* o, Symbol* s, Atoms args) {
    // The flag is tested before anything is logged, so a run that finds it set adds only 'D' and
    // queues nothing. Each run that finds it clear adds one 'w' and leaves exactly one copy of the
    // message queued.
    auto* p = static_cast<Probe*>(o);
    if (p->ready) {
        p->log += 'D';
        return;
    }
    p->log += 'w';
    if (p->kick) qelem_set(p->q);
    defer_low(p, wait_ready, s, args);
}

// Two probes that keep queueing each other: never a pass of self-queueing work.
void ping(Object* o, Symbol* s, Atoms args) {
    auto* p = static_cast<Probe*>(o);
    p->log += 'p';
    // Queues for the partner and not for itself, so each run leaves one item belonging to a
    // different object. That is what separates it from forever, which run_pending treats as work
    // that only requeues itself.
    defer_low(p->other, ping, s, args);
}

void forever(Object* o, Symbol* s, Atoms args) {
    auto* p = static_cast<Probe*>(o);
    p->log += 'f';
    defer_low(p, forever, s, args);
}

void forever_qelem(Object* o) {
    auto* p = static_cast<Probe*>(o);
    p->log += 'g';
    // Sets the qelem from inside its own function, so it is pending again by the time the function
    // returns.
    qelem_set(p->q);
}

void once_more(Object* o) {
    auto* p = static_cast<Probe*>(o);
    p->log += 'q';
    // The letter is appended first, so the size is 1 on the first run and the qelem is set again.
    // On the second run the size is 2 and the chain stops.
    if (p->log.size() == 1) qelem_set(p->q);
}

void free_own_qelem(Object* o) {
    auto* p = static_cast<Probe*>(o);
    p->log += 'q';
    qelem_free(p->q);
    // Without this the fixture's TearDown would free the same qelem a second time.
    p->q = nullptr;
}

void free_qelem_msg(Object* o, Symbol*, Atoms) {
    auto* p = static_cast<Probe*>(o);
    p->log += 'x';
    qelem_free(p->q);
    p->q = nullptr;
}

void drop_other(Object* o, Symbol*, Atoms) {
    auto* p = static_cast<Probe*>(o);
    p->log += 'x';
    host::drop_queued(p->other);
}

std::vector<Atom> longs(std::initializer_list<int64_t> vs) {
    std::vector<Atom> out;
    for (int64_t v : vs) out.push_back(atom_long(v));
    return out;
}

class Sched : public ::testing::Test {
protected:
    // Queues are shared by the whole process, so work left by an earlier test would change the
    // counts and logs here. The fixture also has to run on the main thread, since run_pending
    // returns 0 anywhere else.
    void SetUp() override {
        ASSERT_TRUE(systhread_ismainthread());
        ASSERT_FALSE(host::pending());
    }
    void TearDown() override {
        // Queued items refer to the probes by address, and the probes die with the fixture. Their
        // work has to be gone before that, including the endless kind that pumping can't exhaust.
        host::drop_queued(&a);
        host::drop_queued(&b);
        qelem_free(a.q);
        qelem_free(b.q);
        EXPECT_FALSE(host::pending());
    }
    Probe a, b;
    // Taken while the fixture is constructed, on the thread that runs the tests.
    const std::thread::id main_id = std::this_thread::get_id();
};

TEST_F(Sched, MainThreadDeferRunsAtOnceDeferLowWaitsWithACopy) {
    // On the main thread defer is a plain call: 'd' is in the log before anything is pumped, and
    // nothing is left pending.
    defer(&a, note, gensym("d"), longs({1, 2}));
    EXPECT_EQ(a.log, "d");
    EXPECT_FALSE(host::pending());

    std::vector<Atom> args = longs({3});
    defer_low(&a, note, gensym("l"), args);
    // Changes the caller's vector after queueing. The recorded values end in 3 and not 99, so the
    // queue holds its own copy of the atoms.
    args[0] = atom_long(99);
    EXPECT_EQ(a.log, "d");
    EXPECT_TRUE(host::pending());
    EXPECT_EQ(host::run_pending(), 1);
    EXPECT_EQ(a.log, "dl");
    EXPECT_EQ(a.values, (std::vector<int64_t>{1, 2, 3}));
}

TEST_F(Sched, MainThreadIsTheOneThatLoadedTheHost) {
    // Whichever thread calls first, the main thread stays the one that loaded
    // the host library (the process's main thread, which runs the tests).
    bool other_is_main = true;
    // The lambda writes a local by reference, so the join has to come before the value is read.
    std::thread([&] { other_is_main = systhread_ismainthread(); }).join();
    EXPECT_FALSE(other_is_main);
    EXPECT_TRUE(systhread_ismainthread());
    bool scheduler_is_main = true;
    host::run_on_scheduler([&] { scheduler_is_main = systhread_ismainthread(); });
    EXPECT_FALSE(scheduler_is_main);
}

TEST_F(Sched, SchedulerThreadWorkRunsLaterOnTheMainThread) {
    a.q = qelem_new(&a, tick);
    std::thread::id sched_id;
    host::run_on_scheduler([&] {
        sched_id = std::this_thread::get_id();
        EXPECT_TRUE(systhread_isschedulerthread());
        EXPECT_FALSE(systhread_ismainthread());
        std::vector<Atom> args = longs({7});
        // Off the main thread even defer has to queue. The same vector is reused with 7, then 8,
        // then 99, and the recorded values 7 and 8 show that both calls copied their arguments
        // when they were made.
        defer(&a, note, gensym("d"), args);
        args[0] = atom_long(8);
        defer_low(&a, note, gensym("l"), args);
        args[0] = atom_long(99);
        qelem_set(a.q);
    });
    EXPECT_FALSE(systhread_isschedulerthread());
    EXPECT_NE(sched_id, main_id);
    // run_on_scheduler has already returned, so the lambda is finished, yet nothing it queued has
    // run.
    EXPECT_EQ(a.log, "");
    EXPECT_TRUE(host::pending());

    EXPECT_EQ(host::run_pending(), 3);
    // The qelem was set last but runs before the low-queue message, because a pass goes through
    // the main queue, then the qelems, then the low queue.
    EXPECT_EQ(a.log, "dql");
    EXPECT_EQ(a.values, (std::vector<int64_t>{7, 8}));
    for (std::thread::id id : a.threads) EXPECT_EQ(id, main_id);
}

TEST_F(Sched, SchedulerIsOneDedicatedThreadThatCanBeRestarted) {
    std::thread::id first, nested, again;
    host::run_on_scheduler([&] {
        first = std::this_thread::get_id();
        // From the scheduler itself this must run at once, not wait on itself.
        host::run_on_scheduler([&] { nested = std::this_thread::get_id(); });
    });
    host::run_on_scheduler([&] { again = std::this_thread::get_id(); });
    EXPECT_EQ(nested, first);
    EXPECT_EQ(again, first);

    host::scheduler_stop();
    // The second stop finds no scheduler running and must be harmless. The next run_on_scheduler
    // then has to start a thread again by itself.
    host::scheduler_stop();
    bool ran = false;
    host::run_on_scheduler([&] { ran = systhread_isschedulerthread(); });
    EXPECT_TRUE(ran);

    // Callers on several threads at once each get their turn on the scheduler.
    std::atomic<int> on_scheduler{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i)
        callers.emplace_back([&] {
            // The bool adds 1 only when the lambda is on the scheduler thread, so a total of 4
            // means each caller's job ran, and ran there.
            host::run_on_scheduler([&] { on_scheduler += systhread_isschedulerthread(); });
        });
    for (std::thread& t : callers) t.join();
    EXPECT_EQ(on_scheduler, 4);
    host::scheduler_stop();
}

// A posted job runs on the scheduler thread while its poster goes on: the first
// one here waits for the poster to carry on, which a post that waited would
// never let happen (then the job gives up after a while and says so).
TEST_F(Sched, PostedJobsRunInOrderWhileThePosterGoesOn) {
    std::atomic<bool> poster_went_on{false};
    std::atomic<bool> gave_up{false};
    std::string order;  // written by the jobs only, read after they ran
    host::post_to_scheduler([&] {
        // Sleeps at least 1 ms up to 10000 times, so a post that wrongly waited for its job shows
        // up as a failure after ten seconds or more and not as a hang.
        for (int waited = 0; !poster_went_on && waited < 10000; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        gave_up = !poster_went_on;
        order += systhread_isschedulerthread() ? "1" : "?";
    });
    // The inner post must not run inline: '4' has to come after '3' because the job that posts it
    // is still running. An inline run would give "1243".
    host::post_to_scheduler([&] {
        order += "2";
        host::post_to_scheduler([&] { order += "4"; });  // from the scheduler: queued too
        order += "3";
    });
    poster_went_on = true;
    std::atomic<bool> last_ran{false};
    host::post_to_scheduler([&] { last_ran = true; });
    host::run_on_scheduler([] {});  // runs behind everything posted before it
    EXPECT_TRUE(last_ran);
    // The '4' job is posted only when the second job runs, which may be after run_on_scheduler has
    // taken its place in the queue, so that call can return before '4' is written. Stopping drains
    // it, and only then can the plain string and the captured locals be read without a race.
    host::scheduler_stop();  // lets what is still queued run first
    EXPECT_FALSE(gave_up) << "the post waited for its job";
    EXPECT_EQ(order, "1234");
}

TEST_F(Sched, PassesRunMainQueueThenQelemsThenLowQueueEachInOrder) {
    a.q = qelem_new(&a, tick);
    // Queueing from the scheduler keeps the defer calls from running at once, so all three kinds
    // of work are waiting when the pass begins.
    host::run_on_scheduler([&] {
        defer(&a, note, gensym("1"), {});
        defer_low(&a, note, gensym("2"), {});
        qelem_set(a.q);
        defer(&a, note, gensym("3"), {});
        defer_low(&a, note, gensym("4"), {});
        qelem_set(a.q);
        defer_low(&a, note, gensym("5"), {});
    });
    defer_low(&a, note, gensym("6"), {});
    // Seven items from eight calls, since the two qelem_set calls count as one run. '1' and '3'
    // come from the main queue, then 'q', then '2', '4', '5' and '6' in the order they were
    // queued, whichever thread queued them.
    EXPECT_EQ(host::run_pending(), 7);
    EXPECT_EQ(a.log, "13q2456");
}

TEST_F(Sched, QelemRunsOnceHoweverOftenItIsSet) {
    // 's' sets it on the main thread, 'S' on the scheduler, 'u' unsets it.
    struct Case {
        const char* ops;
        const char* log;
    } cases[] = {{"sss", "q"}, {"su", ""}, {"sus", "q"}, {"SsS", "q"}, {"Su", ""}, {"uS", "q"}};
    // For "sus" the unset cancels the first set and the last one queues it again, giving one run.
    // For "uS" the unset finds nothing to cancel and must not block the later set.
    // run_on_scheduler waits for its lambda, so the operations happen strictly in the order
    // written.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ops);
        Probe p;
        p.q = qelem_new(&p, tick);
        for (const char* op = c.ops; *op; ++op) {
            if (*op == 's') qelem_set(p.q);
            if (*op == 'u') qelem_unset(p.q);
            if (*op == 'S') host::run_on_scheduler([&] { qelem_set(p.q); });
        }
        EXPECT_EQ(host::run_pending(), static_cast<long>(std::strlen(c.log)));
        EXPECT_EQ(p.log, c.log);
        EXPECT_FALSE(host::pending());
        qelem_free(p.q);
    }
}

TEST_F(Sched, QelemSetWhileRunningRunsOnceMore) {
    a.q = qelem_new(&a, once_more);
    qelem_set(a.q);
    // The set made during the run is not carried out by this call: it returns 1 and leaves the
    // qelem pending for the next one. Work that only requeues itself gets one run per call.
    EXPECT_EQ(host::run_pending(), 1);
    EXPECT_TRUE(host::pending());
    EXPECT_EQ(host::run_pending(), 1);
    EXPECT_EQ(a.log, "qq");
    EXPECT_FALSE(host::pending());
}

TEST_F(Sched, FreedQelemNeverRuns) {
    a.q = qelem_new(&a, tick);
    qelem_set(a.q);
    // Freeing a qelem that is set also cancels its pending run, so the pump finds nothing and
    // returns 0.
    qelem_free(a.q);
    a.q = nullptr;
    EXPECT_EQ(host::run_pending(), 0);

    // Freed by main-queue work of the same pass, after the pass has taken it.
    b.q = qelem_new(&b, tick);
    host::run_on_scheduler([&] {
        // The qelem is set before the message is queued, but the main queue runs first. The
        // message therefore frees it while its run is still due in that pass, and only 'x' is
        // logged.
        qelem_set(b.q);
        defer(&b, free_qelem_msg, gensym("x"), {});
    });
    EXPECT_EQ(host::run_pending(), 1);
    EXPECT_EQ(b.log, "x");

    // Freed by its own function.
    a.q = qelem_new(&a, free_own_qelem);
    // The qelem disappears while its function is still on the stack, so the pump must not touch it
    // once the function returns.
    qelem_set(a.q);
    EXPECT_EQ(host::run_pending(), 1);
    EXPECT_EQ(a.log, "q");
    EXPECT_EQ(a.q, nullptr);
}

TEST_F(Sched, WorkThatOnlyRequeuesItselfRunsOncePerCall) {
    struct Case {
        const char* name;
        bool message, qelem;
        const char* log;  // of one call
    } cases[] = {
        {"message", true, false, "f"}, {"qelem", false, true, "g"}, {"both", true, true, "gf"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Probe p;
        p.q = qelem_new(&p, forever_qelem);
        if (c.message) defer_low(&p, forever, gensym("f"), {});
        if (c.qelem) qelem_set(p.q);
        std::string expected;
        // In the "both" case each call runs the qelem and then the message, so the log grows "gf",
        // "gfgf", "gfgfgf" and each call returns 2. Pending stays true throughout, so a loop that
        // pumped until nothing was pending would never finish.
        for (int call = 0; call < 3; ++call) {
            expected += c.log;
            EXPECT_EQ(host::run_pending(), static_cast<long>(std::strlen(c.log)));
            EXPECT_EQ(p.log, expected);
            EXPECT_TRUE(host::pending());
        }
        // The work is still queued and refers to a probe local to this iteration, so it has to be
        // dropped before the probe goes out of scope.
        host::drop_queued(&p);
        qelem_free(p.q);
    }
}

TEST_F(Sched, WorkThatMakesProgressIsPumpedToTheEnd) {
    struct Case {
        const char* name;
        bool kick;         // the waiting message sets the qelem that makes it ready
        bool low_helper;   // a low-queue message queued after it makes it ready
        bool qelem_first;  // the qelem is set before pumping
        const char* log;
    } cases[] = {{"message sets the qelem", true, false, false, "wrD"},
                 {"later message in the pass", false, true, false, "wrD"},
                 {"qelem already set", false, false, true, "rD"}};
    // In the first case, pass one logs 'w', sets the qelem and requeues the message; pass two runs
    // the qelem ('r') and then the message ('D'). In the second, 'r' follows 'w' within the first
    // pass and 'D' comes in the next. In the third the qelem runs ahead of the low queue, so the
    // message never has to wait.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Probe p;
        p.kick = c.kick;
        p.q = qelem_new(&p, set_ready);
        defer_low(&p, wait_ready, gensym("w"), {});
        if (c.low_helper) defer_low(&p, set_ready_msg, gensym("r"), {});
        if (c.qelem_first) qelem_set(p.q);
        host::run_pending();
        EXPECT_EQ(p.log, c.log);
        EXPECT_FALSE(host::pending());
        host::drop_queued(&p);
        qelem_free(p.q);
    }
}

TEST_F(Sched, DropQueuedRemovesAnObjectsWork) {
    host::run_on_scheduler([&] {
        defer(&a, note, gensym("x"), {});
        defer(&b, note, gensym("y"), {});
    });
    defer_low(&a, note, gensym("z"), {});
    defer_low(&b, note, gensym("w"), {});
    // Removes a's work from both queues, 'x' from the main one and 'z' from the low one, and
    // leaves b's items in their order.
    host::drop_queued(&a);
    EXPECT_EQ(host::run_pending(), 2);
    EXPECT_EQ(a.log, "");
    EXPECT_EQ(b.log, "yw");

    // Dropped by earlier work of the same pass, after the pass has taken it.
    b.other = &a;
    defer_low(&b, drop_other, gensym("x"), {});
    defer_low(&a, note, gensym("n"), {});
    // The count is of items actually run: the message dropped in mid-pass is not included.
    EXPECT_EQ(host::run_pending(), 1);
    EXPECT_EQ(a.log, "");
}

TEST_F(Sched, WorkQueueingOtherWorkForeverStillEnds) {
    a.other = &b;
    b.other = &a;
    defer_low(&a, ping, gensym("p"), {});
    // Each pass runs the one item the last one queued, until the bound.
    EXPECT_EQ(host::run_pending(), host::kMaxPumpPasses);
    EXPECT_EQ(a.log.size(), static_cast<size_t>(host::kMaxPumpPasses / 2));
    EXPECT_EQ(b.log.size(), a.log.size());
    EXPECT_TRUE(host::pending());  // the ping-pong goes on at the next call
    EXPECT_EQ(host::run_pending(), host::kMaxPumpPasses);
    EXPECT_EQ(a.log.size(), static_cast<size_t>(host::kMaxPumpPasses));
}

TEST_F(Sched, RunPendingPumpsOnlyOnTheMainThreadAndNeverNested) {
    // The nested call must leave the rest of the outer pass alone.
    static long nested;
    nested = -1;
    defer_low(&b, +[](Object*, Symbol*, Atoms) { nested = host::run_pending(); }, gensym("r"), {});
    defer_low(&a, note, gensym("n"), {});

    long elsewhere = -1;
    std::thread([&] { elsewhere = host::run_pending(); }).join();
    EXPECT_EQ(elsewhere, 0);
    host::run_on_scheduler([&] { elsewhere = host::run_pending(); });
    EXPECT_EQ(elsewhere, 0);
    // Still -1, so the calls from the other threads returned 0 without running the queued message.
    EXPECT_EQ(nested, -1);

    // The nested call returns 0 and takes nothing, so the outer pass still reaches the second
    // message and counts both.
    EXPECT_EQ(host::run_pending(), 2);
    EXPECT_EQ(nested, 0);
    EXPECT_EQ(a.log, "n");
}

TEST_F(Sched, ManyThreadsQueueAtOnce) {
    constexpr int kThreads = 8;
    constexpr int kEach = 300;
    struct Sink : Object {
        std::vector<std::vector<int64_t>> seen = std::vector<std::vector<int64_t>>(kThreads);
        long qruns = 0;
    } sink;
    // Captures nothing, so the unary plus at the call sites can turn it into a function pointer.
    // It needs no lock because queued work runs only on the main thread, whichever thread queued
    // it.
    auto collect = [](Object* o, Symbol*, Atoms args) {
        auto* s = static_cast<Sink*>(o);
        s->seen[atom_getlong(&args[0])].push_back(atom_getlong(&args[1]));
    };
    Qelem* q = qelem_new(
        &sink, +[](Object* o) { ++static_cast<Sink*>(o)->qruns; });

    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            for (int k = 0; k < kEach; ++k) {
                std::vector<Atom> args = longs({i, k});
                // Odd k goes to the main queue and even k to the low queue. Order is promised only
                // within a queue, which is why the check below separates the two parities before
                // testing that each is sorted.
                if (k % 2)
                    defer(&sink, +collect, gensym("c"), args);
                else
                    defer_low(&sink, +collect, gensym("c"), args);
                qelem_set(q);
            }
            ++done;
        });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Both conditions are needed: an empty queue means little while threads are still adding to
    // it, and once all are done there may be work left to run. The deadline turns lost progress
    // into a failed assertion and not an endless loop.
    while ((done < kThreads || host::pending()) && std::chrono::steady_clock::now() < deadline) {
        host::run_pending();
        std::this_thread::yield();
    }
    for (std::thread& t : threads) t.join();
    ASSERT_FALSE(host::pending());

    for (int i = 0; i < kThreads; ++i) {
        SCOPED_TRACE(i);
        const std::vector<int64_t>& seen = sink.seen[i];
        ASSERT_EQ(seen.size(), static_cast<size_t>(kEach));
        // Each queue keeps one thread's order.
        for (int parity = 0; parity < 2; ++parity) {
            std::vector<int64_t> one;
            std::copy_if(seen.begin(), seen.end(), std::back_inserter(one),
                         [&](int64_t k) { return k % 2 == parity; });
            EXPECT_TRUE(std::is_sorted(one.begin(), one.end()));
            EXPECT_EQ(one.size(), static_cast<size_t>(kEach / 2));
        }
    }
    // All threads set one shared qelem, and sets made while it is pending merge. The number of
    // runs depends on timing, anywhere from 1 to the 2400 sets made.
    EXPECT_GE(sink.qruns, 1);
    EXPECT_LE(sink.qruns, kThreads * kEach);
    qelem_free(q);
}

TEST(Mutex, TrylockTakesAFreeMutexAndRefusesAHeldOne) {
    struct Case {
        long flags;
        bool reentrant;
    } cases[] = {{SYSTHREAD_MUTEX_NORMAL, false}, {SYSTHREAD_MUTEX_RECURSIVE, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        Mutex* m = nullptr;
        ASSERT_EQ(systhread_mutex_new(&m, c.flags), ERR_NONE);
        // Tries from a fresh thread, because the owner of a recursive mutex could take it again
        // and prove nothing. A successful try is undone at once on the same thread, so the mutex
        // is left as it was found.
        auto try_elsewhere = [m] {
            Err r = ERR_NONE;
            std::thread([&] {
                r = systhread_mutex_trylock(m);
                if (r == ERR_NONE) systhread_mutex_unlock(m);
            }).join();
            return r;
        };
        EXPECT_EQ(systhread_mutex_trylock(m), ERR_NONE);
        EXPECT_NE(try_elsewhere(), ERR_NONE);
        Err again = systhread_mutex_trylock(m);
        EXPECT_EQ(again == ERR_NONE, c.reentrant);
        // A recursive mutex is now held twice and needs one unlock for each. This releases the
        // extra hold, and the unlock further down releases the first, after which another thread
        // can take it.
        if (again == ERR_NONE) {
            EXPECT_EQ(systhread_mutex_unlock(m), ERR_NONE);
        }
        // A normal mutex reports relocking instead of hanging.
        if (!c.reentrant) {
            EXPECT_EQ(systhread_mutex_lock(m), ERR_GENERIC);
        }
        EXPECT_EQ(systhread_mutex_unlock(m), ERR_NONE);
        EXPECT_EQ(try_elsewhere(), ERR_NONE);
        EXPECT_EQ(systhread_mutex_free(m), ERR_NONE);
    }
}

TEST(Mutex, LockExcludesOtherThreads) {
    Mutex* m = nullptr;
    ASSERT_EQ(systhread_mutex_new(&m, SYSTHREAD_MUTEX_NORMAL), ERR_NONE);
    long counter = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            for (int k = 0; k < 10000; ++k) {
                systhread_mutex_lock(m);
                // Splitting the increment around a yield invites other threads in between the read
                // and the write. Without mutual exclusion updates would be lost and the total
                // would fall short of 40000.
                long seen = counter;
                std::this_thread::yield();
                counter = seen + 1;
                systhread_mutex_unlock(m);
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(counter, 4 * 10000);
    systhread_mutex_free(m);
}

TEST(Mutex, RefusesBadArguments) {
    // Starts as a non-null pointer to no real mutex, so the null check below shows that a refused
    // creation clears the output.
    Mutex* m = reinterpret_cast<Mutex*>(&m);
    EXPECT_EQ(systhread_mutex_new(&m, 7), ERR_GENERIC);
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(systhread_mutex_new(nullptr, SYSTHREAD_MUTEX_NORMAL), ERR_INVALID_PTR);
    EXPECT_EQ(systhread_mutex_lock(nullptr), ERR_INVALID_PTR);
    EXPECT_EQ(systhread_mutex_trylock(nullptr), ERR_INVALID_PTR);
    EXPECT_EQ(systhread_mutex_unlock(nullptr), ERR_INVALID_PTR);
    EXPECT_EQ(systhread_mutex_free(nullptr), ERR_INVALID_PTR);

    ASSERT_EQ(systhread_mutex_new(&m, SYSTHREAD_MUTEX_NORMAL), ERR_NONE);
    EXPECT_EQ(systhread_mutex_unlock(m), ERR_GENERIC);  // not held
    systhread_mutex_lock(m);
    Err foreign = ERR_NONE;
    std::thread([&] { foreign = systhread_mutex_unlock(m); }).join();
    // Being refused from another thread must leave the mutex held by this one, which then releases
    // it before freeing it.
    EXPECT_EQ(foreign, ERR_GENERIC);
    systhread_mutex_unlock(m);
    systhread_mutex_free(m);
}

TEST(Sysmem, BlocksAreZeroedAndSizesChecked) {
    struct Case {
        long size;
        bool null;
    } cases[] = {{-1, true}, {0, false}, {100, false}};
    // A negative size gives null, while size 0 still gives a non-null block. The byte loop does
    // nothing for either, so the null pointer is never read.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        auto* p = static_cast<unsigned char*>(sysmem_newptr(c.size));
        EXPECT_EQ(p == nullptr, c.null);
        for (long i = 0; i < c.size; ++i) EXPECT_EQ(p[i], 0);
        sysmem_freeptr(p);
    }
}

}  // namespace
}  // namespace zolt
