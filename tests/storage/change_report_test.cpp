// The change report: a client's own change of value becomes its last value
// and goes out of the storage object per `outputmode`.
#include <string>
#include <vector>

#include "clients/items.h"
#include "storage/storage.h"
#include "tests/storage/fixture.h"

namespace vrex::test {
namespace {

using ChangeReport = HostFixture;

// Sets the value with no event context of its own, so it stands for a change made by the client
// itself.
void set_value(Object* o, std::vector<Atom> v) {
    object_setvalueof(o, v);
}

// As a storage object sets a client during a recall.
void set_as_storage(Object* o, std::vector<Atom> v) {
    // The context has to be open around the call, because it is what marks the change as the
    // storage object's own; without it, modes 5 and 6 would report the 6 in the table below.
    EventContext* c = eventcontext_begin(EVENTCONTEXT_STORAGE);
    object_setvalueof(o, v);
    eventcontext_end_checked(c);
}

using Lines = std::vector<std::string>;

// Modes 2, 4 and 6 drop a value equal to the last one, so the second 5 is missing from them. Modes
// 5 and 6 also leave out the 6 set inside a storage context. Mode 0 sends nothing, yet the
// record's last value still ends at 7.
TEST_F(ChangeReport, OutputmodeDecidesWhichChangesGoOut) {
    struct Case {
        int mode;
        Lines out;  // after 5, 5 again, 6 set as a storage object does, 7
    } cases[] = {
        {0, {}},
        {1, {"a 5", "a 5", "a 6", "a 7"}},
        {2, {"a 5", "a 6", "a 7"}},
        {3, {"a 5", "a 5", "a 6", "a 7"}},
        {4, {"a 5", "a 6", "a 7"}},
        {5, {"a 5", "a 5", "a 7"}},
        {6, {"a 5", "a 7"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        Box* s = make(top, "vrexstorage", {S("s"), S("@outputmode"), L(c.mode)}, "s");
        Object* a = obj(make(top, "vrex", {S("a")}, "a"));
        host::run_pending();
        // Start-up may already have produced output; clearing it leaves only the replies to the
        // four changes below.
        clear_captured();
        set_value(a, {L(5)});
        set_value(a, {L(5)});
        set_as_storage(a, {L(6)});
        set_value(a, {L(7)});
        EXPECT_EQ(replies_of(obj(s)), c.out);
        Item* r = record(s, "a");
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(atom_gettext(r->last_value), "7") << "the last value follows every change";
        // A fresh patcher for each row lets the names s and a be used again and leaves top valid
        // after the loop.
        host::patcher_free(top);
        top = host::patcher_new(gensym("top"));
    }
}

// The current slot no longer holds what the clients show once one is changed
// by hand: a vrex, or a member of an autovrex group.
TEST_F(ChangeReport, AClientChangedByHandAfterARecallMarksThePresetsEdited) {
    // The vrex a is a client in its own right, while the number box n becomes one through the
    // autovrex, so both ways of reporting a change are covered.
    for (const char* client : {"a", "n"}) {
        SCOPED_TRACE(client);
        Box* s = make(top, "vrexstorage", {S("s")}, "s");
        make(top, "vrex", {S("a")}, "a");
        make(top, "number", {}, "n");
        make(top, "autovrex", {S("g")}, "g");
        host::run_pending();
        Object* o = jbox_get_object(jpatcher_resolvebox(top, gensym(client)));
        set_value(o, {L(4)});
        // Storing and then recalling slot 1 gives a state where presets and clients agree, so the
        // first getedited must answer 0 and only the later change to 5 can turn it into 1.
        send(obj(s), "store", {L(1)});
        send(obj(s), "recall", {L(1)});
        clear_captured();
        send(obj(s), "getedited");
        set_value(o, {L(5)});
        send(obj(s), "getedited");
        EXPECT_EQ(replies_of(obj(s)), (Lines{"edited 0", "edited 1"}));
        host::patcher_free(top);
        top = host::patcher_new(gensym("top"));
    }
}

// The storage object is already running when the client is made, and its output is cleared, so the
// single line can only come from the client's registration with its initial value 3.
TEST_F(ChangeReport, AClientAddedAfterStartUpReportsItsValueWhenRegistered) {
    Box* s = make(top, "vrexstorage", {S("s"), S("@outputmode"), L(1)}, "s");
    host::run_pending();
    clear_captured();
    make(top, "vrex", {S("late"), S("@initial"), L(3)}, "late");
    host::run_pending();
    EXPECT_EQ(replies_of(obj(s)), Lines{"late 3"});
}

TEST_F(ChangeReport, ADictionaryValueGoesOutAsTheNameOfARegisteredDictionary) {
    Box* s = make(top, "vrexstorage", {S("s"), S("@outputmode"), L(1)}, "s");
    Object* d = obj(make(top, "dict", {S("shared_settings")}, "d"));
    make(top, "autovrex", {S("g")}, "g");
    host::run_pending();
    clear_captured();
    send(d, "clear");
    Lines out = replies_of(obj(s));
    // Asserted before out[0] is read, which would be out of range on an empty list.
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].rfind("d ", 0), 0u) << out[0];
    // The reply is "d " followed by a name, so dropping two characters leaves the name to look up.
    Object* found = object_findregistered(gensym("dictionary"), gensym(out[0].substr(2)));
    ASSERT_NE(found, nullptr);
    Item* r = record(s, "d");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(found, atom_getobj(&r->last_value[0])) << "the client's own copy, registered";
}

// A rename leaves two records: b, bound to the object, and a, still present but unbound.
TEST_F(ChangeReport, AClientRenamedByItsBoxIsFoundUnderItsNewName) {
    Box* s = make(top, "vrexstorage", {S("s")}, "s");
    Object* a = obj(make(top, "vrex", {S("a")}, "a"));
    host::run_pending();
    send(a, "name", {S("b")});
    host::run_pending();
    ASSERT_NE(record(s, "b"), nullptr);
    Item* r = record(s, "b");
    EXPECT_TRUE(item_bound(r));
    Item* old = record(s, "a");
    ASSERT_NE(old, nullptr);
    EXPECT_FALSE(item_bound(old)) << "the old name stays as a missing client";
}

TEST_F(ChangeReport, ChangesOnTheSchedulerThreadAreReportedInOrder) {
    Box* s = make(top, "vrexstorage", {S("s"), S("@outputmode"), L(1)}, "s");
    Object* a = obj(make(top, "vrex", {S("a")}, "a"));
    host::run_pending();
    clear_captured();
    // All hundred changes are made before the pending work runs, so the count shows that quick
    // changes are not merged into one report.
    host::run_on_scheduler([&] {
        for (int64_t v = 1; v <= 100; ++v) set_value(a, {L(v)});
    });
    host::run_pending();
    Lines out = replies_of(obj(s));
    ASSERT_EQ(out.size(), 100u);
    EXPECT_EQ(out.front(), "a 1");
    EXPECT_EQ(out.back(), "a 100");
}

}  // namespace
}  // namespace vrex::test
