// Slot editing: "insert", "remove", "renumber", "delete", "clear", "copy",
// "fillempty" and "purge" change the used-slot map, the slot names and every
// client's slot entries together.
#include <algorithm>
#include <atomic>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "clients/items.h"
#include "slots/slot.h"
#include "storage/storage.h"
#include "tests/storage/fixture.h"

namespace vrex::test {
namespace {

using Lines = std::vector<std::string>;
using Used = std::map<int64_t, int>;  // slot -> flags byte
using Names = std::map<int64_t, std::string>;

// Flags are compared as whole bytes, so a set bit beyond these fails a test too. A locked slot
// that is used carries both bits, 1 + 16 = 17.
constexpr int kUsed = 1;
constexpr int kLocked = 1 | 16;

// The record of `name` in the storage object's name table, or null.
Item* record_of(Storage* x, const char* name) {
    Object* r = nullptr;
    hashtab_lookup(x->name_table, gensym(name), &r);
    return static_cast<Item*>(r);
}

// The record's entries as "SLOT:VALUE", in the order of its store.
Lines entries_of(Item* r) {
    // A null record gives an empty list, the same as a record without entries. A test that must
    // tell the two apart checks record_of itself.
    Lines out;
    if (r)
        for (const Slot& e : r->slots)
            out.push_back(std::to_string(e.number) + ":" + atom_gettext(slot_entry_atoms(&e)));
    return out;
}

// The record's store in its order, and the same below it: the detached
// entries first, then the rest by slot number (a lookup searches it so, and
// finds the last entry of a number: the newest).
void expect_ordered(Item* r) {
    SCOPED_TRACE(text_of(r->full_name));
    // -1, the number of a detached entry, is the lowest one accepted. Equal neighbours pass, since
    // a client may hold two entries for one slot: -1, 2, 2, 3 is in order, and 3, 2 is not.
    int32_t previous = -1;
    for (const Slot& e : r->slots) {
        EXPECT_GE(e.number, -1);
        EXPECT_GE(e.number, previous) << "out of order";
        previous = e.number;
    }
    // Only a patcher level has children, so the walk ends at the clients. The level's own entries
    // were checked above, because a level can hold slot entries as well (fillempty gives it some).
    for (long i = 0, n = r->children ? linklist_getsize(r->children) : 0; i < n; ++i)
        expect_ordered(static_cast<Item*>(linklist_getindex(r->children, i)));
}

// After an edit: the two slot maps hold what the edit promised, and every
// client's store is in order.
void expect_slots(Storage* x, const Used& used, const Names& names) {
    // Both maps are copied whole and compared for equality, so a slot or name left over fails just
    // as a missing one does. Names on unused slots count too and must be listed by the caller.
    Used used_now;
    for (auto [slot, flags] : x->slot_maps.used_slots()) used_now[slot] = flags;
    EXPECT_EQ(used_now, used);
    Names names_now;
    for (auto [slot, name] : x->slot_maps.names()) names_now[slot] = text_of(name);
    EXPECT_EQ(names_now, names);
    for (long i = 0, n = x->client_list ? linklist_getsize(x->client_list) : 0; i < n; ++i)
        expect_ordered(static_cast<Item*>(linklist_getindex(x->client_list, i)));
}

// The current slot as "A B: ATOMS".
std::string current_of(Storage* x) {
    // The lock is held over the whole read, so that the two slot numbers and the atoms belong to
    // the same current slot. A single slot n reads "n -1: n", a mix of 1 and 3 reads "1 3: 1 3
    // 0.25", and no current slot reads "-1 -1: -1".
    std::lock_guard<std::mutex> lk(x->current_lock);
    return std::to_string(x->current_a) + " " + std::to_string(x->current_b) + ": " +
           atom_gettext(Atoms(x->current_atoms, static_cast<size_t>(x->current_count)));
}

// A storage object s with clients a and sub::b (sub a subpatcher).
class Edit : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        s = make(top, "vrexstorage", {S("s")}, "s");
        a = obj(make(top, "vrex", {S("a")}, "a"));
        sub = named_subpatcher(top, "sub");
        b = obj(make(sub, "vrex", {S("b")}, "b"));
        // The clients get their records in pending work. Without this call a test would send its
        // first store to an object that has no clients yet.
        host::run_pending();
    }
    Storage* x() { return static_cast<Storage*>(obj(s)); }
    void set(Object* o, std::vector<Atom> v) { object_setvalueof(o, v); }
    // Stores a = slot and b = 10 * slot into each slot.
    void store(std::initializer_list<int64_t> slots) {
        // The value tells which slot an entry came from after it has been moved: once slot 2 is
        // removed, "2:3" in a is the former slot 3. The last slot in the list ends up as the
        // current slot, and its values stay in a and b.
        for (int64_t slot : slots) {
            set(a, {L(slot)});
            set(b, {L(10 * slot)});
            send(obj(s), "store", {L(slot)});
        }
    }
    Lines entries(const char* name) { return entries_of(record_of(x(), name)); }
    Lines errors() { return console_of(obj(s), host::ConsoleLevel::Error); }
    Lines replies() { return replies_of(obj(s)); }
    // Listens to s from here on, with nothing captured so far.
    Probe* listen_fresh() {
        clear_captured();
        return listen(obj(s));
    }

    Box* s = nullptr;
    Patcher* sub = nullptr;
    Object* a = nullptr;
    Object* b = nullptr;
};

TEST_F(Edit, InsertShiftsSlotsUpWithNamesAndLocksAndStoresIntoTheGap) {
    store({1, 2, 3});
    send(obj(s), "slotname", {L(2), S("two")});
    send(obj(s), "slotname", {L(3), S("three")});
    // Slot 5 has a name but is never stored. Its name must shift to 6 with the others, although no
    // used slot moves along with it.
    send(obj(s), "slotname", {L(5), S("unused")});
    send(obj(s), "lock", {L(3), L(1)});
    // The recall comes before the two new values because it sets a and b itself. It also moves the
    // current slot away from 3, so that the check for slot 2 below shows what insert did.
    send(obj(s), "recall", {L(1)});
    set(a, {L(9)});
    set(b, {L(90)});
    Probe* heard = listen_fresh();
    send(obj(s), "insert", {L(2)});
    expect_slots(x(), {{1, kUsed}, {2, kUsed}, {3, kUsed}, {4, kLocked}},
                 {{3, "two"}, {4, "three"}, {6, "unused"}});
    // The old slots 2 and 3 became 3 and 4 with their values 2 and 3, and the freed number 2 took
    // the values a and b had when insert was sent, 9 and 90. Slot 1 lies below the gap and stays.
    EXPECT_EQ(entries("a"), (Lines{"1:1", "2:9", "3:2", "4:3"}));
    EXPECT_EQ(entries("sub::b"), (Lines{"1:10", "2:90", "3:20", "4:30"}));
    EXPECT_EQ(current_of(x()), "2 -1: 2");
    EXPECT_EQ(x()->last_stored, 2);
    // The store's notifications, then insert's own.
    EXPECT_EQ(heard->heard, (Lines{"slot_modified", "modified", "slot_modified", "modified"}));
    EXPECT_TRUE(replies().empty());
    EXPECT_TRUE(errors().empty());
}

TEST_F(Edit, InsertOnAnEmptyObjectDoesNothingAndPastTheEndStores) {
    Probe* heard = listen_fresh();
    // With no used slot there is nothing to shift, and insert does not store either, not even for
    // the valid number 1.
    for (int64_t slot : {1, 0, -3}) send(obj(s), "insert", {L(slot)});
    expect_slots(x(), {}, {});
    EXPECT_TRUE(heard->heard.empty());

    store({1, 2, 3});
    set(a, {L(7)});
    heard->heard.clear();
    // 7 lies above the largest used slot, 3, so no slot moves and only the store remains. The
    // numbers 4 to 6 stay unused.
    send(obj(s), "insert", {L(7)});
    expect_slots(x(), {{1, kUsed}, {2, kUsed}, {3, kUsed}, {7, kUsed}}, {});
    EXPECT_EQ(entries("a"), (Lines{"1:1", "2:2", "3:3", "7:7"}));
    EXPECT_EQ(current_of(x()), "7 -1: 7");
    EXPECT_EQ(heard->heard, (Lines{"slot_modified", "modified", "slot_modified", "modified"}));
}

TEST_F(Edit, RemoveShiftsSlotsDownAndDetachesTheRemovedEntries) {
    store({1, 2, 3, 5});
    send(obj(s), "slotname", {L(2), S("two")});
    send(obj(s), "slotname", {L(3), S("three")});
    send(obj(s), "slotname", {L(5), S("five")});
    send(obj(s), "lock", {L(5), L(1)});
    Probe* heard = listen_fresh();
    send(obj(s), "remove", {L(2)});
    // Slots 3 and 5 moved down by one to 2 and 4, and the unused number between them moved along,
    // from 4 to 3. The name "two" went with its slot, while the lock of 5 followed to 4.
    expect_slots(x(), {{1, kUsed}, {2, kUsed}, {4, kLocked}}, {{2, "three"}, {4, "five"}});
    EXPECT_EQ(entries("a"), (Lines{"-1:2", "1:1", "2:3", "4:5"}));
    EXPECT_EQ(entries("sub::b"), (Lines{"-1:20", "1:10", "2:30", "4:50"}));
    // The current slot (5, the last stored) followed: the change notification first.
    EXPECT_EQ(current_of(x()), "4 -1: 4");
    EXPECT_EQ(heard->heard, (Lines{"modified", "slot_modified", "modified"}));
    EXPECT_TRUE(replies().empty()) << "remove replies nothing";

    // The former slot 5 is locked under its new number. A lock stops a slot from being removed,
    // but not from being shifted when a lower one is.
    send(obj(s), "remove", {L(4)});
    EXPECT_EQ(errors(), Lines{"cannot remove locked slot"});
    expect_slots(x(), {{1, kUsed}, {2, kUsed}, {4, kLocked}}, {{2, "three"}, {4, "five"}});

    // Removing an unused number only closes the gap.
    send(obj(s), "remove", {L(3)});
    // Number 3 had no entries, so nothing is detached: the stores still hold the single -1 entry
    // from the first remove, and the locked slot moves from 4 to 3.
    expect_slots(x(), {{1, kUsed}, {2, kUsed}, {3, kLocked}}, {{2, "three"}, {3, "five"}});
    EXPECT_EQ(entries("a"), (Lines{"-1:2", "1:1", "2:3", "3:5"}));
}

TEST_F(Edit, RemoveMovesTheCurrentSlotWithItsSlots) {
    // Each case starts with slots 1 to 4. A removal above the current slot leaves it alone, and
    // one below shifts it down. In a mix of 2 and 4, each end follows by itself: removing 3 moves
    // only the upper end, to 3. Removing a slot that is itself an end leaves no current slot at
    // all, even if the other end still exists.
    struct Case {
        std::vector<Atom> recall;
        int64_t removed;
        const char* current;  // afterwards
        bool notified;        // the change notification
    } cases[] = {
        {{L(3)}, 3, "-1 -1: -1", true},
        {{L(3)}, 1, "2 -1: 2", true},
        {{L(3)}, 4, "3 -1: 3", false},
        {{L(2), L(4), F(0.25)}, 1, "1 3: 1 3 0.25", true},
        {{L(2), L(4), F(0.25)}, 3, "2 3: 2 3 0.25", true},
        {{L(2), L(4), F(0.25)}, 2, "-1 -1: -1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(atom_gettext(c.recall) + ", remove " + std::to_string(c.removed));
        // Nothing is locked here, so this drops all slots of the previous case and the store below
        // starts again from exactly 1 to 4.
        send(obj(s), "clear");
        store({1, 2, 3, 4});
        send(obj(s), "recall", c.recall);
        Probe* heard = listen_fresh();
        send(obj(s), "remove", {L(c.removed)});
        EXPECT_EQ(current_of(x()), c.current);
        Lines expected{"slot_modified", "modified"};
        // The notification of the current slot's change comes before the pair that remove sends in
        // each case.
        if (c.notified) expected.insert(expected.begin(), "modified");
        EXPECT_EQ(heard->heard, expected);
        // Each case attaches a probe of its own. Without this the probes of the earlier cases
        // would stay attached to s.
        object_detach_byptr(heard, obj(s));
    }
}

TEST_F(Edit, RenumberClosesEveryGapKeepingOrderNamesLocksAndTheCurrentSlot) {
    // Slot 5 is locked in both cases, so its lock must turn up at its new number: 2 in the first
    // case, 1 in the second. Slot 0 is not pulled into the count from 1: it stays 0, and the next
    // used slot becomes 1.
    struct Case {
        std::vector<int64_t> slots;
        int64_t recalled;
        Used used;
        Names names;  // each slot k was named "nk" before
        Lines a;      // a's entries
        const char* current;
    } cases[] = {
        {{2, 5, 9},
         5,
         {{1, kUsed}, {2, kLocked}, {3, kUsed}},
         {{1, "n2"}, {2, "n5"}, {3, "n9"}},
         {"1:2", "2:5", "3:9"},
         "2 -1: 2"},
        {{0, 5}, 0, {{0, kUsed}, {1, kLocked}}, {{0, "n0"}, {1, "n5"}}, {"0:0", "1:5"}, "0 -1: 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slots.size());
        // Clear keeps locked slots, and the first case leaves slot 2 locked. The locks must go
        // first, or that slot would still be there in the second case.
        send(obj(s), "lockall", {L(0)});
        send(obj(s), "clear");
        for (int64_t slot : c.slots) {
            store({slot});
            std::string name = "n";
            name += std::to_string(slot);
            send(obj(s), "slotname", {L(slot), S(name.c_str())});
        }
        send(obj(s), "lock", {L(5), L(1)});
        send(obj(s), "recall", {L(c.recalled)});
        Probe* heard = listen_fresh();
        send(obj(s), "renumber");
        expect_slots(x(), c.used, c.names);
        EXPECT_EQ(entries("a"), c.a);
        EXPECT_EQ(current_of(x()), c.current);
        Lines expected{"slot_modified", "modified"};
        // Slot 0 keeps its number, so a current slot of 0 does not change and the leading
        // notification is missing. The recalled slot 5 becomes 2 and has one.
        if (c.recalled != 0) expected.insert(expected.begin(), "modified");
        EXPECT_EQ(heard->heard, expected) << "one notification for the whole renumbering";
        object_detach_byptr(heard, obj(s));
    }
}

TEST_F(Edit, RenumberWithoutSlotsStillTellsOfSlotChanges) {
    Probe* heard = listen_fresh();
    send(obj(s), "renumber");
    // Insert on an empty object sends nothing, but renumber sends its pair without having moved
    // anything.
    EXPECT_EQ(heard->heard, (Lines{"slot_modified", "modified"}));
    expect_slots(x(), {}, {});
}

// The gap below the largest slot number is closed at once, whatever its size.
TEST_F(Edit, RenumberClosesAGapOfTwoBillionNumbers) {
    // The 2147483645 unused numbers from 2 to 2147483646 cannot be closed one at a time in
    // reasonable time. The upper slot is the largest int32 value, and b's value for it,
    // 21474836470, needs more than 32 bits, so this also shows that values are not cut to the
    // width of slot numbers.
    store({1, 2147483647});
    send(obj(s), "slotname", {L(2147483647), S("top")});
    send(obj(s), "lock", {L(2147483647), L(1)});
    Probe* heard = listen_fresh();
    send(obj(s), "renumber");
    expect_slots(x(), {{1, kUsed}, {2, kLocked}}, {{2, "top"}});
    EXPECT_EQ(entries("a"), (Lines{"1:1", "2:2147483647"}));
    EXPECT_EQ(entries("sub::b"), (Lines{"1:10", "2:21474836470"}));
    EXPECT_EQ(current_of(x()), "2 -1: 2");
    EXPECT_EQ(heard->heard, (Lines{"modified", "slot_modified", "modified"}));
}

// "renumber" gives what one "remove" per missing number gives, from the top
// down: over seeded random slot sets with names and entries on unused
// numbers, locks, detached entries and a current slot anywhere, a fresh
// storage object renumbered and one given those removes end alike.
TEST_F(HostFixture, RenumberEndsAsOneRemovePerMissingNumber) {
    struct Run {
        Patcher* top;
        Object* s;
        Object* a;
        Object* b;
        Storage* x() const { return static_cast<Storage*>(s); }
    };
    // Each object gets a patcher of its own, so both runs can use the same names and their states
    // can be compared as plain text.
    auto fresh = [&] {
        Run r;
        r.top = host::patcher_new(gensym("run"));
        r.s = obj(make(r.top, "vrexstorage", {S("s")}, "s"));
        r.a = obj(make(r.top, "vrex", {S("a")}, "a"));
        r.b = obj(make(named_subpatcher(r.top, "sub"), "vrex", {S("b")}, "b"));
        host::run_pending();
        return r;
    };
    // What counts as alike is the used slots with their flags, the names, the entries of both
    // clients and the current slot. Fields such as last_stored and modified are not part of the
    // comparison.
    auto state = [](const Run& r) {
        std::string out;
        for (auto [slot, flags] : r.x()->slot_maps.used_slots())
            out += std::to_string(slot) + "/" + std::to_string(flags) + " ";
        for (auto [slot, name] : r.x()->slot_maps.names())
            out += std::to_string(slot) + "=" + text_of(name) + " ";
        // Detached entries are never read again: which were detached is
        // what counts, not in which order.
        for (const char* name : {"a", "sub::b"}) {
            Lines entries = entries_of(record_of(r.x(), name));
            // The detached entries stand at the front of a store, so the first entry that does not
            // begin with "-1:" ends them. Only that front part is sorted: the order of the rest
            // must match, because of two entries for one slot the later one is read.
            auto attached = std::find_if(entries.begin(), entries.end(),
                                         [](const std::string& e) { return e.rfind("-1:", 0) != 0; });
            std::sort(entries.begin(), attached);
            for (const std::string& e : entries) out += e + " ";
        }
        return out + "current " + current_of(r.x());
    };
    host::set_output_sink([](Object*, long, Symbol*, Atoms) {});
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // The draws use the generator's raw output with a remainder. Its sequence is fixed by the
        // standard, while the results of the standard distributions may differ between libraries,
        // so a seed reported by a failure gives the same script everywhere.
        std::mt19937 dice(seed);
        auto chance = [&](int percent) { return int(dice() % 100) < percent; };
        auto below = [&](int n) { return int64_t(dice() % uint32_t(n)); };
        // One script of messages, played into both objects.
        std::vector<std::pair<std::string, std::vector<Atom>>> script;
        // The script is drawn once and then played twice, since drawing it separately for each
        // object would give two different ones. The selectors "a" and "b" are not messages: the
        // player below turns them into a new value for that client.
        for (int64_t slot = 0; slot <= 14; ++slot)
            if (chance(40)) {
                script.push_back({"a", {L(slot)}});
                script.push_back({"b", {L(100 + slot)}});
                script.push_back({"store", {L(slot)}});
            }
        for (int64_t slot = 0; slot <= 16; ++slot) {
            // This may hit a slot stored above or an unused one, which gives entries on numbers
            // missing from the used-slot map. Values from 1000 up keep these apart from the stored
            // ones, which end at 14.
            if (chance(30)) script.push_back({"setstoredvalue", {S("a"), L(slot), L(1000 + slot)}});
            if (chance(40)) {
                std::string name = "n";
                name += std::to_string(slot);
                script.push_back({"slotname", {L(slot), S(name.c_str())}});
            }
            if (chance(20)) script.push_back({"lock", {L(slot), L(1)}});
        }
        // This removes one number from 1 to 14, which leaves detached entries if the slot had
        // some. If the slot is locked, both objects refuse alike.
        if (chance(50)) script.push_back({"remove", {L(1 + below(14))}});
        // The current slot is one of three kinds: a single number from -1 to 16, a pair with a mix
        // of 0.25, or one fractional number from 0.5 to 16.5. The numbers may be unused.
        switch (below(3)) {
            case 0:
                script.push_back({"recall", {L(below(18) - 1)}});
                break;
            case 1:
                script.push_back({"recall", {L(below(17)), L(below(17)), F(0.25)}});
                break;
            default:
                script.push_back({"recall", {F(double(below(17)) + 0.5)}});
                break;
        }
        Run removed = fresh();
        Run renumbered = fresh();
        for (const Run* r : {&removed, &renumbered})
            for (const auto& [selector, args] : script) {
                if (selector == "a" || selector == "b")
                    object_setvalueof(selector == "a" ? r->a : r->b, args);
                else
                    send(r->s, selector.c_str(), args);
            }
        // Both objects must be alike before they are edited. Otherwise a difference at the end
        // would say nothing about renumber.
        ASSERT_EQ(state(removed), state(renumbered));
        std::vector<int64_t> used;
        for (auto [slot, flags] : removed.x()->slot_maps.used_slots()) used.push_back(slot);
        // For used slots 2, 5, 9 this removes 6 three times, then 3 twice, then 1 once, which
        // leaves 1, 2, 3. Working from the top down keeps the lower numbers in the list valid, as
        // a remove shifts only what is above it. The number removed is unused each time, so no
        // lock can refuse it. A used slot 0 gives a gap of -1 and no remove.
        for (size_t i = used.size(); i-- > 0;) {
            int64_t next_below = i > 0 ? used[i - 1] : 0;
            for (int64_t gap = used[i] - next_below - 1; gap > 0; --gap)
                send(removed.s, "remove", {L(next_below + 1)});
        }
        send(renumbered.s, "renumber");
        EXPECT_EQ(state(renumbered), state(removed))
            << "from " << atom_gettext(script.back().second);
        // The state text sorts detached entries and covers only two clients, so the order of every
        // store is checked separately here.
        for (const Run* r : {&removed, &renumbered}) {
            Linklist* list = r->x()->client_list;
            for (long i = 0, n = list ? linklist_getsize(list) : 0; i < n; ++i)
                expect_ordered(static_cast<Item*>(linklist_getindex(list, i)));
            host::patcher_free(r->top);
        }
        host::run_pending();
    }
}

// A value set into an unused slot survives a copy onto that slot: the client
// then holds two entries for it, and the newer one must stay the indexed one
// (the one recall reads) through every shift.
TEST_F(Edit, TwinEntriesKeepTheNewerIndexedThroughEveryShift) {
    store({1});
    // This gives a an entry for slot 2 without making the slot used. The copy below therefore
    // finds no used slot to delete first, and adds its entry behind the 77.
    send(obj(s), "setstoredvalue", {S("a"), L(2), L(77)});
    send(obj(s), "copy", {L(1), L(2)});
    ASSERT_EQ(entries("a"), (Lines{"1:1", "2:77", "2:1"}));
    expect_slots(x(), {{1, kUsed}, {2, kUsed}}, {});
    set(a, {L(5)});
    send(obj(s), "recall", {L(2)});
    std::vector<Atom> recalled;
    object_getvalueof(a, recalled);
    EXPECT_EQ(atom_gettext(recalled), "1") << "a recall reads the newer of the two";
    // The recall left 1 in a, so the new slot 1 gets that value. The two entries of slot 2 move to
    // 3 together and keep their order, 77 before 1.
    send(obj(s), "insert", {L(1)});
    EXPECT_EQ(entries("a"), (Lines{"1:1", "2:1", "3:77", "3:1"}));
    expect_slots(x(), {{1, kUsed}, {2, kUsed}, {3, kUsed}}, {});
    send(obj(s), "remove", {L(1)});
    EXPECT_EQ(entries("a"), (Lines{"-1:1", "1:1", "2:77", "2:1"}));
    expect_slots(x(), {{1, kUsed}, {2, kUsed}}, {});
    // A delete frees one entry per client. The newer entry stays in the store with number 2,
    // although the slot itself is no longer used.
    send(obj(s), "delete", {L(2)});
    EXPECT_EQ(entries("a"), (Lines{"-1:1", "1:1", "2:1"})) << "the older one goes first";
    expect_slots(x(), {{1, kUsed}}, {});
}

TEST_F(Edit, ClearAndDeleteWithoutASlotKeepOnlyLockedSlots) {
    for (const char* selector : {"clear", "delete"}) {
        SCOPED_TRACE(selector);
        store({1, 2, 3, 4});
        send(obj(s), "slotname", {L(3), S("kept")});
        send(obj(s), "slotname", {L(4), S("gone")});
        send(obj(s), "slotname", {L(8), S("unused")});
        send(obj(s), "lock", {L(3), L(1)});
        Probe* heard = listen_fresh();
        send(obj(s), selector);
        EXPECT_EQ(replies(), (Lines{"delete 1", "delete 2", "delete 4"}));
        expect_slots(x(), {{3, kLocked}}, {{3, "kept"}, {8, "unused"}});
        EXPECT_EQ(entries("a"), Lines{"3:3"});
        EXPECT_EQ(entries("sub::b"), Lines{"3:30"});
        EXPECT_EQ(current_of(x()), "-1 -1: -1");
        // The current slot went from 4 to none, yet there is no leading notification for it,
        // unlike when the current slot is deleted by its number. The pair comes once for all three
        // deleted slots.
        EXPECT_EQ(heard->heard, (Lines{"slot_modified", "modified"}));
        EXPECT_TRUE(x()->modified);
        object_detach_byptr(heard, obj(s));
        // The locked slot and the name on the unused slot 8 outlast a clear, so both are undone by
        // hand before the second selector runs. A slotname with only a number takes the name away.
        send(obj(s), "lock", {L(3), L(0)});
        send(obj(s), "clear");
        send(obj(s), "slotname", {L(8)});
    }
}

TEST_F(Edit, DeleteDiscardsOneUsedSlot) {
    store({1, 2, 3});
    send(obj(s), "slotname", {L(2), S("two")});
    Probe* heard = listen_fresh();
    send(obj(s), "delete", {L(4)});
    EXPECT_TRUE(replies().empty());
    EXPECT_TRUE(heard->heard.empty()) << "an unused slot: nothing";

    send(obj(s), "delete", {L(2)});
    expect_slots(x(), {{1, kUsed}, {3, kUsed}}, {});
    EXPECT_EQ(entries("a"), (Lines{"1:1", "3:3"}));
    EXPECT_EQ(replies(), Lines{"delete 2"});
    EXPECT_EQ(current_of(x()), "3 -1: 3") << "not the current slot";
    EXPECT_EQ(heard->heard, (Lines{"slot_modified", "modified"}));

    heard->heard.clear();
    send(obj(s), "delete", {L(3)});
    EXPECT_EQ(current_of(x()), "-1 -1: -1");
    // Slot 3 was the current slot as the last one stored, so its change is reported first. The
    // delete of slot 2 above had only the pair.
    EXPECT_EQ(heard->heard, (Lines{"modified", "slot_modified", "modified"}));

    send(obj(s), "lock", {L(1), L(1)});
    clear_captured();
    send(obj(s), "delete", {L(1)});
    EXPECT_EQ(errors(), Lines{"cannot delete locked slot"});
    EXPECT_TRUE(replies().empty());
    expect_slots(x(), {{1, kLocked}}, {});
}

TEST_F(Edit, DeleteOfMinusOneFreesOneDetachedEntryPerClient) {
    store({1, 2, 3});
    send(obj(s), "remove", {L(1)});
    send(obj(s), "remove", {L(1)});
    // The first remove detaches value 1 and moves 2 and 3 down, and the second detaches value 2,
    // which joins behind the older one. Delete -1 then frees the older entry only, so a second one
    // would need another delete. The used slots are not touched.
    EXPECT_EQ(entries("a"), (Lines{"-1:1", "-1:2", "1:3"}));
    clear_captured();
    send(obj(s), "delete", {L(-1)});
    EXPECT_EQ(entries("a"), (Lines{"-1:2", "1:3"}));
    EXPECT_EQ(entries("sub::b"), (Lines{"-1:20", "1:30"}));
    EXPECT_EQ(replies(), Lines{"delete -1"});
    expect_slots(x(), {{1, kUsed}}, {});
}

TEST_F(Edit, CopyWithinTheObject) {
    store({2});
    send(obj(s), "slotname", {L(2), S("verse")});
    Probe* heard = listen_fresh();
    send(obj(s), "copy", {L(2), L(2)});
    EXPECT_TRUE(heard->heard.empty());
    expect_slots(x(), {{2, kUsed}}, {{2, "verse"}});

    // A destination below 1: the next free slot, after the run from slot 2.
    send(obj(s), "copy", {L(2), L(0)});
    expect_slots(x(), {{2, kUsed}, {3, kUsed}}, {{2, "verse"}, {3, "verse"}});
    EXPECT_EQ(entries("a"), (Lines{"2:2", "3:2"}));
    EXPECT_EQ(entries("sub::b"), (Lines{"2:20", "3:20"}));
    EXPECT_TRUE(heard->heard.empty()) << "copy sends no slot_modified of its own";
    EXPECT_TRUE(x()->modified);
    EXPECT_EQ(current_of(x()), "2 -1: 2");

    // Onto a used slot: deleted first, with delete's reply and notification.
    store({5});
    send(obj(s), "slotname", {L(5), S("chorus")});
    // The source loses its name before the copy, so the copy onto slot 5 must end without one:
    // "chorus" goes with the deleted slot and nothing takes its place.
    send(obj(s), "slotname", {L(2)});
    heard->heard.clear();
    clear_captured();
    send(obj(s), "copy", {L(2), L(5)});
    EXPECT_EQ(replies(), Lines{"delete 5"});
    // Storing slot 5 made it the current slot, so deleting it for the copy also reports that
    // change, ahead of the usual pair.
    EXPECT_EQ(heard->heard, (Lines{"modified", "slot_modified", "modified"}));
    expect_slots(x(), {{2, kUsed}, {3, kUsed}, {5, kUsed}}, {{3, "verse"}});
    EXPECT_EQ(entries("a"), (Lines{"2:2", "3:2", "5:2"}));

    send(obj(s), "lock", {L(5), L(1)});
    clear_captured();
    send(obj(s), "copy", {L(2), L(5)});
    // Slot 4 was never stored. An unused source is an error, and the destination 6 stays unused.
    send(obj(s), "copy", {L(4), L(6)});
    EXPECT_EQ(errors(), (Lines{"cannot overwrite locked slot", "invalid source slot specified"}));
    EXPECT_TRUE(replies().empty());
    expect_slots(x(), {{2, kUsed}, {3, kUsed}, {5, kLocked}}, {{3, "verse"}});
}

TEST_F(Edit, CopyThroughItsOwnPathCopiesWithinTheObject) {
    store({1, 2});
    send(obj(s), "copy", {S("s"), L(1), L(3)});
    EXPECT_EQ(entries("a"), (Lines{"1:1", "2:2", "3:1"}));
    EXPECT_EQ(entries("sub::b"), (Lines{"1:10", "2:20", "3:10"}));
    expect_slots(x(), {{1, kUsed}, {2, kUsed}, {3, kUsed}}, {});
}

// A second storage object t in the subpatcher "other", with clients a, z and
// sub::b: only a and sub::b exist in s too.
class RemoteCopy : public Edit {
protected:
    void SetUp() override {
        // The first storage object and its clients must exist before the second is made. The names
        // of t's clients start at its own patcher, so they read a, z and sub::b without "other",
        // and two of them match names in s.
        Edit::SetUp();
        Patcher* other = named_subpatcher(top, "other");
        t = make(other, "vrexstorage", {S("t")}, "t");
        ta = obj(make(other, "vrex", {S("a")}, "a"));
        tz = obj(make(other, "vrex", {S("z")}, "z"));
        Patcher* tsub = named_subpatcher(other, "sub");
        tb = obj(make(tsub, "vrex", {S("b")}, "b"));
        host::run_pending();
        set(ta, {L(100)});
        set(tz, {L(200)});
        set(tb, {S("far"), L(300)});
        // The slot gets a name and b a list with a symbol in it, so the copies below show that
        // both are carried over.
        send(obj(t), "store", {L(1), S("remote")});
        store({1, 2});
    }
    Storage* remote() { return static_cast<Storage*>(obj(t)); }

    Box* t = nullptr;
    Object *ta = nullptr, *tz = nullptr, *tb = nullptr;
};

TEST_F(RemoteCopy, CopiesTheClientsWhoseNamesExistInBoth) {
    ASSERT_NE(record_of(remote(), "z"), nullptr);
    ASSERT_EQ(record_of(x(), "z"), nullptr);
    Probe* heard = listen_fresh();
    send(obj(s), "copy", {S("other::t"), L(1), L(4)});
    // The client z has no record in s and is passed over without an error. The slot's name comes
    // with the copy.
    expect_slots(x(), {{1, kUsed}, {2, kUsed}, {4, kUsed}}, {{4, "remote"}});
    EXPECT_EQ(entries("a"), (Lines{"1:1", "2:2", "4:100"}));
    EXPECT_EQ(entries("sub::b"), (Lines{"1:10", "2:20", "4:far 300"}));
    EXPECT_TRUE(heard->heard.empty());
    EXPECT_TRUE(errors().empty());

    // Onto a used slot, and to the next free one.
    send(obj(s), "copy", {S("other::t"), L(1), L(2)});
    send(obj(s), "copy", {S("other::t"), L(1)});
    // Only the copy onto slot 2 had a slot to delete. The one without a destination takes 3, the
    // first number free between the used slots 1, 2 and 4.
    EXPECT_EQ(replies(), Lines{"delete 2"});
    EXPECT_EQ(entries("a"), (Lines{"1:1", "2:100", "3:100", "4:100"}));
    expect_slots(x(), {{1, kUsed}, {2, kUsed}, {3, kUsed}, {4, kUsed}},
                 {{2, "remote"}, {3, "remote"}, {4, "remote"}});
}

TEST_F(RemoteCopy, RefusesWhatItCannotCopy) {
    send(obj(s), "lock", {L(2), L(1)});
    // A path alone gives no source slot and is refused like the unused slot 7. A path that leads
    // to another kind of object is an error, while one that leads to nothing is passed over in
    // silence. Whatever the reason, the slots, the lock and the names stay as they were.
    struct Case {
        std::vector<Atom> args;
        const char* error;  // null: nothing at all
    } cases[] = {
        {{S("other::t"), L(7), L(3)}, "invalid source slot in remote object specified"},
        {{S("other::t")}, "invalid source slot in remote object specified"},
        {{S("other::t"), L(1), L(2)}, "cannot overwrite locked slot"},
        {{S("other::a"), L(1), L(3)}, "path does not refer to a vrexstorage"},
        {{S("nowhere"), L(1), L(3)}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(atom_gettext(c.args));
        clear_captured();
        send(obj(s), "copy", c.args);
        EXPECT_EQ(errors(), c.error ? Lines{c.error} : Lines{});
        EXPECT_TRUE(replies().empty());
        expect_slots(x(), {{1, kUsed}, {2, kLocked}}, {});
    }
}

// The other object's entries are its clients' data: a client whose data lock
// the other object holds (a recall or store of it on another thread) is left
// out, as every walk leaves out a busy client.
TEST_F(RemoteCopy, LeavesOutAClientTheOtherObjectIsUsing) {
    Item* busy = record_of(remote(), "a");
    ASSERT_NE(busy, nullptr);
    // The lock is released only after the copy has returned, so the copy must skip this client
    // rather than wait for it. Slot 4 becomes used and named all the same, only without an entry
    // for a.
    ASSERT_TRUE(busy->data_lock.lock());
    send(obj(s), "copy", {S("other::t"), L(1), L(4)});
    busy->data_lock.unlock();
    EXPECT_EQ(entries("a"), (Lines{"1:1", "2:2"}));
    EXPECT_EQ(entries("sub::b"), (Lines{"1:10", "2:20", "4:far 300"}));
    expect_slots(x(), {{1, kUsed}, {2, kUsed}, {4, kUsed}}, {{4, "remote"}});
}

TEST_F(Edit, FillemptyFillsEveryEmptyEntryOfUnlockedSlotsOnce) {
    // This client has both an initial value, 7, and a later one, 8. The fill must choose the
    // initial value, so the two have to differ.
    Box* c_box = make(sub, "vrex", {S("c"), S("@initial"), L(7)}, "c");
    host::run_pending();
    set(obj(c_box), {L(8)});
    set(a, {L(1)});
    set(b, {L(10)});
    // A store with a client's name writes that client's entry only, but makes the slot used. Slots
    // 1 and 2 therefore lack the entries of all the others. Setting a to 5 afterwards would show
    // up if fillempty overwrote an entry that exists.
    send(obj(s), "store", {S("a"), L(1)});
    send(obj(s), "store", {S("a"), L(2)});
    send(obj(s), "lock", {L(2), L(1)});
    set(a, {L(5)});
    Probe* heard = listen_fresh();
    send(obj(s), "fillempty");
    // a keeps its values; b gets its last value, c its initial one, the
    // patcher node sub 0; the locked slot 2 stays as it was.
    EXPECT_EQ(entries("a"), (Lines{"1:1", "2:1"}));
    EXPECT_EQ(entries("sub::b"), Lines{"1:10"});
    EXPECT_EQ(entries("sub::c"), Lines{"1:7"});
    EXPECT_EQ(entries("sub"), Lines{"1:0"});
    EXPECT_EQ(heard->heard, (Lines{"slot_modified", "modified"}));
    EXPECT_TRUE(x()->edited);
    expect_slots(x(), {{1, kUsed}, {2, kLocked}}, {});

    heard->heard.clear();
    // The first fill set this flag, so it is cleared to show that a fill with nothing to do leaves
    // it alone.
    x()->edited = 0;
    send(obj(s), "fillempty");
    EXPECT_TRUE(heard->heard.empty()) << "nothing left to fill";
    EXPECT_FALSE(x()->edited);
    EXPECT_EQ(entries("sub::b"), Lines{"1:10"});
}

TEST_F(Edit, FillemptySentOnTheSchedulerIsCarriedOutOnTheMainThread) {
    // This store gives b its last value of 10. The delete then takes all entries away, and the
    // store for a alone makes slot 1 used again while sub::b has nothing in it, which is the empty
    // entry to be filled.
    store({1});
    send(obj(s), "delete", {L(1)});
    send(obj(s), "store", {S("a"), L(1)});
    host::run_on_scheduler([&] { typedmess(obj(s), gensym("fillempty"), {}); });
    EXPECT_TRUE(entries("sub::b").empty()) << "not yet";
    host::run_pending();
    EXPECT_EQ(entries("sub::b"), Lines{"1:10"});
    EXPECT_TRUE(errors().empty());
}

TEST_F(Edit, PurgeDropsTheRecordsOfDeletedClientsOnly) {
    Box* c_box = make(top, "vrex", {S("c")}, "c");
    host::run_pending();
    send(obj(s), "notifymode", {L(1)});
    store({1});
    clear_captured();
    host::box_free(c_box);
    host::run_pending();
    ASSERT_NE(record_of(x(), "c"), nullptr) << "a missing client keeps its record";
    EXPECT_EQ(replies(), Lines{"client_remove c"}) << "reported as it goes";
    clear_captured();
    send(obj(s), "purge");
    EXPECT_EQ(record_of(x(), "c"), nullptr);
    EXPECT_EQ(replies(), Lines{}) << "its removal was reported already";
    EXPECT_EQ(entries("a"), Lines{"1:1"});
    EXPECT_EQ(entries("sub::b"), Lines{"1:10"});
    expect_slots(x(), {{1, kUsed}}, {});
}

// Fillempty reads every client's last value while recalls on the scheduler
// thread replace them: each read is whole (and, under the thread sanitizer,
// no race).
TEST_F(HostFixture, FillemptyWhileRecallsReplaceLastValues) {
    Box* s = make(top, "vrexstorage", {S("s")}, "s");
    std::vector<Object*> clients = vrexes(top, 8);
    host::run_pending();
    host::set_output_sink([](Object*, long, Symbol*, Atoms) {});
    for (int64_t slot : {1, 3}) {
        // Both atoms of a value are equal, 1 1 or 3 3. A read that mixes an old and a new value
        // would give 1 3 or 3 1, which the check below can recognise.
        for (Object* c : clients) object_setvalueof(c, std::vector<Atom>{L(slot), L(slot)});
        send(obj(s), "store", {L(slot)});
    }
    auto* x = static_cast<Storage*>(obj(s));
    std::atomic<bool> done{false};
    std::thread recaller([&] {
        host::run_on_scheduler([&] {
            for (int round = 0; round < 2000; ++round)
                typedmess(obj(s), gensym("recall"), std::vector<Atom>{L(1 + 2 * (round % 2))});
        });
        done = true;
    });
    Lines torn;
    while (!done) {
        // Slot 2 is emptied in each pass and stored for v0 alone, so that fillempty again has to
        // take last values while the other thread replaces them by recalling 1 and 3 in turn.
        send(obj(s), "delete", {L(2)});
        send(obj(s), "store", {S("v0"), L(2)});
        send(obj(s), "fillempty");
        Linklist* list = static_cast<Item*>(linklist_getindex(x->client_list, 0))->children;
        for (long i = 0, n = linklist_getsize(list); i < n; ++i)
            for (const std::string& e : entries_of(static_cast<Item*>(linklist_getindex(list, i))))
                if (e.rfind("2:", 0) == 0 && e != "2:1 1" && e != "2:3 3") torn.push_back(e);
    }
    recaller.join();
    host::run_pending();
    // The message is built only when the check fails, so torn[0] is not read from an empty list.
    EXPECT_TRUE(torn.empty()) << torn.size() << " torn fill values, the first " << torn[0];
}

}  // namespace
}  // namespace vrex::test
