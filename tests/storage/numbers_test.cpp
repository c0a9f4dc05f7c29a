// Numbers in messages: every message reads its slot numbers the one way, so a
// number beyond 32 bits (or a NaN standing for a slot) is refused whatever the
// message, and the other 32-bit settings clamp rather than wrap.
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "clients/items.h"
#include "slots/slot.h"
#include "storage/storage.h"
#include "tests/storage/fixture.h"

namespace vrex::test {
namespace {

using Lines = std::vector<std::string>;

constexpr int64_t kLargest = std::numeric_limits<int32_t>::max();

// The record's entries as "SLOT:VALUE", in the order of its store.
std::string entries_of(Item* r) {
    std::string out;
    if (r)
        for (const Slot& e : r->slots)
            out += std::to_string(e.number) + ":" + atom_gettext(slot_entry_atoms(&e)) + " ";
    return out;
}

// A storage object s with clients a and sub::b (sub a subpatcher).
class Numbers : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        s = make(top, "vrexstorage", {S("s")}, "s");
        a = obj(make(top, "vrex", {S("a")}, "a"));
        Patcher* sub = named_subpatcher(top, "sub");
        b = obj(make(sub, "vrex", {S("b")}, "b"));
        host::run_pending();
    }
    Storage* x() { return static_cast<Storage*>(obj(s)); }
    void set(Object* o, std::vector<Atom> v) { object_setvalueof(o, v); }
    // Stores a = slot and b = 10 * slot into the slot.
    void store(int64_t slot) {
        set(a, {L(slot)});
        set(b, {L(10 * slot)});
        send(obj(s), "store", {L(slot)});
    }
    Lines errors() { return console_of(obj(s), host::ConsoleLevel::Error); }
    // Everything a message may change: slots, names, entries, current slot.
    std::string state() {
        std::string out;
        for (auto [slot, flags] : x()->slot_maps.used_slots())
            out += std::to_string(slot) + "/" + std::to_string(flags) + " ";
        out += "| ";
        for (auto [slot, name] : x()->slot_maps.names())
            out += std::to_string(slot) + "=" + text_of(name) + " ";
        out += "| a " + entries_of(record(s, "a")) + "| b " + entries_of(record(s, "sub::b"));
        std::lock_guard<std::mutex> lk(x()->current_lock);
        out += "| current " + std::to_string(x()->current_a) + " " +
               std::to_string(x()->current_b) + ": " +
               atom_gettext(Atoms(x()->current_atoms, size_t(x()->current_count)));
        out += " | stored " + std::to_string(x()->last_stored) + " | edited " +
               std::to_string(x()->edited) + " | force " + std::to_string(x()->force_send);
        return out;
    }

    Box* s = nullptr;
    Object* a = nullptr;
    Object* b = nullptr;
};

TEST_F(Numbers, EveryMessageRefusesASlotNumberBeyond32Bits) {
    // Slots 1 to 3 named, 3 locked, a detached entry per client from the
    // former slot 4, slot 2 current, the force-send flag cleared by a recall.
    for (int64_t slot : {1, 2, 3, 4}) {
        store(slot);
        std::string name = "n";
        name += std::to_string(slot);
        send(obj(s), "slotname", {L(slot), S(name.c_str())});
    }
    send(obj(s), "remove", {L(4)});
    send(obj(s), "lock", {L(3), L(1)});
    send(obj(s), "recall", {L(2)});
    send(obj(s), "changemode", {L(0)});  // sets the force-send flag, which a recall clears
    const std::string before = state();
    ASSERT_EQ(before,
              "1/1 2/1 3/17 | 1=n1 2=n2 3=n3 | a -1:4 1:1 2:2 3:3 | b -1:40 1:10 2:20 3:30 "
              "| current 2 -1: 2 | stored 4 | edited 0 | force 1");
    struct Case {
        const char* selector;
        std::vector<Atom> args;
    } cases[] = {
        {"store", {L(4294967298)}},
        {"store", {S("a"), L(4294967298)}},
        {"store", {F(1e10)}},
        {"recall", {L(4294967297)}},   // was slot 1
        {"recall", {L(-4294967294)}},  // was slot 2
        {"recall", {F(1e10)}},
        {"recall", {F(-1e10)}},
        {"recall", {F(NAN)}},
        {"recall", {F(2147483647.5)}},  // its slot B, 2147483648, is beyond
        {"recall", {L(1), L(4294967299), F(0.5)}},
        {"recall", {L(1), L(4294967299)}},  // a plain recall of 1, but B is beyond
        {"recall", {S("a"), L(4294967297)}},
        {"fade", {L(4294967297)}},
        {"int", {L(4294967297)}},
        {"float", {F(1e10)}},
        {"recallmulti", {L(1), L(4294967298)}},
        {"recallmulti", {L(1), F(NAN)}},
        {"recallmulti", {F(-1e10)}},
        {"copy", {L(4294967298), L(4)}},  // was a copy of slot 2
        {"copy", {L(1), L(4294967298)}},  // overwrote slot 2
        {"copy", {S("s"), L(4294967298), L(4)}},
        {"copy", {S("s"), L(1), L(4294967298)}},
        {"lock", {L(4294967298), L(1)}},
        {"lock", {F(1e10), L(1)}},
        {"slotname", {L(4294967298), S("far")}},
        {"getslotname", {L(4294967298)}},
        {"getstoredvalue", {S("a"), L(4294967298)}},
        {"setstoredvalue", {S("a"), L(4294967298), L(77)}},
        {"delete", {L(4294967298)}},
        {"delete", {L(-4294967297)}},
        {"insert", {L(4294967298)}},
        {"remove", {L(std::numeric_limits<int64_t>::max())}},
        {"remove", {F(INFINITY)}},
    };
    Probe* heard = listen(obj(s));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selector + std::string(" ") + atom_gettext(c.args));
        clear_captured();
        heard->heard.clear();
        send(obj(s), c.selector, c.args);
        host::run_pending();
        EXPECT_EQ(errors(), Lines{"invalid slot number"});
        EXPECT_EQ(all_replies(), Lines{}) << "no reply, no client set";
        EXPECT_EQ(heard->heard, Lines{});
        EXPECT_EQ(state(), before);
    }
}

// The numbers around the ends of the range mean what they always meant.
TEST_F(Numbers, TheEndsOfTheRangeAreSlotsLikeAnyOther) {
    store(1);
    store(kLargest);
    send(obj(s), "slotname", {L(kLargest), S("top")});
    clear_captured();
    send(obj(s), "recall", {L(kLargest)});
    send(obj(s), "getstoredvalue", {S("a"), L(kLargest)});
    send(obj(s), "getslotname", {L(kLargest)});
    EXPECT_EQ(all_replies(),
              (Lines{"a: int 2147483647", "sub::b: int 21474836470", "s: recall 2147483647",
                     "s: a 2147483647", "s: slotname 2147483647 top"}));
    struct Case {
        std::vector<Atom> recall;
        const char* current;
    } cases[] = {
        {{F(2147483646.5)}, "2147483646 2147483647: 2147483646 2147483647 0.5"},
        {{F(2147483647.0)}, "2147483647 -1: 2147483647"},
        // The whole part of a negative float is its slot A, toward zero.
        {{F(-2147483648.5)}, "-2147483648 -2147483647: -2147483648 -2147483647 -0.5"},
        {{F(2.5)}, "2 3: 2 3 0.5"},
        {{L(1), L(2), F(NAN)}, "1 2: 1 2 nan"},  // a NaN position interpolates
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(atom_gettext(c.recall));
        clear_captured();
        send(obj(s), "recall", c.recall);
        EXPECT_EQ(errors(), Lines{});
        std::lock_guard<std::mutex> lk(x()->current_lock);
        EXPECT_EQ(std::to_string(x()->current_a) + " " + std::to_string(x()->current_b) + ": " +
                      atom_gettext(Atoms(x()->current_atoms, size_t(x()->current_count))),
                  c.current);
    }
    // A float of the largest slot and a mix naming it.
    clear_captured();
    send(obj(s), "recallmulti", {L(1), L(kLargest)});
    EXPECT_EQ(replies_of(a), Lines{"float 1073741824."});
}

TEST_F(Numbers, RemoveAndInsertAtTheLargestSlotNumber) {
    store(1);
    store(3);
    store(kLargest);
    send(obj(s), "slotname", {L(1), S("loud")});
    send(obj(s), "slotname", {L(kLargest), S("top")});
    // Below the largest slot: it moves down, its name with it.
    send(obj(s), "remove", {L(2)});
    EXPECT_EQ(state(),
              "1/1 2/1 2147483646/1 | 1=loud 2147483646=top | a 1:1 2:3 2147483646:2147483647 "
              "| b 1:10 2:30 2147483646:21474836470 | current 2147483646 -1: 2147483646 "
              "| stored 2147483647 | edited 0 | force 1");
    store(kLargest);
    // The largest slot itself: removed, detached, nothing above it to move.
    send(obj(s), "remove", {L(kLargest)});
    EXPECT_EQ(entries_of(record(s, "a")), "-1:2147483647 1:1 2:3 2147483646:2147483647 ");
    EXPECT_EQ(errors(), Lines{});

    // "insert" needs a number above the largest slot to move it to.
    store(kLargest);
    const std::string before = state();
    for (int64_t at : {int64_t{1}, kLargest}) {
        SCOPED_TRACE(at);
        clear_captured();
        send(obj(s), "insert", {L(at)});
        EXPECT_EQ(errors(), Lines{"cannot insert slot: slot 2147483647 is in use"});
        EXPECT_EQ(state(), before);
    }
}

TEST_F(Numbers, PrioritiesBeyond32BitsClampToTheNearestEnd) {
    send(obj(s), "priority", {S("a"), L(std::numeric_limits<int64_t>::max())});
    send(obj(s), "priority", {S("sub::b"), L(std::numeric_limits<int64_t>::min())});
    Box* c = make(top, "vrex", {S("c"), S("@default_priority"), L(4294967296)}, "c");
    host::run_pending();
    store(1);
    set(obj(c), {L(5)});
    send(obj(s), "store", {L(1)});
    clear_captured();
    for (const char* name : {"a", "sub::b", "c"}) send(obj(s), "getpriority", {S(name)});
    EXPECT_EQ(replies_of(obj(s)), (Lines{"priority a 2147483647", "priority sub::b -2147483648",
                                         "priority c 2147483647"}));
    // Each level in priority order: b's level is below a and c.
    clear_captured();
    send(obj(s), "priority", {S("sub"), L(std::numeric_limits<int64_t>::max())});
    send(obj(s), "priority", {S("c"), L(-4294967296)});
    send(obj(s), "recall", {L(1)});
    EXPECT_EQ(all_replies(), (Lines{"c: int 5", "a: int 1", "sub::b: int 10", "s: recall 1"}));
}

}  // namespace
}  // namespace vrex::test
