// The windows while the scheduler thread recalls, stores and sets clients:
// what it asks of them is carried out on the main thread, which meanwhile
// edits in them and draws them.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/storage/windows_support.h"

namespace vrex::test {
namespace {

using Lines = std::vector<std::string>;

// Both windows are looked up once, in SetUp, and kept as plain pointers. They hold only while the
// windows stay open, so a test that closes one has to fetch it again.
class WindowThreads : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        s = make(top, "vrexstorage", {S("s")}, "s");
        clients = vrexes(top, 6);
        host::run_pending();
        host::set_output_sink([](Object*, long, Symbol*, Atoms) {});
        // All six clients hold the slot's own number when it is stored: 1 in slot 1 and 3 in slot
        // 3. The windows open afterwards, with these two slots as their first slot columns.
        for (int64_t slot : {1, 3}) {
            for (Object* c : clients) object_setvalueof(c, std::vector<Atom>{L(slot)});
            send(obj(s), "store", {L(slot)});
        }
        send(obj(s), "clientwindow");
        send(obj(s), "storagewindow");
        cw = client_window(s);
        sw = storage_window(s);
    }
    void on_scheduler(const char* selector, std::vector<Atom> args) {
        host::run_on_scheduler([&] { typedmess(obj(s), gensym(selector), args); });
    }
    Box* s = nullptr;
    std::vector<Object*> clients;
    Window* cw = nullptr;
    Window* sw = nullptr;
};

// The main thread keeps editing, drawing and running pending work until the scheduler thread has
// made its last request. No value is checked in between, since the interleaving differs from run
// to run; only the end state is fixed.
TEST_F(WindowThreads, RequestsOfTheSchedulerThreadMeetEditsOnTheMainThread) {
    JDataview* cdv = list_of(cw)->dv;
    JDataview* sdv = list_of(sw)->dv;
    std::atomic<bool> done{false};
    std::thread scheduler([&] {
        host::run_on_scheduler([&] {
            for (int round = 0; round < 2000; ++round) {
                typedmess(obj(s), gensym("recall"), std::vector<Atom>{L(1), L(3), F(0.5)});
                object_setvalueof(clients[round % 6], std::vector<Atom>{L(round)});
                typedmess(obj(s), gensym("recall"), std::vector<Atom>{L(round % 2 ? 1 : 3)});
                // Rounds 0, 100 and so on up to 1900 store slot 5, so a slot the windows did not
                // open with is stored while they are being drawn.
                if (round % 100 == 0) typedmess(obj(s), gensym("store"), std::vector<Atom>{L(5)});
            }
            // The end state must not depend on the main thread's edits, so it is requested last: a
            // recall at 0.25 for the highlight, then client i set to i, which replaces what that
            // recall gave.
            typedmess(obj(s), gensym("recall"), std::vector<Atom>{L(1), L(3), F(0.25)});
            for (size_t i = 0; i < clients.size(); ++i)
                object_setvalueof(clients[i], std::vector<Atom>{L(static_cast<int64_t>(i))});
        });
        done = true;
    });
    Atom half = F(0.5), seven = L(7);
    for (long round = 0; !done; ++round) {
        long row = round % 6;
        host::dataview_choose(cdv, row, gensym("interp"), round % 6);
        host::dataview_edit(cdv, row, gensym("interp_arg"), Atoms(&half, 1));
        host::dataview_edit(sdv, row, gensym("1"), Atoms(&seven, 1));
        host::dataview_tick(cdv, row, gensym("active"));
        host::dataview_draw(cdv);
        host::dataview_draw(sdv);
        host::run_pending();
    }
    // The loop can end with requests still queued, because done is set as soon as they are made.
    // Joining first and running the pending work after it makes sure that none is left when the
    // checks begin.
    scheduler.join();
    host::run_pending();

    // The last requests won: the highlight is the last recall's, the Data
    // cells show the clients' last values.
    auto* l = static_cast<StorageList*>(list_of(sw));
    EXPECT_EQ(l->slot_a, 1);
    EXPECT_EQ(l->slot_b, 3);
    EXPECT_EQ(l->position, 0.25);
    EXPECT_EQ(column_texts(cw, "data"), (Lines{"0", "1", "2", "3", "4", "5"}));
}

TEST_F(WindowThreads, SlotColumnsAskedForOnTheSchedulerThreadFollowOnTheMainThread) {
    on_scheduler("store", {L(5)});
    on_scheduler("slotname", {L(5), S("coda")});
    on_scheduler("lock", {L(3), L(1)});
    // The labels still show the state from SetUp, although slot 5 is already stored and named and
    // slot 3 locked. After the pending work a locked slot stands in brackets and a named one shows
    // its name after the number.
    EXPECT_EQ(labels(sw), (Lines{"", "Name", "1", "3"})) << "not changed on the scheduler thread";
    host::run_pending();
    EXPECT_EQ(labels(sw), (Lines{"", "Name", "1", "[3]", "5: coda"}));
    on_scheduler("delete", {L(1)});
    on_scheduler("recall", {L(5)});
    host::run_pending();
    EXPECT_EQ(labels(sw), (Lines{"", "Name", "[3]", "5: coda"}));
    EXPECT_TRUE(cell_of(sw, "v0", "5").coloured);
}

}  // namespace
}  // namespace vrex::test
