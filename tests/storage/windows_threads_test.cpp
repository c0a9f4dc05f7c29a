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

TEST_F(HostFixture, WindowRequestsOfTheSchedulerThreadMeetEditsOnTheMainThread) {
    Box* s = make(top, "vrexstorage", {S("s")}, "s");
    std::vector<Object*> clients = vrexes(top, 6);
    host::run_pending();
    host::set_output_sink([](Object*, long, Symbol*, Atoms) {});
    for (int64_t slot : {1, 3}) {
        for (Object* c : clients) object_setvalueof(c, std::vector<Atom>{L(slot)});
        send(obj(s), "store", {L(slot)});
    }
    send(obj(s), "clientwindow");
    send(obj(s), "storagewindow");
    Window* cw = client_window(s);
    Window* sw = storage_window(s);
    JDataview* cdv = list_of(cw)->dv;
    JDataview* sdv = list_of(sw)->dv;

    std::atomic<bool> done{false};
    std::thread scheduler([&] {
        host::run_on_scheduler([&] {
            for (int round = 0; round < 2000; ++round) {
                typedmess(obj(s), gensym("recall"), std::vector<Atom>{L(1), L(3), F(0.5)});
                typedmess(obj(s), gensym("store"), std::vector<Atom>{L(5 + round % 3)});
                typedmess(obj(s), gensym("slotname"), std::vector<Atom>{L(5), S("x")});
                object_setvalueof(clients[round % 6], std::vector<Atom>{L(round)});
                typedmess(obj(s), gensym("recall"), std::vector<Atom>{L(round % 2 ? 1 : 3)});
            }
            typedmess(obj(s), gensym("recall"), std::vector<Atom>{L(1), L(3), F(0.25)});
        });
        done = true;
    });
    Atom half = F(0.5), seven = L(7);
    for (long round = 0; !done; ++round) {
        long row = round % 6;
        host::dataview_choose(cdv, row, gensym("interp"), round % 6);
        host::dataview_edit(cdv, row, gensym("interp_arg"), Atoms(&half, 1));
        host::dataview_edit(sdv, row, gensym("1"), Atoms(&seven, 1));
        host::dataview_draw(cdv);
        host::dataview_draw(sdv);
        host::run_pending();
    }
    scheduler.join();
    host::run_pending();

    // The last requests won: the highlight is the last recall's, the slot
    // columns are the used slots, the Data cells the clients' last values.
    auto* l = static_cast<StorageList*>(list_of(sw));
    EXPECT_EQ(l->slot_a, 1);
    EXPECT_EQ(l->slot_b, 3);
    EXPECT_EQ(l->position, 0.25);
    EXPECT_EQ(labels(sw), (std::vector<std::string>{"", "Name", "1", "3", "5: x", "6", "7"}));
    std::vector<std::string> data = column_texts(cw, "data");
    for (size_t i = 0; i < clients.size(); ++i) {
        std::vector<Atom> v;
        object_getvalueof(clients[i], v);
        EXPECT_EQ(data[i], atom_gettext(v)) << "v" << i;
    }
}

}  // namespace
}  // namespace vrex::test
