// Recall: "recall", "fade", "int", "float" and "recallmulti" set the clients
// from their slot entries.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <string>
#include <vector>

#include "clients/items.h"
#include "slots/slot.h"
#include "storage/storage.h"
#include "tests/storage/fixture.h"

namespace vrex::test {
namespace {

using Lines = std::vector<std::string>;

// The client's entry for `slot`, found in its store (the module's own lookup
// is not linked into the tests).
const Slot* slot_entry_lookup_in_test(Item* r, int32_t slot) {
    for (const Slot& e : r->slots)
        if (e.number == slot) return &e;
    return nullptr;
}

// A storage object s with clients a, sub::b, sub::c (in a subpatcher sub)
// and slots 1 and 2 holding a = 0 / 10, b = 1 / 2, c = x 3 / y 5.
class Recall : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        s = make(top, "vrexstorage", {S("s")}, "s");
        a = obj(make(top, "vrex", {S("a")}, "a"));
        sub = named_subpatcher(top, "sub");
        b = obj(make(sub, "vrex", {S("b")}, "b"));
        c = obj(make(sub, "vrex", {S("c")}, "c"));
        host::run_pending();
        set(a, {L(0)}), set(b, {L(1)}), set(c, {S("x"), L(3)});
        send(obj(s), "store", {L(1)});
        set(a, {L(10)}), set(b, {L(2)}), set(c, {S("y"), L(5)});
        send(obj(s), "store", {L(2)});
        clear_captured();
    }
    Storage* storage() { return static_cast<Storage*>(obj(s)); }
    void set(Object* o, std::vector<Atom> v) { object_setvalueof(o, v); }
    // What the clients printed (their outlets), then the storage object's replies.
    Lines out(Object* who) { return replies_of(who); }
    Lines clients() {
        Lines lines;
        for (const std::string& l : all_replies())
            if (l.rfind("s: ", 0) != 0) lines.push_back(l);
        return lines;
    }

    Box* s = nullptr;
    Patcher* sub = nullptr;
    Object *a = nullptr, *b = nullptr, *c = nullptr;
};

TEST_F(Recall, ArgumentsChooseAPlainOrAnInterpolatedRecallAndTheReply) {
    struct Case {
        const char* selector;
        std::vector<Atom> args;
        Lines reply;         // the storage object's replies
        int32_t current_a;   // afterwards
        const char* a_value; // what a printed, or null for nothing
    } cases[] = {
        {"recall", {L(1)}, {"recall 1"}, 1, "int 0"},
        {"recall", {L(2), L(1)}, {"recall 2 1"}, 2, "int 10"},
        {"recall", {L(1), L(2), F(0.0)}, {"recall 1 2 0."}, 1, "int 0"},
        {"recall", {L(1), L(2), F(1.0)}, {"recall 1 2 1."}, 2, "int 10"},
        {"recall", {L(1), L(2), F(0.5), L(9), L(9)}, {"recall 1 2 0.5"}, 1, nullptr},
        {"fade", {L(1), L(2), F(0.25)}, {"recall 1 2 0.25"}, 1, nullptr},
        {"recall", {L(-1)}, {}, -1, nullptr},
        {"recall", {L(1), L(-1), F(0.5)}, {}, -1, nullptr},
        {"recall", {L(-4)}, {"recall -4"}, -1, nullptr},
        {"float", {F(2.0)}, {"recall 2."}, 2, "int 10"},
        {"float", {F(1.5)}, {"recall 1.5"}, 1, nullptr},
        {"int", {L(1)}, {"recall 1"}, 1, "int 0"},
        {"recall", {S("a")}, {}, -1, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.selector + std::string(" ") + atom_gettext(k.args));
        storage()->current_a = -1;
        clear_captured();
        send(obj(s), k.selector, k.args);
        EXPECT_EQ(out(obj(s)), k.reply);
        if (k.a_value) {
            EXPECT_EQ(out(a), Lines{k.a_value});
            EXPECT_EQ(storage()->current_a, k.current_a);
        } else if (k.reply.empty()) {
            EXPECT_TRUE(out(a).empty());
            EXPECT_EQ(storage()->current_a, -1);
        }
    }
}

TEST_F(Recall, APlainRecallSetsClientsLowestPriorityFirstAtEachLevel) {
    send(obj(s), "priority", {S("a"), L(5)});
    send(obj(s), "priority", {S("sub::c"), L(-1)});
    Probe* heard = listen(obj(s));
    send(obj(s), "recall", {L(1)});
    EXPECT_EQ(clients(), (Lines{"sub::c: x 3", "sub::b: int 1", "a: int 0"}));
    EXPECT_EQ(storage()->current_a, 1);
    EXPECT_EQ(storage()->current_count, 1);
    EXPECT_FALSE(storage()->edited);
    EXPECT_EQ(heard->heard, Lines{"modified"});
}

TEST_F(Recall, OneNamedClientOrAliasIsRecalledAlone) {
    send(obj(s), "alias", {S("sub::b"), S("bee")});
    int32_t current = storage()->current_a;
    send(obj(s), "recall", {S("bee"), L(1)});
    EXPECT_EQ(clients(), Lines{"sub::b: int 1"});
    EXPECT_EQ(out(obj(s)), Lines{"recall bee 1"});
    EXPECT_EQ(storage()->current_a, current) << "a recall of one client leaves the current slot";
    clear_captured();
    send(obj(s), "recall", {S("sub"), L(2)});  // a patcher node: every client below it
    EXPECT_EQ(clients(), (Lines{"sub::b: int 2", "sub::c: y 5"}));
    EXPECT_TRUE(storage()->edited);
}

TEST_F(Recall, ChangemodeSendsOnlyWhatDiffersAfterTheFirstRecall) {
    send(obj(s), "changemode", {L(1)});
    send(obj(s), "recall", {L(2)});  // the force-send flag: every client
    EXPECT_EQ(clients().size(), 3u);
    clear_captured();
    send(obj(s), "recall", {L(2)});
    EXPECT_TRUE(clients().empty()) << "every client holds slot 2 already";
    set(a, {L(4)});
    clear_captured();
    send(obj(s), "recall", {L(2)});
    EXPECT_EQ(clients(), Lines{"a: int 10"});
    send(obj(s), "changemode", {L(1)});  // sets the force-send flag again
    clear_captured();
    send(obj(s), "recall", {L(2)});
    EXPECT_EQ(clients().size(), 3u);
}

// A NaN on either side of a comparison makes the values differ, so changemode
// never holds back a client whose value holds one.
TEST_F(Recall, ChangemodeNeverFindsANaNEqual) {
    struct Case {
        std::vector<Atom> value;  // a's value in slot 3 and its last value
        bool sent_again;
    } cases[] = {
        {{F(NAN)}, true},
        {{L(1), F(NAN)}, true},
        {{F(NAN), S("x")}, true},
        {{F(2.5), S("x")}, false},
    };
    send(obj(s), "changemode", {L(1)});
    for (const Case& k : cases) {
        SCOPED_TRACE(atom_gettext(k.value));
        set(a, k.value);
        send(obj(s), "store", {L(3)});
        send(obj(s), "recall", {L(3)});  // a's last value is now the slot's
        clear_captured();
        send(obj(s), "recall", {L(3)});
        EXPECT_EQ(out(a).size(), k.sent_again ? 1u : 0u);
        EXPECT_TRUE(out(b).empty()) << "b holds slot 3's value already";
    }
}

// Normalised weights within DBL_EPSILON of 0 or 1 are exactly 0 or 1: below
// the weight of slot 2 is 0.9999999999999999 before it is snapped, and that
// of slot 0 is -1 (a weight below DBL_EPSILON).
TEST_F(Recall, RecallmultiSnapsWeightsNearZeroAndOneExactly) {
    set(a, {L(7)});
    send(obj(s), "store", {L(0)});
    struct Case {
        std::vector<Atom> args;
        const char* a;
    } cases[] = {
        {{F(2.11)}, "float 10."},
        {{L(2), F(-0.5)}, "float 20."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(atom_gettext(k.args));
        clear_captured();
        send(obj(s), "recallmulti", k.args);
        EXPECT_EQ(out(a), Lines{k.a});
    }
}

TEST_F(Recall, AnInactiveNodeIsSkippedByAPlainRecallButNotItsInterpolatedClients) {
    send(obj(s), "interp", {S("sub::c"), S("off")});
    send(obj(s), "active", {S("sub"), L(0)});
    send(obj(s), "active", {S("sub::c"), L(1)});
    send(obj(s), "recall", {L(1)});
    EXPECT_EQ(clients(), Lines{"a: int 0"});
    clear_captured();
    send(obj(s), "recall", {L(1), L(2), F(0.5)});
    // c is active below an inactive node, and with interpolation off it gets slot 1.
    Lines lines = clients();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "sub::c: x 3"), 1) << ::testing::PrintToString(lines);
}

TEST_F(Recall, RecallmultiMixesSlotsByWeight) {
    struct Case {
        std::vector<Atom> args;
        const char* a;
    } cases[] = {
        {{L(1), L(2)}, "float 5."},
        {{F(1.25), F(2.75)}, "float 7.5"},    // weights 0.25 and 0.75
        {{F(1.5), L(2)}, "float 6.666666666666666"},  // 1/3 and 2/3
        {{L(2)}, "float 10."},
        {{F(1.0), F(2.0)}, "float 0."},       // raw weights 0 and 0
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(atom_gettext(k.args));
        clear_captured();
        send(obj(s), "recallmulti", k.args);
        EXPECT_EQ(out(a), Lines{k.a});
        EXPECT_TRUE(out(obj(s)).empty()) << "no reply";
    }
    clear_captured();
    send(obj(s), "recallmulti", {L(1), L(2)});
    EXPECT_EQ(out(c), Lines{"x 4."}) << "the first slot's symbol passes, the numbers mix";
    // A slot a client has no entry in adds nothing; the others keep their weights.
    set(a, {L(20)});
    send(obj(s), "store", {S("a"), L(3)});
    clear_captured();
    send(obj(s), "recallmulti", {L(3), L(4)});
    EXPECT_EQ(out(a), Lines{"float 10."});
    // Entries of 3, 5 and 4 numbers mix into 3.
    set(b, {L(1), L(1), L(1)});
    send(obj(s), "store", {S("sub::b"), L(5)});
    set(b, {L(3), L(3), L(3), L(3), L(3)});
    send(obj(s), "store", {S("sub::b"), L(6)});
    set(b, {L(5), L(5), L(5), L(5)});
    send(obj(s), "store", {S("sub::b"), L(7)});
    clear_captured();
    send(obj(s), "recallmulti", {L(5), L(6), L(7)});
    EXPECT_EQ(out(b), Lines{"list 3. 3. 3."});
    // The active clients of an inactive node are still mixed.
    send(obj(s), "active", {S("sub"), L(0)});
    send(obj(s), "active", {S("sub::b"), L(1)});
    clear_captured();
    send(obj(s), "recallmulti", {L(1), L(2)});
    EXPECT_EQ(out(b), Lines{"float 1.5"});
    clear_captured();
    int32_t before = storage()->current_a;
    send(obj(s), "recallmulti", {S("a"), L(1)});
    EXPECT_TRUE(clients().empty());
    EXPECT_EQ(storage()->current_a, before);
}

// Recall on the scheduler thread while the main thread stores and clients
// report their own changes: no deadlock, no torn or lost value.
TEST_F(HostFixture, RecallOnTheSchedulerWhileTheMainThreadStores) {
    Box* s = make(top, "vrexstorage", {S("s"), S("@outputmode"), L(1)}, "s");
    std::vector<Object*> clients = vrexes(top, 20);
    host::run_pending();
    host::set_output_sink([](Object*, long, Symbol*, Atoms) {});
    for (int64_t slot : {1, 2}) {
        for (Object* c : clients) object_setvalueof(c, std::vector<Atom>{L(slot), L(slot)});
        send(obj(s), "store", {L(slot)});
    }
    std::atomic<bool> done{false};
    std::thread recaller([&] {
        host::run_on_scheduler([&] {
            for (int round = 0; round < 2000; ++round) {
                typedmess(obj(s), gensym("recall"), std::vector<Atom>{L(1 + round % 2)});
                typedmess(obj(s), gensym("recall"), std::vector<Atom>{L(1), L(2), F(0.5)});
            }
        });
        done = true;
    });
    for (int64_t round = 0; !done; ++round) {
        Object* c = clients[static_cast<size_t>(round) % clients.size()];
        object_setvalueof(c, std::vector<Atom>{L(round), L(round)});
        send(obj(s), "store", {L(3 + round % 2)});
    }
    recaller.join();
    host::run_pending();

    auto* x = static_cast<Storage*>(obj(s));
    for (Object* c : clients) {
        std::vector<Atom> v;
        object_getvalueof(c, v);
        ASSERT_EQ(v.size(), 2u);
        EXPECT_EQ(atom_getfloat(&v[0]), atom_getfloat(&v[1])) << "never half set";
    }
    send(obj(s), "store", {L(3)});  // nothing else is running now: every client is stored
    auto* root = static_cast<Item*>(linklist_getindex(x->client_list, 0));
    ASSERT_NE(root, nullptr);
    for (long i = 0, n = linklist_getsize(root->children); i < n; ++i) {
        auto* r = static_cast<Item*>(linklist_getindex(root->children, i));
        for (int32_t slot : {1, 2}) {
            std::string expected = std::to_string(slot) + " " + std::to_string(slot);
            EXPECT_EQ(atom_gettext(slot_entry_atoms(slot_entry_lookup_in_test(r, slot))), expected)
                << "slot " << slot << " of " << r->full_name->s_name;
        }
        EXPECT_NE(slot_entry_lookup_in_test(r, 3), nullptr);
    }
}

}  // namespace
}  // namespace vrex::test
