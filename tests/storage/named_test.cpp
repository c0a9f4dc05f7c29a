// Messages addressed to objects by name: setting a value ("anything"),
// reading one ("get" + name, "dump"), "grab" and "locate".
#include <string>
#include <vector>

#include "clients/items.h"
#include "storage/storage.h"
#include "tests/storage/fixture.h"

namespace vrex::test {
namespace {

using Lines = std::vector<std::string>;

// "named_test_target": a box class whose value is any atoms; it records the
// innermost event context's kind and source at each set.
struct Target : Object {
    std::vector<Atom> value;
    long kind = -1;
    Object* source = nullptr;
    int sets = 0;
};

Err target_get(Target* x, std::vector<Atom>* out) {
    *out = x->value;
    return ERR_NONE;
}

Err target_set(Target* x, Atoms v) {
    x->value.assign(v.begin(), v.end());
    EventContext* c = eventcontext_get();
    x->kind = eventcontext_getkind(c);
    x->source = eventcontext_getobject(c);
    ++x->sets;
    return ERR_NONE;
}

Object* target_new(Symbol*, Atoms);

Class* target_class() {
    static Class* c = [] {
        Class* k = class_new<Target>("named_test_target", target_new, nullptr);
        class_addmethod(k, "getvalueof", target_get, ArgKind::Cant);
        class_addmethod(k, "setvalueof", target_set, ArgKind::Cant);
        class_register(ns_box(), k);
        return k;
    }();
    return c;
}

Object* target_new(Symbol*, Atoms) {
    return object_alloc(target_class());
}

// A storage object s (outputmode 1) with the vrex clients a and sub::c, the
// alias lead for a, the value objects n (a number, no client) and t (a
// target); a holds 5.
class Named : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        target_class();
        s = make(top, "vrexstorage", {S("s"), S("@outputmode"), L(1), S("@savemode"), L(0)}, "s");
        a = obj(make(top, "vrex", {S("a")}, "a"));
        n = obj(make(top, "number", {}, "n"));
        t = static_cast<Target*>(obj(make(top, "named_test_target", {}, "t")));
        c = obj(make(named_subpatcher(top, "sub"), "vrex", {S("c")}, "c"));
        host::run_pending();
        send(obj(s), "alias", {S("a"), S("lead")});
        object_setvalueof(a, std::vector<Atom>{L(5)});
        clear_captured();
    }
    Lines run(const char* selector, std::vector<Atom> args = {}) {
        clear_captured();
        send(obj(s), selector, std::move(args));
        host::run_pending();
        return all_replies();
    }
    Box* s = nullptr;
    Object* a = nullptr;
    Object* n = nullptr;
    Target* t = nullptr;
    Object* c = nullptr;
};

TEST_F(Named, ASelectorNamingAnObjectSetsItsValue) {
    struct Case {
        const char* selector;
        std::vector<Atom> args;
        Lines out;
    } cases[] = {
        {"n", {L(7)}, {"n: int 7"}},
        {"sub::c", {L(3)}, {"sub::c: int 3", "s: sub::c 3"}},
        {"lead", {L(6)}, {"a: int 6", "s: a 6"}},  // through the alias
        {"a::default_priority", {L(4)}, {}},       // an attribute of a
        {"nothere", {L(1)}, {}},
        {"a", {}, {}},  // no atoms: nothing to set
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.selector);
        EXPECT_EQ(run(k.selector, k.args), k.out);
    }
    EXPECT_EQ(object_attr_getlong(a, gensym("default_priority")), 4);
    EXPECT_EQ(console_of(obj(s), host::ConsoleLevel::Error), Lines{});

    // The set is attributed to the storage object.
    run("t", {S("x"), L(1)});
    EXPECT_EQ(t->kind, EVENTCONTEXT_STORAGE);
    EXPECT_EQ(t->source, obj(s));
    EXPECT_EQ(eventcontext_get(), nullptr);
}

TEST_F(Named, ChangemodeSetsOnlyADifferentValue) {
    send(obj(s), "changemode", {L(1)});
    t->value = {L(3)};
    struct Case {
        std::vector<Atom> args;
        int sets;  // the target's sets after it
    } cases[] = {
        {{L(3)}, 0},       {{F(3.0)}, 0}, {{L(3), L(3)}, 1},
        {{L(3), L(3)}, 1}, {{S("3")}, 2}, {{L(4)}, 3},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(atom_gettext(k.args));
        run("t", k.args);
        EXPECT_EQ(t->sets, k.sets);
    }
    EXPECT_EQ(storage(s)->force_send, 1) << "the force-send flag is kept for the next recall";
}

// The hold: from outputmode 3 on, a value the storage object sets by name is
// not echoed, while the client's own changes still are per mode.
TEST_F(Named, OutputmodesFromThreeOnHoldTheEcho) {
    struct Case {
        int mode;
        Lines by_name;  // s's output after "a 6"
        Lines by_hand;  // after a's own change to 7
    } cases[] = {
        {0, {}, {}},      {1, {"a 6"}, {"a 7"}}, {2, {"a 6"}, {"a 7"}}, {3, {}, {"a 7"}},
        {4, {}, {"a 7"}}, {5, {}, {"a 7"}},      {6, {}, {"a 7"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.mode);
        object_attr_setlong(obj(s), gensym("outputmode"), k.mode);
        object_setvalueof(a, std::vector<Atom>{L(5)});
        clear_captured();
        send(obj(s), "a", {L(6)});
        EXPECT_EQ(replies_of(obj(s)), k.by_name);
        EXPECT_EQ(storage(s)->outputmode, k.mode);
        clear_captured();
        object_setvalueof(a, std::vector<Atom>{L(7)});
        EXPECT_EQ(replies_of(obj(s)), k.by_hand);
    }
}

TEST_F(Named, GetSendsTheNamedValueOut) {
    struct Case {
        const char* selector;
        Lines out;
    } cases[] = {
        {"geta", {"s: a 5"}},
        {"getlead", {"s: lead 5"}},  // the name as asked
        {"getn", {"s: n 0"}},        // any object, client or not
        {"geta::default_priority", {"s: a::default_priority 0"}},
        {"get", {}},
        {"getnothere", {}},
        {"geta::nothere", {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.selector);
        EXPECT_EQ(run(k.selector), k.out);
    }
}

// A dictionary goes out as "dictionary" and a name of the storage object's
// own, under which a copy is registered; the next output updates that copy.
TEST_F(Named, ADictionaryValueGoesOutUnderOneRegisteredName) {
    make(top, "dict", {S("named_test_dict")}, "d");
    make(top, "autovrex", {S("g")}, "g");
    host::run_pending();
    ASSERT_NE(record(s, "d"), nullptr) << "d is a client";
    Dictionary* shared = dictobj_findregistered_retain(gensym("named_test_dict"));
    dictionary_appendlong(shared, gensym("k"), 1);
    Lines first = run("getd");
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(first[0].rfind("s: d dictionary ", 0), 0u) << first[0];
    Symbol* name = gensym(first[0].substr(16));
    Dictionary* copy = dictobj_findregistered_retain(name);
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy, shared);
    int64_t k = 0;
    dictionary_getlong(copy, gensym("k"), &k);
    EXPECT_EQ(k, 1);

    dictionary_appendlong(shared, gensym("k"), 2);
    EXPECT_EQ(run("getd"), first);
    Dictionary* again = dictobj_findregistered_retain(name);
    EXPECT_EQ(again, copy);
    dictionary_getlong(copy, gensym("k"), &k);
    EXPECT_EQ(k, 2);
    dictobj_release(again);
    dictobj_release(copy);
    dictobj_release(shared);
}

// A message client recalled to a stored dictionary holds a copy of its own:
// the slot may go, and its value is still there to be read.
TEST_F(Named, AMessageClientKeepsTheDictionaryARecallGaveIt) {
    Object* m = obj(make(top, "message", {}, "m"));
    make(top, "autovrex", {S("g")}, "g");
    host::run_pending();
    Dictionary* d = dictionary_new();
    dictionary_appendlong(d, gensym("k"), 1);
    Dictionary* e = dictionary_new();
    object_setvalueof(m, std::vector<Atom>{atom_obj(d)});
    send(obj(s), "store", {L(1)});
    object_setvalueof(m, std::vector<Atom>{atom_obj(d), atom_obj(e)});
    send(obj(s), "store", {L(2)});
    object_free(d);
    object_free(e);
    send(obj(s), "recall", {L(2)});
    send(obj(s), "recall", {L(1)});
    send(obj(s), "delete", {L(1)});
    send(obj(s), "delete", {L(2)});
    Lines out = run("getm");
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].rfind("s: m dictionary ", 0), 0u) << out[0];
    Dictionary* copy = dictobj_findregistered_retain(gensym(out[0].substr(16)));
    ASSERT_NE(copy, nullptr);
    int64_t k = 0;
    EXPECT_EQ(dictionary_getlong(copy, gensym("k"), &k), ERR_NONE);
    EXPECT_EQ(k, 1);
    dictobj_release(copy);
}

TEST_F(Named, DumpSendsEveryClientByPriorityThenDone) {
    send(obj(s), "priority", {S("a"), L(2)});
    object_setvalueof(c, std::vector<Atom>{L(9), S("x")});
    EXPECT_EQ(run("dump"), (Lines{"s: sub::c 9 x", "s: a 5", "s: dump done"}));

    // Without clients: nothing at all.
    Box* alone = make(named_subpatcher(top, "empty"), "vrexstorage", {S("alone")}, "alone");
    host::run_pending();
    clear_captured();
    send(obj(alone), "dump");
    EXPECT_EQ(all_replies(), Lines{});
}

TEST_F(Named, DumpAndAnythingWaitForTheStartUp) {
    Patcher* other = host::patcher_new(gensym("other"));
    Box* early = make(other, "vrexstorage", {S("early"), S("@savemode"), L(0)}, "early", true);
    Object* e = obj(make(other, "vrex", {S("e")}, "e", true));
    send(obj(early), "e", {L(8)});
    send(obj(early), "dump");
    EXPECT_EQ(all_replies(), Lines{});
    host::patcher_loadbang(other);
    host::run_pending();
    EXPECT_EQ(replies_of(e), Lines{"int 8"});
    Lines out = replies_of(obj(early));
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), "dump done");
    host::patcher_free(other);
}

// A change the storage object did not hear reaches the last value with "grab".
TEST_F(Named, GrabReadsEveryClientsValue) {
    object_detach_byptr(obj(s), object_get_box(a));
    object_setvalueof(a, std::vector<Atom>{L(42)});
    EXPECT_EQ(atom_gettext(record(s, "a")->last_value), "5");
    run("grab");
    EXPECT_EQ(atom_gettext(record(s, "a")->last_value), "42");
    send(obj(s), "store", {L(1)});
    EXPECT_EQ(run("getstoredvalue", {S("a"), L(1)}), Lines{"s: a 42"});

    // A vrex that wants to be pulled is asked again.
    object_attr_setlong(a, gensym("pullvalue"), 1);
    record(s, "a")->pull_value = 0;
    run("grab");
    EXPECT_EQ(record(s, "a")->pull_value, 1);
}

TEST_F(Named, LocateBringsThePatcherHoldingTheObjectToTheFront) {
    struct Case {
        const char* name;
        const char* front;  // the host's line; null: s posts instead
    } cases[] = {
        {"sub::c", "window sub: front"},
        {"a", "window top: front"},
        {"lead", "window top: front"},
        {"nothere", nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        run("locate", {S(k.name)});
        if (k.front) {
            EXPECT_EQ(console_of(nullptr, host::ConsoleLevel::Post), Lines{k.front});
            EXPECT_EQ(console_of(obj(s), host::ConsoleLevel::Post), Lines{});
        } else {
            EXPECT_EQ(console_of(nullptr, host::ConsoleLevel::Post), Lines{});
            EXPECT_EQ(console_of(obj(s), host::ConsoleLevel::Post),
                      Lines{"no parent patcher found"});
        }
    }
    run("locate");
    EXPECT_EQ(console_of(obj(s), host::ConsoleLevel::Post), Lines{});
}

// From the scheduler thread they are carried out on the main thread.
TEST_F(Named, FromTheSchedulerThreadTheyRunOnTheMainThread) {
    host::run_on_scheduler([&] { send(obj(s), "n", {L(3)}); });
    host::run_on_scheduler([&] { send(obj(s), "dump"); });
    EXPECT_EQ(all_replies(), Lines{});
    host::run_pending();
    EXPECT_EQ(all_replies(), (Lines{"n: int 3", "s: a 5", "s: sub::c", "s: dump done"}));
}

}  // namespace
}  // namespace vrex::test
