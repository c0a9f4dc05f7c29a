// Stored-value access and slot queries: "getstoredvalue", "setstoredvalue",
// "setall", "getslotlist", "getcurrent", "getedited" and the private
// "usedslotlist", "isusedslot" and "isedited"; values asked for by name that
// are dictionaries, atom arrays or strings go out as a kind and a name.
#include <string>
#include <vector>

#include "clients/items.h"
#include "slots/slot.h"
#include "storage/storage.h"
#include "tests/storage/fixture.h"

namespace vrex::test {
namespace {

using Lines = std::vector<std::string>;

// A storage object s with the clients a and sub::b (b under the alias bee);
// slot 1 holds a = 1, b = x 2.5 and slot 2 a = 2, b = y 5; slot 2 is current.
class Access : public HostFixture {
protected:
    // The order matters. The clients are made before the queues run, so that the storage object
    // finds them when it starts up, and each store takes the values set just before it. Storing
    // slot 2 last makes it the current slot and leaves a and b equal to it, which the tests of the
    // edited flag build on.
    void SetUp() override {
        HostFixture::SetUp();
        s = make(top, "vrexstorage", {S("s")}, "s");
        a = obj(make(top, "vrex", {S("a")}, "a"));
        Patcher* sub = named_subpatcher(top, "sub");
        b = obj(make(sub, "vrex", {S("b")}, "b"));
        // Lets the storage object start up. Most messages sent earlier would only be queued until
        // then, as MessagesBeforeStartUpAreHandledAfterIt shows.
        host::run_pending();
        send(x(), "alias", {S("sub::b"), S("bee")});
        set(a, {L(1)}), set(b, {S("x"), F(2.5)});
        send(x(), "store", {L(1)});
        set(a, {L(2)}), set(b, {S("y"), L(5)});
        send(x(), "store", {L(2)});
        clear_captured();
    }
    Object* x() { return obj(s); }
    Storage* storage() { return static_cast<Storage*>(x()); }
    // Finds a client's record by its full name, such as "sub::b", in the storage object's own
    // table. This looks past the messages at the data itself, so a test can tell a value that is
    // gone from one that is only not reported. Null if there is no record.
    Item* record(const char* name) {
        Object* r = nullptr;
        hashtab_lookup(storage()->name_table, gensym(name), &r);
        return static_cast<Item*>(r);
    }
    // The client's entries: "SLOT:VALUE", in the order of its store.
    Lines entries(const char* name) {
        // A missing record and a record without entries both give an empty list. An entry without
        // atoms still shows, as "1:".
        Lines out;
        if (Item* r = record(name))
            for (const Slot& e : r->slots)
                out.push_back(std::to_string(e.number) + ":" + atom_gettext(slot_entry_atoms(&e)));
        return out;
    }
    // The result points into the record's own store, so look it up again after a message that may
    // change the entries.
    const Slot* entry(const char* name, int32_t slot) {
        if (Item* r = record(name))
            for (const Slot& e : r->slots)
                if (e.number == slot) return &e;
        return nullptr;
    }
    void set(Object* o, std::vector<Atom> v) { object_setvalueof(o, v); }
    // A second storage object t in a subpatcher, nearer to its client c (0)
    // there, so that c is t's; t starts up when the queues run.
    Box* nearer_storage(Object** c) {
        // The queues are deliberately not run here: the caller decides whether to let t start up
        // first or to send it messages before that.
        Patcher* p = subpatcher(top, "inner");
        Box* t = make(p, "vrexstorage", {S("t")}, "t");
        *c = obj(make(p, "vrex", {S("c"), S("@initial"), L(0)}, "c"));
        return t;
    }
    // The storage object's replies to one message.
    Lines answer(const char* selector, std::vector<Atom> args = {}) {
        // Captures from before are dropped first, so the result holds only what this one message
        // caused.
        clear_captured();
        send(x(), selector, args);
        return replies_of(x());
    }

    Box* s = nullptr;
    Object* a = nullptr;
    Object* b = nullptr;
};

// The words of a reply.
Lines words(const std::string& line) {
    Lines out;
    for (size_t at = 0; at <= line.size();) {
        size_t end = line.find(' ', at);
        if (end == std::string::npos) end = line.size();
        out.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

TEST_F(Access, GetstoredvalueRepliesTheNameAsAskedAndTheEntry) {
    // A float slot number is cut to its whole part, so 2.7 means slot 2. 4294967297 is 2^32 + 1
    // and would become slot 1 if it were squeezed into 32 bits; it must give no reply instead of
    // slot 1's value. "sub" names a patcher, not a client.
    struct Case {
        std::vector<Atom> args;
        Lines reply;
    } cases[] = {
        {{S("a"), L(1)}, {"a 1"}},
        {{S("a"), L(2)}, {"a 2"}},
        {{S("a"), F(2.7)}, {"a 2"}},
        {{S("sub::b"), L(1)}, {"sub::b x 2.5"}},
        {{S("bee"), L(2)}, {"bee y 5"}},
        {{S("a"), L(5)}, {}},
        {{S("a"), L(-1)}, {}},
        {{S("a"), L(4294967297)}, {}},
        {{S("a")}, {}},
        {{S("nobody"), L(1)}, {}},
        {{S("sub"), L(1)}, {}},
        {{S(""), L(1)}, {}},
        {{L(1), L(1)}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(atom_gettext(c.args));
        EXPECT_EQ(answer("getstoredvalue", c.args), c.reply);
    }
    EXPECT_TRUE(replies_of(a).empty()) << "nothing is recalled";
}

TEST_F(Access, AClientWhoseBoxIsGoneHasNoStoredValue) {
    Box* c = make(top, "vrex", {S("c"), S("@initial"), L(0)}, "c");
    host::run_pending();
    // The client's initial value 0 goes into slot 3, which gives the record something to keep once
    // its box is gone.
    send(x(), "store", {L(3)});
    EXPECT_EQ(answer("getstoredvalue", {S("c"), L(3)}), Lines{"c 0"});
    host::box_free(c);
    host::run_pending();
    // Read from the record directly, because the message no longer answers for this client. The
    // two writes below must leave the entry alone as well.
    EXPECT_EQ(entries("c"), Lines{"3:0"}) << "the record keeps its data";
    EXPECT_TRUE(answer("getstoredvalue", {S("c"), L(3)}).empty());
    send(x(), "setstoredvalue", {S("c"), L(3), L(8)});
    send(x(), "setall", {S("c"), L(8)});
    EXPECT_EQ(entries("c"), Lines{"3:0"});
}

// A dict box d, a member of the autovrex group g, holds k = 1 in slot 2.
class AccessDictionary : public Access {
protected:
    // The base set-up comes first, as it makes the storage object and the slots. The group g must
    // exist before the queues run, and k must be set before the store, which writes slot 2 anew
    // with the dictionary in it.
    void SetUp() override {
        Access::SetUp();
        d = obj(make(top, "dict", {S("access_test_shared")}, "d"));
        make(top, "autovrex", {S("g")}, "g");
        host::run_pending();
        // Reaches the box's dictionary by its registered name. The lookup takes a reference, which
        // the release below gives back.
        Dictionary* shared = dictobj_findregistered_retain(gensym("access_test_shared"));
        ASSERT_NE(shared, nullptr);
        dictionary_appendlong(shared, gensym("k"), 1);
        // The key was added to the dictionary behind the box's back, so the change is announced by
        // hand before the store.
        object_notify(d, common_symbols_gettable()->s_modified, nullptr);
        dictobj_release(shared);
        send(x(), "store", {L(2)});
        send(x(), "alias", {S("d"), S("dee")});
        clear_captured();
    }
    // The registration name of a reply "NAME KIND REGISTRATION", checking NAME and KIND.
    std::string registration(const Lines& reply, const char* name, const char* kind) {
        // ADD_FAILURE and an empty result are used because the fatal ASSERT macros only work in
        // functions that return void. A caller that goes on to use the name must expect it to be
        // empty after a failure.
        if (reply.size() != 1) {
            ADD_FAILURE() << reply.size() << " replies";
            return "";
        }
        Lines w = words(reply[0]);
        if (w.size() != 3 || w[0] != name || w[1] != kind) {
            ADD_FAILURE() << "reply: " << reply[0];
            return "";
        }
        return w[2];
    }
    static int64_t k_of(Dictionary* dict) {
        // No test stores -1, so it shows that the key was not found.
        int64_t k = -1;
        dictionary_getlong(dict, gensym("k"), &k);
        return k;
    }

    Object* d = nullptr;
};

TEST_F(AccessDictionary, ADictionaryGoesOutAsItsKindAndARegisteredCopy) {
    std::string name = registration(answer("getstoredvalue", {S("d"), L(2)}), "d", "dictionary");
    ASSERT_GT(name.size(), 2u);
    EXPECT_EQ(name.substr(name.size() - 2), "_d") << "the prefix, then the name as asked";
    // This reference is held until the end of the test, so the comparisons of pointers below
    // cannot be fooled by a new dictionary at the same address.
    Dictionary* registered = dictobj_findregistered_retain(gensym(name));
    ASSERT_NE(registered, nullptr);
    EXPECT_EQ(k_of(registered), 1);
    const Slot* e = entry("d", 2);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->count, 1);
    EXPECT_EQ(e->atoms()[0].a_type, AtomType::Obj) << "the entry keeps its dictionary";
    // The entry and the registered dictionary must be two objects, or whoever receives the name
    // could change the stored slot through it.
    EXPECT_NE(atom_getobj(&e->atoms()[0]), registered) << "others get a copy, not the entry's own";

    std::string through_alias =
        registration(answer("getstoredvalue", {S("dee"), L(2)}), "dee", "dictionary");
    // The name ends in "_d"; without its last letter and with "dee" added it ends in "_dee". Both
    // names thus share a prefix and differ only in how the client was asked for.
    EXPECT_EQ(through_alias, name.substr(0, name.size() - 1) + "dee")
        << "the alias is repeated and names its own registration";

    Dictionary* changed = dictionary_new();
    dictionary_appendlong(changed, gensym("k"), 5);
    Atom value = atom_obj(changed);
    send(x(), "setstoredvalue", {S("d"), L(2), value});
    // The sender lets go of its dictionary before the value is asked for again, so the k = 5 found
    // below cannot depend on the sender's reference.
    object_free(changed);
    EXPECT_EQ(registration(answer("getstoredvalue", {S("d"), L(2)}), "d", "dictionary"), name)
        << "a second output reuses the name";
    // Looking the name up again takes a second reference, hence the two releases of the same
    // pointer: one for this lookup and one for the first.
    EXPECT_EQ(dictobj_findregistered_retain(gensym(name)), registered);
    dictobj_release(registered);
    EXPECT_EQ(k_of(registered), 5) << "and updates the registered dictionary in place";
    dictobj_release(registered);
}

TEST_F(AccessDictionary, ArraysAndStringsGoOutTheSameWayUnderOneNamePerClient) {
    AtomArray* list = atomarray_new(std::vector<Atom>{L(1), L(2)});
    String* text = string_new("two words");
    // The 9 after the array is part of the message but must not show in the reply, as registration
    // accepts exactly three words.
    send(x(), "setstoredvalue", {S("a"), L(3), atom_obj(list), L(9)});
    send(x(), "setstoredvalue", {S("a"), L(4), atom_obj(text)});
    object_free(list);
    object_free(text);

    std::string name = registration(answer("getstoredvalue", {S("a"), L(3)}), "a", "array");
    AtomArray* registered = arrayobj_findregistered_retain(gensym(name));
    ASSERT_NE(registered, nullptr);
    EXPECT_EQ(atom_gettext(atomarray_getatoms(registered)), "1 2");
    arrayobj_release(registered);

    // The same name comes back although the kind has changed, so a receiver has to go by the kind
    // to know which registry to look in.
    EXPECT_EQ(registration(answer("getstoredvalue", {S("a"), L(4)}), "a", "string"), name);
    String* registered_text = stringobj_findregistered_retain(gensym(name));
    ASSERT_NE(registered_text, nullptr);
    EXPECT_STREQ(string_getptr(registered_text), "two words");
    stringobj_release(registered_text);
    // Had the array stayed registered, one name would stand for two objects of different kinds,
    // and the old one would stay alive for no one.
    EXPECT_EQ(arrayobj_findregistered_retain(gensym(name)), nullptr)
        << "the name now stands for the string: the array is let go";
}

TEST_F(AccessDictionary, FreeingTheStorageObjectReleasesWhatItRegistered) {
    std::string dict_name =
        registration(answer("getstoredvalue", {S("dee"), L(2)}), "dee", "dictionary");
    AtomArray* list = atomarray_new(std::vector<Atom>{L(7)});
    send(x(), "setstoredvalue", {S("a"), L(3), atom_obj(list)});
    object_free(list);
    std::string array_name = registration(answer("getstoredvalue", {S("a"), L(3)}), "a", "array");
    // Asks a second time for a name that is already registered. If that took one more reference
    // without giving it back, the dictionary would still be found at the end of the test.
    registration(answer("getstoredvalue", {S("dee"), L(2)}), "dee", "dictionary");
    // Plays another user of the dictionary, who holds a reference across the freeing of the
    // storage object.
    Dictionary* kept = dictobj_findregistered_retain(gensym(dict_name));
    ASSERT_NE(kept, nullptr);

    host::box_free(s);
    host::run_pending();
    EXPECT_EQ(arrayobj_findregistered_retain(gensym(array_name)), nullptr);
    EXPECT_EQ(k_of(kept), 1) << "a reference someone else took stays valid";
    dictobj_release(kept);
    // With the last outside reference gone nothing may keep the name registered, which shows that
    // the storage object gave up its own.
    EXPECT_EQ(dictobj_findregistered_retain(gensym(dict_name)), nullptr);
}

TEST_F(Access, SetstoredvalueRecomputesTheEditedFlagAgainstTheCurrentSlot) {
    send(x(), "recall", {L(2)});  // compares values from now on (no force-send)
    EXPECT_EQ(answer("getedited"), Lines{"edited 0"});
    // Cleared by hand, so that the check further down can only see a flag set by setstoredvalue.
    storage()->modified = 0;
    EXPECT_TRUE(answer("setstoredvalue", {S("a"), L(2), L(7)}).empty());
    EXPECT_EQ(entries("a"), (Lines{"1:1", "2:7"}));
    EXPECT_EQ(answer("getedited"), Lines{"edited 1"}) << "slot 2 now differs from a's value";
    EXPECT_TRUE(storage()->modified);
    EXPECT_TRUE(replies_of(a).empty()) << "the client is not set";
    send(x(), "setstoredvalue", {S("a"), L(2), L(2)});
    EXPECT_EQ(answer("getedited"), Lines{"edited 0"}) << "back to a's value";
    // The alias is used for writing while the entry is read back under "sub::b": both lead to the
    // same record.
    send(x(), "setstoredvalue", {S("bee"), L(1), S("z")});
    EXPECT_EQ(entries("sub::b"), (Lines{"1:z", "2:y 5"})) << "an alias names the client";
    EXPECT_FALSE(storage()->edited) << "slot 1 is not the current slot";

    // Halfway between slots 1 and 2 there is no single slot to compare with, so the flag set by
    // the recall must survive a write that would otherwise have it recomputed.
    send(x(), "recall", {L(1), L(2), F(0.5)});
    ASSERT_TRUE(storage()->edited);
    send(x(), "setstoredvalue", {S("a"), L(2), L(2)});
    EXPECT_TRUE(storage()->edited) << "while an interpolation is current the flag stays";

    // In turn: no value given, a negative slot, a number in place of the name, and a name that no
    // client has.
    for (std::vector<Atom> args : std::vector<std::vector<Atom>>{
             {S("a"), L(2)}, {S("a"), L(-2), L(1)}, {L(1), L(2), L(3)}, {S("zz"), L(2), L(3)}})
        send(x(), "setstoredvalue", args);
    EXPECT_EQ(entries("a"), (Lines{"1:1", "2:2"})) << "malformed messages change nothing";
}

TEST_F(Access, ABusyClientKeepsItsEntryButTheEditedFlagIsStillRecomputed) {
    send(x(), "recall", {L(2)});
    // Set by hand to the wrong answer. After the recall the clients match slot 2, so only a fresh
    // computation can bring the flag back to 0.
    storage()->edited = 1;
    Item* r = record("a");
    // Holding the record's lock stands in for a client that is in use elsewhere. The three
    // messages are sent from this same thread and must come back without the lock: they pass the
    // record over and do not wait for it.
    ASSERT_TRUE(r->data_lock.lock());
    send(x(), "setstoredvalue", {S("a"), L(2), L(9)});
    send(x(), "setall", {S("a"), L(9)});
    EXPECT_TRUE(answer("getstoredvalue", {S("a"), L(2)}).empty());
    r->data_lock.unlock();
    EXPECT_EQ(entries("a"), (Lines{"1:1", "2:2"}));
    // With a left out only b is compared, and it still equals its entry y 5 in slot 2.
    EXPECT_FALSE(storage()->edited) << "recomputed without the busy client";
}

TEST_F(Access, SetstoredvalueIntoAnUnusedSlotMakesNoSlotUsed) {
    // Slot 7 gets an entry for a but is not counted as used. An entry and a used slot are separate
    // things: the slot list and isusedslot go by the second, getstoredvalue and recall of a slot
    // by the first.
    send(x(), "setstoredvalue", {S("a"), L(7), L(5), L(6)});
    EXPECT_EQ(answer("getslotlist"), Lines{"slotlist 1 2"});
    EXPECT_EQ(object_method_imp(x(), gensym("isusedslot"), int64_t{7}), 0);
    EXPECT_EQ(answer("getstoredvalue", {S("a"), L(7)}), Lines{"a 5 6"});
    clear_captured();
    send(x(), "recall", {L(7)});
    EXPECT_EQ(replies_of(a), Lines{"list 5 6"}) << "recall uses the entry";
}

TEST_F(Access, SetallChangesEveryUnlockedUsedSlotAndNothingElse) {
    // c joins after slots 1 and 2 were stored, so it has no entries there. That is what lets the
    // test see setall make new ones.
    Box* late = make(top, "vrex", {S("c"), S("@initial"), L(0)}, "c");
    host::run_pending();
    send(x(), "store", {L(3)});
    // Stores a alone, and slot 5 becomes a used slot for every client: c gets an entry there below
    // although it was never stored in it. With slot 2 locked, the slots left for setall are 1, 3
    // and 5.
    send(x(), "store", {S("a"), L(5)});
    send(x(), "lock", {L(2), L(1)});
    send(x(), "setstoredvalue", {S("c"), L(9), L(0)});  // not a used slot
    // The messages above may have set both flags, so they are cleared to show what setall alone
    // does.
    storage()->edited = 0;
    storage()->modified = 0;
    Probe* heard = listen(x());

    send(x(), "setall", {S("a"), L(42), S("x")});
    EXPECT_EQ(entries("a"), (Lines{"1:42 x", "2:2", "3:42 x", "5:42 x"}));
    send(x(), "setall", {S("c"), L(6)});
    // The locked slot 2 gets no entry, and slot 9 keeps its 0 because it holds an entry without
    // being used.
    EXPECT_EQ(entries("c"), (Lines{"1:6", "3:6", "5:6", "9:0"})) << "entries are made as needed";
    EXPECT_TRUE(storage()->edited);
    EXPECT_FALSE(storage()->modified) << "no mark slots modified";
    EXPECT_TRUE(heard->heard.empty()) << "no slot_modified";

    // With no value given setall does not fail: it empties a's entry in each unlocked used slot.
    // The entries remain, so getstoredvalue answers with the bare name where a missing entry gives
    // no reply.
    send(x(), "setall", {S("a")});
    EXPECT_EQ(entries("a"), (Lines{"1:", "2:2", "3:", "5:"}));
    EXPECT_EQ(answer("getstoredvalue", {S("a"), L(1)}), Lines{"a"}) << "an empty entry";
    clear_captured();
    send(x(), "recall", {L(1)});
    EXPECT_TRUE(replies_of(a).empty()) << "recall skips an empty entry";
    EXPECT_EQ(replies_of(b), Lines{"x 2.5"});
    // c never had a value of its own in slot 1; the 6 comes from the entry that setall made.
    EXPECT_EQ(replies_of(obj(late)), Lines{"int 6"});

    send(x(), "setall", {L(1), L(2)});
    send(x(), "setall", {S("nobody"), L(2)});
    send(x(), "setall");
    EXPECT_EQ(entries("a"), (Lines{"1:", "2:2", "3:", "5:"}));
}

TEST_F(Access, SetallWithoutUsedSlotsDoesNothing) {
    Object* c = nullptr;
    Box* t = nearer_storage(&c);
    host::run_pending();
    auto* y = static_cast<Storage*>(obj(t));
    // Gives c an entry in slot 1 while no slot is used. A setall that went through the entries and
    // not the used slots would turn the 3 into a 4.
    send(y, "setstoredvalue", {S("c"), L(1), L(3)});
    y->edited = 0;
    send(y, "setall", {S("c"), L(4)});
    Object* r = nullptr;
    hashtab_lookup(y->name_table, gensym("c"), &r);
    // The record must exist, or the test would pass without having looked at an entry.
    ASSERT_NE(r, nullptr);
    const SlotStore& entries = static_cast<Item*>(r)->slots;
    ASSERT_FALSE(entries.entries.empty());
    EXPECT_EQ(atom_gettext(slot_entry_atoms(&entries.entries[0])), "3") << "slot 1 is no used slot";
    EXPECT_FALSE(y->edited);
}

TEST_F(Access, GetcurrentRepliesTheCurrentSlotsAtoms) {
    Box* fresh = make(top, "vrexstorage", {S("t")}, "t");
    host::run_pending();
    clear_captured();
    send(obj(fresh), "getcurrent");
    EXPECT_EQ(replies_of(obj(fresh)), Lines{"current -1"}) << "right after creation";

    // Makes slot 3 current for the first case, which recalls nothing. The cases build on each
    // other's state and have to stay in this order.
    send(x(), "store", {L(3)});
    struct Case {
        std::vector<Atom> recall;
        const char* current;
    } cases[] = {
        {{}, "current 3"},
        {{L(1), L(3), F(0.25)}, "current 1 3 0.25"},
        {{L(2)}, "current 2"},
        {{F(1.5)}, "current 1 2 0.5"},
    };
    // A single slot gives one atom, an interpolation three: both slots and the position between
    // them. A fractional slot is written the same way, so 1.5 is reported as slots 1 and 2 at 0.5.
    for (const Case& c : cases) {
        if (!c.recall.empty()) send(x(), "recall", c.recall);
        EXPECT_EQ(answer("getcurrent"), Lines{c.current});
    }
}

TEST_F(Access, SlotQueries) {
    Box* fresh = make(top, "vrexstorage", {S("t")}, "t");
    host::run_pending();
    clear_captured();
    send(obj(fresh), "getslotlist");
    EXPECT_EQ(replies_of(obj(fresh)), Lines{"slotlist"}) << "no slots: no atoms";
    int64_t count = -1;
    // The count, the pointer and the result all start with values the method must not leave
    // behind, so 0, null and ERR_NONE can only have been written by it.
    Atom* atoms = &storage()->current_atoms[0];
    Err result = ERR_GENERIC;
    Symbol* usedslotlist = gensym("usedslotlist");
    ASSERT_EQ(object_method_checked(obj(fresh), usedslotlist, &result, &count, &atoms), ERR_NONE);
    EXPECT_EQ(result, ERR_NONE);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(atoms, nullptr);
    // Two errors are told apart here: the call itself succeeds, since the method exists, while the
    // method reports through result that it was given nowhere to put the count. Below, the same
    // holds for the atoms.
    ASSERT_EQ(
        object_method_checked(x(), usedslotlist, &result, static_cast<int64_t*>(nullptr), &atoms),
        ERR_NONE);
    EXPECT_EQ(result, ERR_GENERIC);
    ASSERT_EQ(
        object_method_checked(x(), usedslotlist, &result, &count, static_cast<Atom**>(nullptr)),
        ERR_NONE);
    EXPECT_EQ(result, ERR_GENERIC);

    // Stored out of order on purpose: the list has to come back ascending, and the locked slot 2
    // stays in it.
    send(x(), "store", {L(10)});
    send(x(), "store", {L(0)});
    send(x(), "lock", {L(2), L(1)});
    EXPECT_EQ(answer("getslotlist"), Lines{"slotlist 0 1 2 10"});
    ASSERT_EQ(object_method_checked(x(), usedslotlist, &result, &count, &atoms), ERR_NONE);
    EXPECT_EQ(result, ERR_NONE);
    ASSERT_EQ(count, 4);
    EXPECT_EQ(atom_gettext(Atoms(atoms, 4)), "0 1 2 10");
    // The array was allocated for the caller, who has to free it. For an empty list there is none,
    // as the null above shows.
    sysmem_freeptr(atoms);

    Symbol* isusedslot = gensym("isusedslot");
    EXPECT_EQ(object_method_imp(x(), isusedslot, int64_t{1}), 1);
    // The result is a set of flags: 1 for used plus 16 for locked makes 17. Test the bit when only
    // one of them matters, as comparing with 1 would miss a locked slot.
    EXPECT_EQ(object_method_imp(x(), isusedslot, int64_t{2}), 17) << "used and locked";
    EXPECT_EQ(object_method_imp(x(), isusedslot, int64_t{3}), 0);
    EXPECT_EQ(object_method_imp(x(), isusedslot, int64_t{-1}), 0);

    Symbol* isedited = gensym("isedited");
    EXPECT_EQ(object_method_imp(x(), isedited), 0);
    send(x(), "recall", {L(1), L(2), F(0.5)});
    EXPECT_EQ(object_method_imp(x(), isedited), 1);
}

TEST_F(Access, MessagesBeforeStartUpAreHandledAfterIt) {
    Object* c = nullptr;
    Object* y = obj(nearer_storage(&c));
    clear_captured();
    // The queues have not run since t was made, so it has not started up yet. What follows is
    // queued in the order sent, and only the last message, getedited, is answered on the spot.
    send(y, "getcurrent");
    send(y, "setstoredvalue", {S("c"), L(1), L(5)});
    send(y, "getstoredvalue", {S("c"), L(1)});
    send(y, "getslotlist");
    send(y, "store", {L(2)});
    send(y, "setall", {S("c"), L(6)});
    send(y, "getstoredvalue", {S("c"), L(2)});
    send(y, "getedited");
    EXPECT_EQ(replies_of(y), Lines{"edited 0"}) << "only getedited answers at once";
    host::run_pending();
    // The later replies show that the order was kept: slot 1 has the entry 5 but the slot list is
    // still empty, as store comes after it. Then store makes slot 2 used with c's 0, and setall
    // turns that into the 6.
    EXPECT_EQ(replies_of(y), (Lines{"edited 0", "read t.json 0", "current -1", "c 5", "slotlist", "c 6"}))
        << "the start-up load comes first";
}

}  // namespace
}  // namespace vrex::test
