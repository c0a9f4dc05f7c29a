// Slot names and locks through the storage object's messages: composing
// names, the name queries, and locks that keep a slot's name and values.
#include <string>
#include <utility>
#include <vector>

#include "storage/storage.h"
#include "tests/storage/fixture.h"

namespace vrex::test {
namespace {

using Level = host::ConsoleLevel;
using Lines = std::vector<std::string>;

// A storage object s with a single vrex client a whose initial value is 7. The tests send messages
// to s and then check both its replies and the slot maps of the Storage behind it.
class SlotNames : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        s = make(top, "vrexstorage", {S("s")}, "s");
        a = obj(make(top, "vrex", {S("a"), S("@initial"), L(7)}, "a"));
        // Start-up work is deferred, so it has to run before a test sends its first message.
        host::run_pending();
    }

    Object* x() { return obj(s); }
    Storage* st() { return static_cast<Storage*>(obj(s)); }

    // Sends the message and answers the replies it gave.
    Lines run(const char* selector, std::vector<Atom> args = {}) {
        // Earlier replies are counted and skipped rather than cleared, so the captured output
        // keeps growing through a test. The console is left alone too.
        size_t before = replies_of(x()).size();
        send(x(), selector, std::move(args));
        // Deferred work has to finish before the replies are read, or a late one would be counted
        // to the next message.
        host::run_pending();
        Lines all = replies_of(x());
        return Lines(all.begin() + long(before), all.end());
    }
    // Holds every error s has posted since the fixture was set up, because run clears nothing.
    // Expected lists and sizes are therefore running totals within a test.
    Lines errors() { return console_of(x(), Level::Error); }

    // The slot's name in the slot-name map, "(none)" when it has none.
    std::string name_of(int64_t slot) {
        Symbol* name = st()->slot_maps.name(slot);
        return name ? name->s_name : "(none)";
    }

    Box* s = nullptr;
    Object* a = nullptr;
};

// Integers are written plainly and floats with four decimals, so 0.5 becomes "0.5000". The first
// atom supplies the slot number and is not part of the name.
TEST_F(SlotNames, ANameIsTheAtomsAfterTheSlotJoinedByBlanks) {
    Dictionary* d = dictionary_new();
    struct Case {
        std::vector<Atom> args;
        int64_t slot;
        std::string name;
    } cases[] = {
        {{L(3), S("intro"), L(2)}, 3, "intro 2"},
        {{L(3), F(0.5)}, 3, "0.5000"},
        {{L(0), L(-12), F(-1.25), S("x y")}, 0, "-12 -1.2500 x y"},
        {{F(3.9), S("verse")}, 3, "verse"},               // the slot's integer part
        {{L(4), atom_obj(d), S("b")}, 4, " b"},           // an object gives an empty first piece
        {{L(4), S("a"), atom_obj(d), S("b")}, 4, "a b"},  // and no later piece
        {{L(6), S("")}, 6, "(none)"},                     // an empty text names nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(atom_gettext(c.args));
        // Each case starts from empty maps, so the count below is exactly 1 when the case named
        // its slot and 0 when it did not.
        st()->slot_maps.clear();
        EXPECT_EQ(run("slotname", c.args), Lines{}) << "no reply";
        EXPECT_EQ(name_of(c.slot), c.name);
        EXPECT_EQ(st()->slot_maps.names().size(), c.name == "(none)" ? 0u : 1u);
    }
    // The cases hold atoms pointing at d, so it is freed after the last of them has been sent.
    object_free(d);
    EXPECT_EQ(errors(), Lines{});
    EXPECT_TRUE(st()->slot_maps.empty()) << "naming a slot does not make it exist";
}

// A negative slot is refused, but a float is cut toward zero first, so -0.5 names slot 0 while -1
// names nothing. A second name replaces the first as a whole.
TEST_F(SlotNames, TheSlotAloneRemovesItsNameAndBadSlotsChangeNothing) {
    run("slotname", {L(3), S("intro")});
    run("slotname", {L(5), S("outro")});
    run("slotname", {L(3)});
    EXPECT_EQ(name_of(3), "(none)");
    EXPECT_EQ(name_of(5), "outro");
    run("slotname", {L(-1), S("never")});
    run("slotname", {F(-0.5), S("never")});  // its integer part is 0: slot 0
    run("slotname", {});
    run("slotname", {L(5), S("outro"), S("again")});
    EXPECT_EQ(name_of(-1), "(none)");
    EXPECT_EQ(name_of(0), "never");
    EXPECT_EQ(name_of(5), "outro again");
}

// The limit counts bytes, not characters. A later piece goes in whole together with its blank, or
// the name ends before it: 2045 + 1 + 1 is 2047 and fits, 2046 + 1 + 1 is 2048 and does not. Just
// the first piece is cut within itself, and then at the end of a whole character: 1500 two-byte
// characters leave 1023, which is 2046 bytes.
TEST_F(SlotNames, ComposedNamesStopAt2047Characters) {
    auto q = [](size_t n) { return std::string(n, 'q'); };
    auto sym = [&](size_t n) { return S(q(n).c_str()); };
    auto e = [](size_t n) {  // n times a character of two bytes
        std::string t;
        while (n--) t += "é";
        return t;
    };
    struct Case {
        const char* what;
        std::vector<Atom> atoms;
        std::string name;
        bool truncated;
    } cases[] = {
        {"one piece at the limit", {sym(2047)}, q(2047), false},
        {"a later piece reaching the limit", {sym(2045), S("a")}, q(2045) + " a", false},
        {"a later piece past the limit", {sym(2046), S("a")}, q(2046), true},
        {"nothing after the first piece past it", {sym(2000), sym(100), S("b")}, q(2000), true},
        {"a first piece past the limit is cut", {sym(3000), S("b")}, q(2047), true},
        {"a float past the limit", {sym(2040), F(1e10)}, q(2040), true},
        // A first piece is cut where a whole character ends.
        {"a two-byte character ending at the limit",
         {S((q(2045) + "é").c_str())},
         q(2045) + "é",
         false},
        {"a two-byte character across the limit", {S((q(2046) + "é").c_str())}, q(2046), true},
        {"a three-byte character across the limit", {S((q(2045) + "€").c_str())}, q(2045), true},
        {"a four-byte character across the limit", {S((q(2044) + "😀").c_str())}, q(2044), true},
        {"two-byte characters only", {S(e(1500).c_str())}, e(1023), true},
    };
    // The errors expected so far. It grows by one for each truncated case, and a case that fits
    // must leave it unchanged.
    size_t posted = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases name slot 1, so each name replaces the one before it.
        std::vector<Atom> args{L(1)};
        args.insert(args.end(), c.atoms.begin(), c.atoms.end());
        run("slotname", args);
        EXPECT_EQ(name_of(1), c.name);
        if (c.truncated) ++posted;
        EXPECT_EQ(errors(), Lines(posted, "symbol too large, truncating.")) << "once per name";
    }
}

// The set-up covers the four combinations: 2 is used without a name, 4 used and named, 3 and 8
// named but unused, 0 neither. Parentheses mark a slot that is not used. The name with a blank
// shows up in quotes because it is sent as one symbol.
TEST_F(SlotNames, GetslotnameTellsNamedFromUnnamedAndUsedFromUnused) {
    run("store", {L(2)});
    run("store", {L(4)});
    run("slotname", {L(4), S("chorus")});
    run("slotname", {L(3), S("verse")});
    run("slotname", {L(8), S("two words")});
    struct Case {
        int64_t slot;
        Lines reply;
    } cases[] = {
        {0, {"slotname 0 (undefined)"}},     {2, {"slotname 2 <(unnamed)>"}},
        {3, {"slotname 3 (verse)"}},         {4, {"slotname 4 chorus"}},
        {8, {"slotname 8 \"(two words)\""}}, {-1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot);
        EXPECT_EQ(run("getslotname", {L(c.slot)}), c.reply);
    }
}

TEST_F(SlotNames, SlotnameGetAnswersTheNameOrTheEmptySymbol) {
    run("slotname", {L(3), S("verse")});
    // Slot 4 has no name and answers the empty symbol, not null.
    for (auto [slot, name] : {std::pair<int64_t, const char*>{3, "verse"}, {4, ""}}) {
        SCOPED_TRACE(slot);
        Symbol* got = nullptr;
        ASSERT_EQ(object_method_checked(x(), gensym("slotname_get"), &got, slot), ERR_NONE);
        // Symbols are unique per text, so comparing pointers compares the names.
        EXPECT_EQ(got, gensym(name));
    }
}

// Used slots set the end of the list, names do not: with 2 and 4 used it stops at 4, so the named
// slot 9 is missing. Slot 3 is named but unused, so it appears in the full list and drops out when
// a flag asks for used slots.
TEST_F(SlotNames, GetslotnamelistListsEveryNumberUpToTheLastUsedSlotOrOnlyUsedOnes) {
    run("slotname", {L(3), S("verse")});
    EXPECT_EQ(run("getslotnamelist"), Lines{"slotname done"}) << "no used slot";
    run("store", {L(2)});
    run("store", {L(4), S("chorus")});
    run("slotname", {L(9), S("beyond")});
    const Lines all{"slotname 0 (undefined)", "slotname 1 (undefined)", "slotname 2 <(unnamed)>",
                    "slotname 3 (verse)",     "slotname 4 chorus",      "slotname done"};
    EXPECT_EQ(run("getslotnamelist"), all);
    EXPECT_EQ(run("getslotnamelist", {L(0)}), all);
    const Lines used{"slotname 2 <(unnamed)>", "slotname 4 chorus", "slotname done"};
    EXPECT_EQ(run("getslotnamelist", {L(1)}), used);
    EXPECT_EQ(run("getslotnamelist", {L(-3)}), used) << "any flag but 0";
}

// The lock outlives the name: once the name is removed, the slot still refuses a new one.
TEST_F(SlotNames, ALockedSlotKeepsItsNameButLosesItOnRequest) {
    run("store", {L(5), S("intro")});
    EXPECT_EQ(run("lock", {L(5), L(1)}), Lines{}) << "no reply";
    EXPECT_EQ(run("getlockedslots"), Lines{"lockedslots 5"});
    run("slotname", {L(5), S("other")});
    EXPECT_EQ(errors(), Lines{"cannot set name of locked slot"});
    EXPECT_EQ(name_of(5), "intro");
    run("slotname", {L(5)});
    EXPECT_EQ(name_of(5), "(none)") << "removing a name is allowed";
    EXPECT_EQ(run("getlockedslots"), Lines{"lockedslots 5"});
    run("slotname", {L(5), S("refused")});
    EXPECT_EQ(name_of(5), "(none)");
    // One error for each of the two refused names; the removal in between posted none.
    EXPECT_EQ(errors().size(), 2u);
}

TEST_F(SlotNames, LockActsOnUsedSlotsOnly) {
    run("store", {L(1)});
    run("store", {L(5)});
    run("lock", {L(5), L(1)});
    run("store", {L(5)});
    EXPECT_EQ(errors(), Lines{"cannot overwrite locked slot"});
    run("lock", {L(5)});
    EXPECT_EQ(run("getlockedslots"), Lines{"lockedslots"}) << "no flag unlocks";
    // A used slot has flags 1 and a locked one 17, so unlocking must clear just the lock bit.
    EXPECT_EQ(st()->slot_maps.flags(5), 1) << "unlocking keeps the used bit";
    run("store", {L(5)});
    EXPECT_EQ(errors().size(), 1u);

    // Storing and locking above may have set the flag, so it is cleared to observe the next two
    // messages alone.
    st()->modified = 0;
    run("lock", {L(6), L(1)});
    run("lock", {});
    EXPECT_FALSE(st()->slot_maps.used(6)) << "locking makes no slot";
    EXPECT_EQ(st()->modified, 0) << "a lock that acts on nothing changes nothing";
    run("store", {L(6)});
    // A value of 1 shows that the earlier lock on the unused slot left nothing behind to take
    // effect at this store.
    EXPECT_EQ(st()->slot_maps.flags(6), 1);
    EXPECT_EQ(errors().size(), 1u);
    EXPECT_EQ(run("getlockedslots"), Lines{"lockedslots"});
}

TEST_F(SlotNames, LockallLocksAndUnlocksEveryUsedSlot) {
    // Stored out of order on purpose: the reply lists the locked slots in ascending order.
    for (int64_t n : {7, 2, 4}) run("store", {L(n)});
    run("slotname", {L(3), S("unused")});
    run("lock", {L(4), L(1)});
    run("lockall", {L(1)});
    EXPECT_EQ(run("getlockedslots"), Lines{"lockedslots 2 4 7"});
    // Unlike "lock" with a slot alone, which unlocks it, "lockall" without atoms leaves the locks
    // as they are.
    run("lockall", {});
    EXPECT_EQ(run("getlockedslots"), Lines{"lockedslots 2 4 7"}) << "no atoms: nothing";
    run("lockall", {L(0)});
    EXPECT_EQ(run("getlockedslots"), Lines{"lockedslots"});
    // Everything is unlocked at this point, so a flag read as nonzero would show up as locked
    // slots.
    run("lockall", {F(0.5)});
    EXPECT_EQ(run("getlockedslots"), Lines{"lockedslots"}) << "0.5 is 0";
    EXPECT_FALSE(st()->slot_maps.used(3));
}

// The two marks are separate: a lock sets the storage object's modified flag and also dirties the
// patcher, while a name does the latter alone. The cases build on each other, and slot 1 has to be
// unlocked again before the naming case, or the name would be refused.
TEST_F(SlotNames, LocksMarkTheSlotsModifiedAndNamesOnlyTheDirtyPatcher) {
    run("store", {L(1)});
    run("dirty", {L(1)});
    struct Case {
        const char* selector;
        std::vector<Atom> args;
        bool modified;
        bool dirty;
    } cases[] = {
        {"lock", {L(1), L(1)}, true, true},
        {"lock", {L(1)}, true, true},
        {"lockall", {L(1)}, true, true},
        {"lockall", {L(0)}, true, true},
        {"slotname", {L(1), S("name")}, false, true},
        {"slotname", {L(1)}, false, true},
        {"lock", {L(9), L(1)}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.selector) + " " + atom_gettext(c.args));
        // Both marks stay set once set, so they are cleared before each case.
        st()->modified = 0;
        jpatcher_set_dirty(top, false);
        Probe* p = listen(x());
        run(c.selector, c.args);
        EXPECT_EQ(st()->modified, c.modified ? 1 : 0);
        EXPECT_EQ(jpatcher_get_dirty(top), c.dirty);
        EXPECT_EQ(p->heard, Lines{}) << "no slot_modified, no change notification";
    }

    // A refused name marks nothing.
    run("lock", {L(1), L(1)});
    // The lock just sent dirtied the patcher itself, so the mark is cleared before the refused
    // name is tried.
    jpatcher_set_dirty(top, false);
    run("slotname", {L(1), S("refused")});
    EXPECT_FALSE(jpatcher_get_dirty(top));

    // Without dirty, a lock sets the modified flag but leaves the patcher.
    run("dirty", {L(0)});
    st()->modified = 0;
    run("lock", {L(1)});
    EXPECT_EQ(st()->modified, 1);
    EXPECT_FALSE(jpatcher_get_dirty(top));
}

}  // namespace
}  // namespace vrex::test
