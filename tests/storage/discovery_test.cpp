// Client discovery: which family objects become a storage object's clients,
// under which full names, and what happens when they come and go.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "clients/items.h"
#include "storage/storage.h"
#include "tests/storage/fixture.h"

namespace vrex::test {
namespace {

using Discovery = HostFixture;
using Level = host::ConsoleLevel;

void collect(Linklist* list, bool bound, std::vector<std::string>& out) {
    for (long i = 0, n = list ? linklist_getsize(list) : 0; i < n; ++i) {
        auto* r = static_cast<Item*>(linklist_getindex(list, i));
        if (r->children)
            collect(r->children, bound, out);
        else if (item_bound(r) == bound)
            out.push_back(r->full_name->s_name);
    }
}

// The full names of the bound clients, depth first in hierarchy order.
std::vector<std::string> clients_of_storage(Storage* x) {
    std::vector<std::string> out;
    collect(x->client_list, true, out);
    return out;
}
std::vector<std::string> clients_of(Box* b) {
    return clients_of_storage(storage(b));
}

// The full names of the missing clients (records without a box).
std::vector<std::string> missing_of(Box* b) {
    std::vector<std::string> out;
    collect(storage(b)->client_list, false, out);
    return out;
}

using Names = std::vector<std::string>;

TEST_F(Discovery, FullNamesFollowThePatcherLevels) {
    struct Case {
        int greedy;
        Names clients;
    } cases[] = {{0, {"a", "sub::b", "sub::deeper::c"}}, {2, {"a"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.greedy);
        Box* s = make(top, "vrexstorage", {S("s"), S("@greedy"), L(c.greedy)}, "s");
        make(top, "vrex", {S("a")}, "a");
        Patcher* sub = named_subpatcher(top, "sub");
        make(sub, "vrex", {S("b")}, "b");
        Patcher* deeper = named_subpatcher(sub, "deeper");
        make(deeper, "vrex", {S("c")}, "c");
        host::run_pending();
        EXPECT_EQ(clients_of(s), c.clients);
        host::patcher_free(top);
        top = host::patcher_new(gensym("top"));
    }
}

TEST_F(Discovery, TheNearerStorageObjectTakesAClientAndAGreedyOneTakesItToo) {
    struct Case {
        int greedy;
        const char* outer_varname;
        Names outer;
    } cases[] = {
        {0, "outer", {}},
        {1, "outer", {"sub::a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.greedy) + (c.outer_varname ? " named" : " unnamed"));
        Box* outer = make(top, "vrexstorage", {S("@greedy"), L(c.greedy)}, c.outer_varname);
        Patcher* sub = named_subpatcher(top, "sub");
        Box* inner = make(sub, "vrexstorage", {S("inner")}, "inner");
        make(sub, "vrex", {S("a")}, "a");
        host::run_pending();
        EXPECT_EQ(clients_of(inner), Names{"a"});
        Names outer_clients = clients_of(outer);
        std::erase(outer_clients, "sub::inner");  // the inner storage object is a client too
        EXPECT_EQ(outer_clients, c.outer);
        host::patcher_free(top);
        top = host::patcher_new(gensym("top"));
    }
}

TEST_F(Discovery, StorageObjectsInOnePatcherRefuseEachOtherButNestOnesBelow) {
    Box* s = make(top, "vrexstorage", {S("s")}, "s");
    Box* twin = make(top, "vrexstorage", {S("twin")}, "twin");
    Patcher* sub = named_subpatcher(top, "sub");
    Box* nested = make(sub, "vrexstorage", {S("n")}, "n");
    host::run_pending();
    const char* feedback =
        "potential feedback routing detected. vrexstorage cannot manage other vrexstorage "
        "objects in the same patcher.";
    // Every offer of one to the other is refused with the warning.
    for (Box* b : {s, twin}) {
        std::vector<std::string> warnings = console_of(obj(b), Level::Warning);
        EXPECT_FALSE(warnings.empty());
        EXPECT_EQ(std::count(warnings.begin(), warnings.end(), feedback),
                  static_cast<long>(warnings.size()));
    }
    // The one an offer meets first in the patcher takes the nested object and
    // stops the offer there.
    EXPECT_EQ(clients_of(s), Names{"sub::n"});
    EXPECT_TRUE(clients_of(twin).empty());
    Item* r = record(s, "sub::n");
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->nested_storage);
    EXPECT_FALSE(storage(s)->nested_rebuild_guard);
    EXPECT_TRUE(clients_of(nested).empty());
}

TEST_F(Discovery, AnAutovrexGroupAddsItsMembersWithoutALevel) {
    Box* s = make(top, "vrexstorage", {S("s"), S("@notifymode"), L(1)}, "s");
    make(top, "number", {}, "y");
    make(top, "number", {}, "x");
    make(top, "autovrex", {S("g")}, "g");
    host::run_pending();
    EXPECT_EQ(clients_of(s), (Names{"x", "y"}));
    EXPECT_EQ(replies_of(obj(s)), (std::vector<std::string>{"client_add x", "client_add y", "read s.json 0"}));

    clear_captured();
    Box* z = make(top, "flonum", {}, "z");
    host::run_pending();
    EXPECT_EQ(clients_of(s), (Names{"x", "y", "z"}));
    EXPECT_EQ(replies_of(obj(s)), std::vector<std::string>{"client_add z"});
    clear_captured();
    host::box_free(z);
    host::run_pending();
    EXPECT_EQ(clients_of(s), (Names{"x", "y"}));
    EXPECT_EQ(missing_of(s), Names{"z"});
    // A group that lost a member is rebuilt: its other members are registered again.
    EXPECT_EQ(replies_of(obj(s)), (std::vector<std::string>{"client_remove z", "client_remove x",
                                                            "client_remove y", "client_add x",
                                                            "client_add y"}));
}

TEST_F(Discovery, ADeletedClientStaysAsAMissingClientUntilItComesBack) {
    Box* s = make(top, "vrexstorage", {S("s")}, "s");
    Box* a = make(top, "vrex", {S("a")}, "a");
    host::run_pending();
    Item* r = record(s, "a");
    ASSERT_NE(r, nullptr);
    host::box_free(a);
    host::run_pending();
    EXPECT_EQ(missing_of(s), Names{"a"});
    EXPECT_EQ(record(s, "a"), r) << "the record stays";
    make(top, "vrex", {S("a")}, "a");
    host::run_pending();
    EXPECT_EQ(clients_of(s), Names{"a"});
    EXPECT_EQ(record(s, "a"), r) << "and is bound again";
}

TEST_F(Discovery, ABpatcherOrPolyMadeAtRunTimeBringsItsClients) {
    std::filesystem::path file = std::filesystem::temp_directory_path() /
                                 ("vrex_discovery_" + std::to_string(::getpid()) + ".ztt");
    std::ofstream(file) << R"({"patcher": {"boxes": [
        {"class": "vrex", "varname": "k", "args": ["k"]}]}})";
    Box* s = make(top, "vrexstorage", {S("s")}, "s");
    host::run_pending();
    make(top, "bpatcher", {S(file.c_str())}, "bp");
    host::run_pending();
    EXPECT_EQ(clients_of(s), Names{"bp::k"});
    make(top, "poly~", {S(file.c_str()), L(2)}, "pv");
    host::run_pending();
    EXPECT_EQ(clients_of(s), (Names{"bp::k", "pv.1::k", "pv.2::k"}));
    std::filesystem::remove(file);
}

TEST_F(Discovery, NotifymodeReportsEveryClientOnceAlsoWhenTheObjectIsFreed) {
    Box* s = make(top, "vrexstorage", {S("s"), S("@notifymode"), L(1)}, "s");
    make(top, "vrex", {S("a")}, "a");
    Patcher* sub = named_subpatcher(top, "sub");
    make(sub, "vrex", {S("b")}, "b");
    host::run_pending();
    EXPECT_EQ(replies_of(obj(s)),
              (std::vector<std::string>{"client_add a", "client_add sub::b", "read s.json 0"}));
    clear_captured();
    Object* x = obj(s);
    host::box_free(s);
    EXPECT_EQ(replies_of(x), (std::vector<std::string>{"client_remove a", "client_remove sub::b"}));
}

TEST_F(Discovery, NewVrexClientsTakeTheirDefaultsAndKeepLaterSettingsThroughRebuilds) {
    Box* s = make(top, "vrexstorage", {S("s")}, "s");
    make(top, "vrex",
         {S("a"), S("@default_active"), L(0), S("@default_priority"), L(3), S("@default_interp"),
          S("thresh"), F(0.2)},
         "a");
    host::run_pending();
    clear_captured();
    send(obj(s), "getactive", {S("a")});
    send(obj(s), "getpriority", {S("a")});
    send(obj(s), "getinterp", {S("a")});
    EXPECT_EQ(replies_of(obj(s)),
              (std::vector<std::string>{"active a 0", "priority a 3", "interp a thresh 0.2"}));
    // A rebuild binds the same client again: what was set since stays.
    send(obj(s), "priority", {S("a"), L(7)});
    send(obj(s), "active", {S("a"), L(1)});
    send(obj(s), "greedy", {L(1)});
    clear_captured();
    send(obj(s), "getactive", {S("a")});
    send(obj(s), "getpriority", {S("a")});
    EXPECT_EQ(replies_of(obj(s)), (std::vector<std::string>{"active a 1", "priority a 7"}));
}

// A storage object nested in a subpatcher that the scan meets before the
// client's own subpatcher rebuilds the hierarchy from inside the outer rebuild.
TEST_F(Discovery, SettingsSurviveEveryRebuildWithAndWithoutANestedStorageObject) {
    std::filesystem::path file = std::filesystem::temp_directory_path() /
                                 ("vrex_rebuild_" + std::to_string(::getpid()) + ".ztt");
    std::ofstream(file) << R"({"patcher": {"boxes": [
        {"class": "vrex", "varname": "k", "args": ["k"]}]}})";
    const char* triggers[] = {"a client's name changes", "subscribe", "the greedy setter",
                              "a bpatcher deleted"};
    auto pull = [&](const std::string& trigger, Box* s, Box* a, Box* bp) {
        if (trigger == triggers[0]) jbox_set_varname(a, gensym("a2"));
        if (trigger == triggers[1]) send(obj(s), "subscribe", {S("q")});
        if (trigger == triggers[2]) send(obj(s), "greedy", {L(0)});
        if (trigger == triggers[3]) host::box_free(bp);
    };
    for (bool nested : {false, true}) {
        for (const char* trigger : triggers) {
            SCOPED_TRACE(std::string(trigger) + (nested ? ", nested storage" : ""));
            Box* s = make(top, "vrexstorage", {S("s")}, "s");
            Box* a = make(top, "vrex", {S("a"), S("@default_priority"), L(3)}, "a");
            if (nested) make(named_subpatcher(top, "sub"), "vrexstorage", {S("inner")}, "inner");
            make(named_subpatcher(top, "zz"), "vrex",
                 {S("m"), S("@default_priority"), L(3), S("@default_active"), L(1),
                  S("@default_interp"), S("linear")},
                 "m");
            Box* bp = make(top, "bpatcher", {S(file.c_str())}, "bp");
            host::run_pending();
            send(obj(s), "priority", {S("zz::m"), L(7)});
            send(obj(s), "active", {S("zz::m"), L(0)});
            send(obj(s), "interp", {S("zz::m"), S("exp"), L(3)});
            pull(trigger, s, a, bp);
            host::run_pending();
            clear_captured();
            send(obj(s), "getpriority", {S("zz::m")});
            send(obj(s), "getactive", {S("zz::m")});
            send(obj(s), "getinterp", {S("zz::m")});
            EXPECT_EQ(replies_of(obj(s)),
                      (std::vector<std::string>{"priority zz::m 7", "active zz::m 0",
                                                "interp zz::m exp 3."}));
            host::patcher_free(top);
            top = host::patcher_new(gensym("top"));
        }
    }
    std::filesystem::remove(file);
}

// Records of every level with the full name `name`.
long records_named(Linklist* list, const char* name) {
    long count = 0;
    for (long i = 0, n = list ? linklist_getsize(list) : 0; i < n; ++i) {
        auto* r = static_cast<Item*>(linklist_getindex(list, i));
        count += text_of(r->full_name) == name;
        count += records_named(r->children, name);
    }
    return count;
}

// A client whose object comes back as another kind under the same full name
// (a vrex for a member of the autovrex group g, or the other way round) is the
// same record, moved to its new place with its entries and settings.
TEST_F(Discovery, AClientThatChangesKindKeepsItsRecord) {
    for (bool to_vrex : {true, false}) {
        SCOPED_TRACE(to_vrex ? "member to vrex" : "vrex to member");
        Box* s = make(top, "vrexstorage", {S("s")}, "s");
        make(top, "autovrex", {S("g")}, "g");
        Box* x = to_vrex ? make(top, "number", {}, "x")
                         : make(top, "vrex", {S("x"), S("@pullvalue"), L(1)}, "x");
        host::run_pending();
        object_setvalueof(obj(x), std::vector<Atom>{L(5)});
        send(obj(s), "store", {L(1)});
        send(obj(s), "alias", {S("x"), S("kx")});
        send(obj(s), "priority", {S("x"), L(4)});
        Item* r = record(s, "x");
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->autovrex_member, to_vrex);
        EXPECT_EQ(r->pull_value, !to_vrex);
        host::box_free(x);
        host::run_pending();
        x = to_vrex ? make(top, "vrex", {S("x"), S("@default_priority"), L(2)}, "x")
                    : make(top, "number", {}, "x");
        host::run_pending();
        EXPECT_EQ(record(s, "x"), r);
        EXPECT_EQ(records_named(storage(s)->client_list, "x"), 1);
        EXPECT_TRUE(missing_of(s).empty());
        EXPECT_EQ(r->autovrex_member, !to_vrex);
        EXPECT_FALSE(r->pull_value);
        clear_captured();
        send(obj(s), "recall", {L(1)});
        std::vector<Atom> value;
        object_getvalueof(obj(x), value);
        EXPECT_EQ(atom_gettext(value), "5");
        send(obj(s), "getalias", {S("x")});
        // A new vrex takes its defaults, as every new vrex does; a member has none.
        send(obj(s), "getpriority", {S("x")});
        EXPECT_EQ(replies_of(obj(s)),
                  (std::vector<std::string>{"recall 1", "alias x kx",
                                            to_vrex ? "priority x 2" : "priority x 4"}));
        host::patcher_free(top);
        top = host::patcher_new(gensym("top"));
    }
}

// A client and a patcher level (a subpatcher, an autovrex group) of one
// name are records of their own: neither becomes the other, whose entries
// the files would then leave out or give to the wrong kind.
TEST_F(Discovery, AClientAndALevelOfOneNameAreRecordsOfTheirOwn) {
    for (bool to_client : {true, false}) {
        SCOPED_TRACE(to_client ? "group to vrex" : "vrex to subpatcher");
        Box* s = make(top, "vrexstorage", {S("s")}, "s");
        make(top, "number", {}, "x");
        Box* first =
            to_client ? make(top, "autovrex", {S("g")}, "g") : make(top, "vrex", {S("g")}, "g");
        host::run_pending();
        Item* before = record(s, "g");
        ASSERT_NE(before, nullptr);
        host::box_free(first);
        host::run_pending();
        Object* v = to_client ? obj(make(top, "vrex", {S("g")}, "g"))
                              : obj(make(named_subpatcher(top, "g"), "vrex", {S("k")}, "k"));
        host::run_pending();
        Item* now = record(s, to_client ? "g" : "g::k");
        ASSERT_NE(now, nullptr);
        EXPECT_EQ(now->children, nullptr) << "a client";
        EXPECT_TRUE(item_bound(now));
        EXPECT_NE(now, before);
        EXPECT_EQ(before->children != nullptr, to_client)
            << "the record of the other kind stays as it was";
        EXPECT_FALSE(item_bound(before));
        object_setvalueof(v, std::vector<Atom>{L(6)});
        send(obj(s), "store", {L(2)});
        object_setvalueof(v, std::vector<Atom>{L(0)});
        clear_captured();
        send(obj(s), "recall", {L(2)});
        EXPECT_EQ(replies_of(v), std::vector<std::string>{"int 6"});
        host::patcher_free(top);
        top = host::patcher_new(gensym("top"));
    }
}

// Two autovrex groups in one patcher bind the same boxes: each is one client,
// of the group that took it first, also when it comes at run time.
TEST_F(Discovery, TwoGroupsBindingOneBoxMakeOneClient) {
    Box* s = make(top, "vrexstorage", {S("s")}, "s");
    make(top, "number", {}, "n");
    make(top, "autovrex", {S("g")}, "g");
    make(top, "autovrex", {S("h")}, "h");
    host::run_pending();
    make(top, "number", {}, "m");
    host::run_pending();
    send(obj(s), "greedy", {L(0)});
    EXPECT_EQ(clients_of(s), (Names{"n", "m"}));
    EXPECT_EQ(records_named(storage(s)->client_list, "n"), 1);
    EXPECT_EQ(records_named(storage(s)->client_list, "m"), 1);
}

// A vrex that takes the name of a nested storage object is a plain client:
// it is interpolated and mixed as one, not told slots to recall.
TEST_F(Discovery, AVrexInThePlaceOfANestedStorageObjectIsAPlainClient) {
    Box* s = make(top, "vrexstorage", {S("s")}, "s");
    Patcher* sub = named_subpatcher(top, "sub");
    Box* inner = make(sub, "vrexstorage", {S("inner")}, "inner");
    host::run_pending();
    ASSERT_NE(record(s, "sub::inner"), nullptr);
    EXPECT_TRUE(record(s, "sub::inner")->nested_storage);
    host::box_free(inner);
    host::run_pending();
    Object* v = obj(make(sub, "vrex", {S("inner")}, "inner"));
    host::run_pending();
    ASSERT_NE(record(s, "sub::inner"), nullptr);
    EXPECT_FALSE(record(s, "sub::inner")->nested_storage);
    for (int64_t slot : {1, 2}) {
        object_setvalueof(v, std::vector<Atom>{L(slot == 1 ? 0 : 10)});
        send(obj(s), "store", {L(slot)});
    }
    clear_captured();
    send(obj(s), "recall", {L(1), L(2), F(0.5)});
    send(obj(s), "recallmulti", {L(1), L(2)});
    EXPECT_EQ(replies_of(v), (std::vector<std::string>{"float 5.", "float 5."}));
}

// Objects that someone still holds when their patch closes (a line queued
// on another thread holds its object, for one) reach nothing of it later.
TEST_F(Discovery, ObjectsHeldPastTheirPatchReachNothingOfIt) {
    Patcher* p = host::patcher_new(gensym("held"));
    Box* s = make(p, "vrexstorage", {S("s")}, "s");
    make(p, "vrex", {S("a")}, "a");
    make(p, "number", {}, "n");
    Box* g = make(p, "autovrex", {S("g")}, "g");
    host::run_pending();
    auto* x = storage(s);
    Object* group = obj(g);
    object_retain(x);
    object_retain(group);
    host::patcher_free(p);
    EXPECT_EQ(x->patcher, nullptr);
    qelem_set(x->rebuild_task);  // a rebuild asked for now finds no patch
    host::run_pending();
    EXPECT_TRUE(clients_of_storage(x).empty());
    auto* members = object_method_obj<Hashtab>(group, gensym("getattachtab"));
    ASSERT_NE(members, nullptr);
    EXPECT_EQ(hashtab_getsize(members), 0);
    object_free(group);
    object_free(x);
}

TEST_F(Discovery, ANameStartingWithTheSeparatorFindsTheClientOfTheBoxItResolvesTo) {
    Box* s = make(top, "vrexstorage", {S("s")}, "s");
    Patcher* sub = named_subpatcher(top, "sub");
    make(sub, "vrex", {S("b")}, "b");
    host::run_pending();
    clear_captured();
    send(obj(s), "priority", {S("::sub::b"), L(4)});
    send(obj(s), "getpriority", {S("::sub::b")});
    send(obj(s), "getpriority", {S("sub::b")});
    EXPECT_EQ(replies_of(obj(s)), (std::vector<std::string>{"priority ::sub::b 4", "priority sub::b 4"}));
}

}  // namespace
}  // namespace vrex::test
