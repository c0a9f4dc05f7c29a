// The storage object used from two threads at once: recalls on the scheduler
// thread while the main thread edits the clients, the slots and the patch.
// Most faults here show as reports of the address or thread sanitizer, which
// end the run; the checks after the threads have stopped catch the rest.
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "clients/items.h"
#include "fuzz/slot_store_checks.h"
#include "storage/storage.h"
#include "tests/storage/fixture.h"
#include "tests/storage/scheduler_loop.h"

namespace vrex::test {
namespace {

class Threads : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        s = make(top, "vrexstorage", {S("s")}, "s");
        clients = vrexes(top, 6);
        host::run_pending();
        host::set_output_sink([](Object*, long, Symbol*, Atoms) {});
        for (int64_t slot : {1, 2}) {
            for (Object* c : clients) object_setvalueof(c, std::vector<Atom>{L(slot * 10)});
            send(obj(s), "store", {L(slot)});
        }
    }
    Storage* x() { return storage(s); }
    Linklist* top_records() {
        return static_cast<Item*>(linklist_getindex(x()->client_list, 0))->children;
    }
    // Sends from the scheduler thread (the call runs there and returns).
    void sched(const char* selector, std::vector<Atom> args = {}) {
        host::run_on_scheduler([&] { send(obj(s), selector, args); });
    }
    Box* s = nullptr;
    std::vector<Object*> clients;
};

void recall_both_ways(Object* s) {
    typedmess(s, gensym("recall"), std::vector<Atom>{L(1)});
    typedmess(s, gensym("recall"), std::vector<Atom>{L(1), L(2), F(0.5)});
}

// A client whose box the main thread frees, and whose record "purge" then
// deletes, is never reached by a recall under way on the scheduler thread.
TEST_F(Threads, ClientsFreedAndPurgedWhileTheSchedulerRecalls) {
    SchedulerLoop recalls([this] { recall_both_ways(obj(s)); });
    for (int round = 0; round < 200; ++round) {
        Box* b = make(top, "vrex", {S("gone")}, "gone");
        host::run_pending();
        send(obj(s), "store", {L(1 + round % 2)});
        recalls.await(1);
        host::box_free(b);
        send(obj(s), "purge");
        host::run_pending();
    }
    EXPECT_GT(recalls.stop(), 0);
    host::run_pending();
    EXPECT_EQ(record(s, "gone"), nullptr);
    EXPECT_EQ(linklist_getsize(top_records()), static_cast<long>(clients.size()));
}

// Binding, rebinding, the client settings and the object's attributes change
// fields that a recall on the scheduler thread (and the change reports of the
// clients it sets) read at the same time.
TEST_F(Threads, ClientsRebindAndSettingsChangeWhileTheSchedulerRecalls) {
    SchedulerLoop recalls([this] { recall_both_ways(obj(s)); });
    Box* renamed = object_get_box(clients[0]);
    for (int round = 0; round < 100; ++round) {
        std::string name = round % 2 ? "v0" : "moved";
        jbox_set_varname(renamed, gensym(name.c_str()));
        Box* late = make(top, "vrex", {S("late")}, "late");
        host::run_pending();
        send(obj(s), "priority", {S("v1"), L(round % 7)});
        send(obj(s), "active", {S("v2"), L(round % 2)});
        send(obj(s), "interp", {S("v3"), S(round % 2 ? "thresh" : "lin"), F(0.5)});
        send(obj(s), "outputmode", {L(round % 3)});
        send(obj(s), "changemode", {L(round % 2)});
        send(obj(s), "dirty", {L(round % 2)});
        recalls.await(1);
        host::box_free(late);
        send(obj(s), "purge");
        host::run_pending();
    }
    EXPECT_GT(recalls.stop(), 0);
    host::run_pending();
    ASSERT_NE(record(s, "v1"), nullptr);
    EXPECT_EQ(record(s, "v1")->priority, 99 % 7);
    EXPECT_EQ(record(s, "late"), nullptr);
}

// Holds a client's data lock on a thread of its own, as a recall or store
// there would, until released; if nobody releases it in time it lets go by
// itself and says so.
class HeldDataLock {
public:
    explicit HeldDataLock(Item* r)
        : thread_([this, r] {
              r->data_lock.lock();
              held_ = true;
              for (int waited = 0; !release_ && waited < 10000; ++waited)
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              timed_out_ = !release_;
              r->data_lock.unlock();
          }) {
        while (!held_) std::this_thread::yield();
    }
    // Lets go; whether the hold had to end by itself (someone waited for the lock).
    bool release() {
        release_ = true;
        thread_.join();
        return timed_out_;
    }

private:
    std::atomic<bool> held_{false}, release_{false};
    bool timed_out_ = false;
    std::thread thread_;
};

std::string value_of(Object* o) {
    std::vector<Atom> v;
    object_getvalueof(o, v);
    return atom_gettext(v);
}

// A client whose data lock another thread holds is skipped, and only that
// one, by every operation that visits all clients, and none of them waits.
TEST_F(Threads, ABusyClientIsSkippedWithoutWaiting) {
    struct Case {
        const char* what;
        std::vector<Atom> message;
        const char* others;  // what the other clients hold afterwards
    };
    const std::vector<Case> cases = {
        {"recall", {S("recall"), L(2)}, "20"},
        {"interpolated recall", {S("recall"), L(1), L(2), F(0.25)}, "12.5"},
        {"recallmulti", {S("recallmulti"), L(1), L(2)}, "15."},
    };
    Object* busy = clients[2];
    for (const Case& c : cases) {
        for (Object* o : clients) object_setvalueof(o, std::vector<Atom>{L(7)});
        HeldDataLock hold(record(s, "v2"));
        typedmess(obj(s), atom_getsym(&c.message[0]), Atoms(c.message).subspan(1));
        EXPECT_FALSE(hold.release()) << c.what << " waited for the busy client";
        for (Object* o : clients) EXPECT_EQ(value_of(o), o == busy ? "7" : c.others) << c.what;
    }

    for (Object* o : clients) object_setvalueof(o, std::vector<Atom>{L(30)});
    HeldDataLock hold(record(s, "v2"));
    send(obj(s), "store", {L(3)});
    EXPECT_FALSE(hold.release()) << "store waited for the busy client";
    send(obj(s), "recall", {L(1)});
    send(obj(s), "recall", {L(3)});
    for (Object* o : clients)
        EXPECT_EQ(value_of(o), o == busy ? "10" : "30") << "the busy client has no slot 3";
}

// Stores and slot queries on the scheduler thread while the main thread
// stores, names, locks, inserts, removes and deletes slots: both threads
// change and read the slot maps at once, and the slot store stays whole.
TEST_F(Threads, SlotMapsChangeOnBothThreadsAtOnce) {
    long round = 0;
    SchedulerLoop scheduler([this, &round] {
        typedmess(obj(s), gensym("store"), std::vector<Atom>{L(10 + round % 5)});
        typedmess(obj(s), gensym("getslotlist"), {});
        typedmess(obj(s), gensym("getslotnamelist"), {});
        typedmess(obj(s), gensym("slotname"), std::vector<Atom>{L(10 + round % 3), S("sched")});
        typedmess(obj(s), gensym("getlockedslots"), {});
        ++round;
    });
    // Under way before the main thread starts, however fast that is done; on
    // a loaded machine the main thread goes on until both have run a while.
    scheduler.await(1);
    for (int64_t i = 0; i < 300 || (scheduler.rounds() < 20 && i < 100000); ++i) {
        send(obj(s), "store", {L(3 + i % 4)});
        send(obj(s), "slotname", {L(1 + i % 6), S("main")});
        send(obj(s), "lock", {L(1 + i % 3), L(i % 2)});
        send(obj(s), i % 2 ? "insert" : "remove", {L(2 + i % 5)});
        send(obj(s), "delete", {L(4 + i % 7)});
        host::run_pending();
    }
    EXPECT_GT(scheduler.stop(), 0);
    host::run_pending();
    fuzz::check_slot_store(x());
}

// Sent from the scheduler thread, a message that is safe there acts at once;
// one that only the main thread may carry out waits there for the queues.
TEST_F(Threads, MessagesFromTheSchedulerRunThereOrOnTheMainThread) {
    auto used = [this] {
        std::string out;
        for (auto [slot, flags] : x()->slot_maps.used_slots())
            out += std::to_string(slot) + ":" + std::to_string(flags) + " ";
        Symbol* name = x()->slot_maps.name(1);
        return out + (name ? name->s_name : "");
    };
    auto v0 = [this] {
        Item* r = record(s, "v0");
        return std::to_string(r->priority) + " " + std::to_string(r->active) + " " +
               std::to_string(r->interp_mode) + " " + text_of(r->alias);
    };
    struct Case {
        const char* selector;
        std::vector<Atom> args;
        std::function<std::string()> state;
        bool carried;
    };
    const std::vector<Case> cases = {
        {"store", {L(7)}, used, false},
        {"slotname", {L(1), S("first")}, used, false},
        {"lock", {L(1), L(1)}, used, false},
        {"lock", {L(1), L(0)}, used, false},
        {"insert", {L(1)}, used, true},
        {"remove", {L(1)}, used, true},
        {"copy", {L(1), L(5)}, used, true},
        {"delete", {L(5)}, used, true},
        {"renumber", {}, used, true},
        {"clear", {}, used, true},
        {"priority", {S("v0"), L(3)}, v0, true},
        {"active", {S("v0"), L(0)}, v0, true},
        {"interp", {S("v0"), S("thresh")}, v0, true},
        {"alias", {S("v0"), S("first")}, v0, true},
    };
    for (const Case& c : cases) {
        std::string before = c.state();
        sched(c.selector, c.args);
        std::string meanwhile = c.state();
        host::run_pending();
        std::string after = c.state();
        EXPECT_NE(after, before) << c.selector << " did nothing";
        if (c.carried)
            EXPECT_EQ(meanwhile, before) << c.selector << " ran on the scheduler thread";
        else
            EXPECT_EQ(meanwhile, after) << c.selector << " waited for the main thread";
    }
}

}  // namespace
}  // namespace vrex::test
