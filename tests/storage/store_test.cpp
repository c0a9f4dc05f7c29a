// The slot store: "store", "storenext" and "storeagain" in both forms, the
// used-slot map and the clients' slot entries.
#include <algorithm>
#include <string>
#include <vector>

#include "clients/items.h"
#include "slots/slot.h"
#include "storage/storage.h"
#include "tests/storage/fixture.h"

namespace vrex::test {
namespace {

using Level = host::ConsoleLevel;

// Stores client values into slots by message and checks both sides of the result: the storage
// object's map of used slots and the entries each client's record holds. The fixture starts the
// patch first, with the client a at the top and b in a subpatcher, so b goes by the name sub::b.
// Tests set client values directly, send a store message and compare entries() and used(). Console
// errors add up until they are cleared, so a check on errors() also covers the messages before it.
class Store : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        s = make(top, "vrexstorage", {S("s")}, "s");
        a = obj(make(top, "vrex", {S("a")}, "a"));
        Patcher* sub = named_subpatcher(top, "sub");
        b = obj(make(sub, "vrex", {S("b")}, "b"));
        host::run_pending();
        clear_captured();  // the start-up load's "read s.json 0"
    }
    Storage* storage() { return static_cast<Storage*>(obj(s)); }
    Item* record(const char* name) {
        Object* r = nullptr;
        hashtab_lookup(storage()->name_table, gensym(name), &r);
        return static_cast<Item*>(r);
    }
    // The client's entries: "SLOT:VALUE", in the order of its store.
    std::vector<std::string> entries(const char* name) {
        // An unknown client gives an empty list, just like a client with nothing stored.
        std::vector<std::string> out;
        if (Item* r = record(name))
            for (const Slot& e : r->slots)
                out.push_back(std::to_string(e.number) + ":" + atom_gettext(slot_entry_atoms(&e)));
        return out;
    }
    std::vector<int64_t> used() {
        std::vector<int64_t> out;
        for (int64_t slot : storage()->slot_maps.numbers()) out.push_back(slot);
        return out;
    }
    void set(Object* o, std::vector<Atom> v) { object_setvalueof(o, v); }
    std::vector<std::string> errors() { return console_of(obj(s), Level::Error); }

    Box* s = nullptr;
    Object* a = nullptr;
    Object* b = nullptr;
};

using Slots = std::vector<int64_t>;
using Entries = std::vector<std::string>;

TEST_F(Store, StoreCopiesEveryClientsValueIntoTheSlot) {
    set(a, {L(1)});
    set(b, {S("x"), F(2.5)});
    // Starts listening only after the values are set, so what it hears comes from the store: one
    // notification of each kind, though two clients were stored.
    Probe* heard = listen(obj(s));
    send(obj(s), "store", {L(3)});
    EXPECT_EQ(entries("a"), Entries{"3:1"});
    EXPECT_EQ(entries("sub::b"), Entries{"3:x 2.5"});
    EXPECT_EQ(used(), Slots{3});
    EXPECT_EQ(storage()->last_stored, 3);
    EXPECT_EQ(storage()->current_a, 3);
    EXPECT_TRUE(storage()->modified);
    EXPECT_EQ(heard->heard, (std::vector<std::string>{"slot_modified", "modified"}));
    EXPECT_TRUE(replies_of(obj(s)).empty()) << "store replies nothing";

    set(a, {L(2)});
    send(obj(s), "store", {L(3)});
    EXPECT_EQ(entries("a"), Entries{"3:2"}) << "a second store replaces the entry";
    // Slot 0 is a valid number; the negative one below is refused and leaves the map as it was.
    send(obj(s), "store", {L(0)});
    EXPECT_EQ(used(), (Slots{0, 3}));
    send(obj(s), "store", {L(-1)});
    EXPECT_EQ(errors(), std::vector<std::string>{"invalid slot number"});
    EXPECT_EQ(used(), (Slots{0, 3}));
}

// A store first reads the value of every client that asks to be pulled (a
// change the storage object did not hear), and only theirs: a client that
// asks later is pulled from then on, one that stops asking no longer is.
TEST_F(Store, AStorePullsTheClientsThatAskToBePulled) {
    set(a, {L(1)});
    set(b, {L(10)});
    // Detaches the storage object from the client's box while the value changes, so it gets no
    // notice of the change, then attaches it again for the steps that follow.
    auto unheard = [&](Object* o, int64_t v) {
        object_detach_byptr(obj(s), object_get_box(o));
        set(o, {L(v)});
        object_attach_byptr(obj(s), object_get_box(o));
    };
    struct Step {
        int64_t pull_b;  // b's pullvalue before the step; -1: left as it is
        int64_t slot;
        const char* a;
        const char* b;
    };
    // b changes unheard to 11, 21, 31 and 41. Step 1 still stores the 10 heard before; steps 2 and
    // 3 pull 21 and 31; step 4 no longer pulls and stores the 31 it knew last. a never asks, so it
    // stays at 1.
    const Step steps[] = {
        {-1, 1, "1:1", "1:10"},  // nobody asks
        {1, 2, "2:1", "2:21"},
        {-1, 3, "3:1", "3:31"},
        {0, 4, "4:1", "4:31"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.slot);
        if (step.pull_b >= 0) object_attr_setlong(b, gensym("pullvalue"), step.pull_b);
        unheard(a, 100 + step.slot);
        unheard(b, 10 * step.slot + 1);
        send(obj(s), "store", {L(step.slot)});
        EXPECT_EQ(entries("a").back(), step.a);
        EXPECT_EQ(entries("sub::b").back(), step.b);
    }
}

// The search begins at the lowest used slot and not at 1: with 3 and 4 used the answer is 5,
// although 1 and 2 are free. With 1, 2, 3 and 5 it is the gap at 4, and with nothing used it is 1.
TEST_F(Store, StorenextTakesTheSlotAfterTheFirstRunOfUsedSlots) {
    struct Case {
        Slots before;
        int64_t next;
    } cases[] = {{{}, 1}, {{1, 2, 3, 5}, 4}, {{3, 4}, 5}};
    set(a, {L(1)});
    for (const Case& c : cases) {
        storage()->slot_maps.clear();
        for (int64_t slot : c.before) send(obj(s), "store", {L(slot)});
        send(obj(s), "storenext");
        Slots expected = c.before;
        expected.push_back(c.next);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(used(), expected);
        EXPECT_EQ(storage()->last_stored, c.next);
    }
    storage()->slot_maps.clear();
    // The run of used slots ends at the largest 32-bit signed integer, so no number follows it.
    // The message must fail with an error and leave the map alone.
    send(obj(s), "store", {L(2147483646)});
    send(obj(s), "store", {L(2147483647)});
    send(obj(s), "storenext");
    EXPECT_EQ(errors(), std::vector<std::string>{"could not determine next available slot"});
    EXPECT_EQ(used(), (Slots{2147483646, 2147483647}));
}

TEST_F(Store, StoreagainUsesTheLastStoredSlot) {
    set(a, {L(1)});
    send(obj(s), "storeagain");
    EXPECT_TRUE(used().empty()) << "nothing stored yet: nothing happens";
    EXPECT_TRUE(errors().empty());
    send(obj(s), "store", {L(4)});
    send(obj(s), "store", {L(5)});
    // Recalling slot 4 makes it the current one but doesn't count as a store, so storeagain still
    // writes the 9 to slot 5.
    send(obj(s), "recall", {L(4)});
    set(a, {L(9)});
    send(obj(s), "storeagain", {L(77)});  // the number is ignored
    EXPECT_EQ(entries("a"), (Entries{"4:1", "5:9"}));
}

TEST_F(Store, OneClientFormStoresOnlyThatClientOrEveryClientBelowANode) {
    set(a, {L(1)});
    set(b, {L(2)});
    send(obj(s), "store", {S("a"), L(6)});
    EXPECT_EQ(entries("a"), Entries{"6:1"});
    EXPECT_TRUE(entries("sub::b").empty());
    EXPECT_EQ(used(), Slots{6});
    EXPECT_EQ(storage()->last_stored, 6);
    EXPECT_EQ(storage()->current_a, -1) << "the one-client form leaves the current slot";
    send(obj(s), "store", {S("sub"), L(8)});
    EXPECT_EQ(entries("sub::b"), Entries{"8:2"});
    EXPECT_EQ(entries("a"), Entries{"6:1"});
    // The number after the client's name is ignored here as well. The first run of used slots is 6
    // alone, since 8 is not next to it, which gives 7.
    send(obj(s), "storenext", {S("a"), L(99)});  // next free after 6: 7
    EXPECT_EQ(entries("a"), (Entries{"6:1", "7:1"}));
    send(obj(s), "store", {S("nobody"), L(9)});
    EXPECT_EQ(used(), (Slots{6, 7, 8})) << "no client: nothing at all";
}

// Storing an empty value neither removes the entry nor replaces it with an empty one.
TEST_F(Store, AClientWithoutAValueKeepsItsOlderEntry) {
    set(a, {L(1)});
    send(obj(s), "store", {L(2)});
    set(a, {});  // an empty value
    send(obj(s), "store", {L(2)});
    EXPECT_EQ(entries("a"), Entries{"2:1"});
}

TEST_F(Store, AStoredDictionaryIsTheSlotsOwnCopy) {
    Object* d = obj(make(top, "dict", {S("store_test_settings")}, "d"));
    // The group is what makes the plain dict box a client, recorded under the name d.
    make(top, "autovrex", {S("g")}, "g");
    host::run_pending();
    Dictionary* shared = dictobj_findregistered_retain(gensym("store_test_settings"));
    ASSERT_NE(shared, nullptr);
    dictionary_appendlong(shared, gensym("k"), 1);
    object_notify(d, common_symbols_gettable()->s_modified, nullptr);  // reports the change
    send(obj(s), "store", {L(1)});
    dictionary_appendlong(shared, gensym("k"), 2);
    Item* r = record("d");
    ASSERT_NE(r, nullptr);
    ASSERT_FALSE(r->slots.entries.empty());
    const Slot* e = &r->slots.entries[0];
    ASSERT_EQ(e->count, 1);
    Dictionary* stored = as_dictionary(atom_getobj(&e->atoms()[0]));
    ASSERT_NE(stored, nullptr);
    // A different pointer alone would not prove a separate copy, so the value of k is read as
    // well: 1 as at the time of the store, while the shared dictionary already holds 2.
    EXPECT_NE(stored, shared);
    int64_t k = 0;
    EXPECT_EQ(dictionary_getlong(stored, gensym("k"), &k), ERR_NONE);
    EXPECT_EQ(k, 1) << "the client's later change does not reach the slot";
    dictobj_release(shared);
}

TEST_F(Store, AStoreBeforeStartUpIsCarriedOutAfterIt) {
    Box* late = make(top, "vrexstorage", {S("late")}, "late");
    make(top, "vrex", {S("c"), S("@initial"), L(5)}, "c");
    // Nothing is marked as used yet, as the message waits until the pending work has brought
    // start-up about.
    send(obj(late), "store", {L(1)});
    auto* x = static_cast<Storage*>(obj(late));
    EXPECT_TRUE(x->slot_maps.empty());
    host::run_pending();
    EXPECT_TRUE(x->slot_maps.used(1));
}

TEST_F(Store, TheSecondAtomNamesTheSlot) {
    set(a, {L(1)});
    struct Case {
        Atom name;
        const char* text;
    } cases[] = {{L(7), "7"}, {F(0.5), "0.500000"}, {S("verse"), "verse"}};
    // The name is kept as text whatever the type of the atom; a float is written with six
    // decimals. Each store replaces the name given before.
    for (const Case& c : cases) {
        send(obj(s), "store", {L(3), c.name});
        EXPECT_EQ(text_of(storage()->slot_maps.name(3)), c.text);
    }
    send(obj(s), "store", {L(3)});
    EXPECT_EQ(text_of(storage()->slot_maps.name(3)), "verse") << "one atom leaves the name";
}

TEST_F(Store, ALockedSlotRefusesEveryStore) {
    set(a, {L(1)});
    send(obj(s), "store", {L(4)});
    send(obj(s), "lock", {L(4), L(1)});
    set(a, {L(2)});
    clear_captured();
    send(obj(s), "store", {L(4)});
    // The lock covers the whole-patch and the one-client form, and storeagain in both, which aims
    // at slot 4 as the last one stored. Each of the four attempts prints its own error, and the
    // entry keeps the 1 from before the lock.
    send(obj(s), "storeagain");
    send(obj(s), "store", {S("a"), L(4)});
    send(obj(s), "storeagain", {S("a"), L(0)});
    EXPECT_EQ(errors(), std::vector<std::string>(4, "cannot overwrite locked slot"));
    EXPECT_EQ(entries("a"), Entries{"4:1"});
    EXPECT_EQ(storage()->slot_maps.flags(4), 1 | 16) << "the lock stays";
}

}  // namespace
}  // namespace vrex::test
