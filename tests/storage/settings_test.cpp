// Client settings through the storage object's messages: priority, active,
// aliases, subscriptions, and the listing of clients.
#include <algorithm>
#include <string>
#include <vector>

#include "clients/items.h"
#include "storage/storage.h"
#include "tests/storage/fixture.h"

namespace vrex::test {
namespace {

using Level = host::ConsoleLevel;
using Lines = std::vector<std::string>;

// Sends messages to a storage object and checks its replies, its console errors and the client
// records it keeps. The helpers read the client hierarchy, a tree of lists in which patcher nodes
// and groups carry a list of children. The fixture builds a small patch but doesn't start it:
// start-up comes when the pending host work first runs. A test therefore either runs that work
// first or sends messages beforehand to see how they wait.
Item* at(Linklist* list, long i) {
    return static_cast<Item*>(linklist_getindex(list, i));
}

// Symbols from gensym are interned, so equal names are equal pointers. A null list counts as empty
// and gives null; of two items with the same short name the first wins.
Item* child(Linklist* list, const char* short_name) {
    for (long i = 0, n = list ? linklist_getsize(list) : 0; i < n; ++i)
        if (at(list, i)->short_name == gensym(short_name)) return at(list, i);
    return nullptr;
}

// The top level is the child list of the first entry of client_list. Null while there is no client
// list; once there is one, it must hold an entry.
Linklist* top_list(Box* s) {
    Linklist* all = storage(s)->client_list;
    return all ? at(all, 0)->children.load() : nullptr;
}

Lines short_names(Linklist* list) {
    Lines out;
    for (long i = 0, n = list ? linklist_getsize(list) : 0; i < n; ++i)
        out.push_back(text_of(at(list, i)->short_name));
    return out;
}

// An item with a child list is taken as a node: its descendants are visited, its own name is not
// added. A leaf counts only while item_bound() holds, so a client whose box was freed drops out
// although its item stays in the list.
void collect_bound(Linklist* list, Lines& out) {
    for (long i = 0, n = list ? linklist_getsize(list) : 0; i < n; ++i) {
        Item* r = at(list, i);
        if (r->children)
            collect_bound(r->children, out);
        else if (item_bound(r))
            out.push_back(text_of(r->full_name));
    }
}

Lines clients_of(Box* s) {
    Lines out;
    collect_bound(storage(s)->client_list, out);
    return out;
}

Lines sorted_clients_of(Box* s) {
    Lines out = clients_of(s);
    std::sort(out.begin(), out.end());
    return out;
}

// SetUp runs no pending work, so each test begins with the storage object still initialising and
// decides for itself what happens before start-up.
class Settings : public HostFixture {
protected:
    // The storage object s with the clients a and b, and the subpatcher box
    // sub holding the client c and the subpatcher box deeper with d.
    void SetUp() override {
        HostFixture::SetUp();
        s = make(top, "vrexstorage", {S("s")}, "s");
        make(top, "vrex", {S("a")}, "a");
        make(top, "vrex", {S("b")}, "b");
        sub = named_subpatcher(top, "sub");
        make(sub, "vrex", {S("c")}, "c");
        Patcher* deeper = named_subpatcher(sub, "deeper");
        make(deeper, "vrex", {S("d")}, "d");
    }

    // Sends the message and answers the replies it gave.
    Lines run(const char* selector, std::vector<Atom> args = {}) {
        // Replies pile up in one list, so the count taken before sending marks where this
        // message's own begin. Before start-up, running the pending work here would also bring
        // start-up about, with the reply of its file read; the tests therefore call run() only
        // afterwards.
        size_t before = replies_of(x()).size();
        send(x(), selector, std::move(args));
        host::run_pending();
        Lines all = replies_of(x());
        return Lines(all.begin() + long(before), all.end());
    }

    Object* x() { return obj(s); }

    Box* s = nullptr;
    Patcher* sub = nullptr;
};

// Each reply repeats the name it was asked by, be it the full name or the alias. A float loses its
// fraction toward zero, so -3.75 reads back as -3 and not -4.
TEST_F(Settings, PriorityAndActiveReachTheClientByFullNameOrByAlias) {
    host::run_pending();
    run("alias", {S("a"), S("ka")});
    EXPECT_EQ(run("priority", {S("ka"), L(5)}), Lines{});
    EXPECT_EQ(record(s, "a")->priority, 5);
    EXPECT_EQ(run("getpriority", {S("ka")}), Lines{"priority ka 5"}) << "the name as asked";
    EXPECT_EQ(run("getpriority", {S("a")}), Lines{"priority a 5"});
    run("active", {S("ka"), L(0)});
    EXPECT_EQ(record(s, "a")->active, 0);
    EXPECT_EQ(run("getactive", {S("ka")}), Lines{"active ka 0"});
    run("active", {S("a"), L(7)});
    EXPECT_EQ(run("getactive", {S("a")}), Lines{"active a 1"}) << "any value but 0 is on";
    run("priority", {S("sub::c"), F(-3.75)});
    EXPECT_EQ(run("getpriority", {S("sub::c")}), Lines{"priority sub::c -3"});
    run("priority", {S("b")});
    EXPECT_EQ(run("getpriority", {S("b")}), Lines{"priority b 0"}) << "a missing value is 0";

    // Names that find no client change nothing and get no reply.
    for (std::vector<Atom> args :
         {std::vector<Atom>{S("nobody"), L(9)}, {S(""), L(9)}, {L(9)}, {}}) {
        SCOPED_TRACE(args.empty() ? "no arguments" : atom_gettext(args));
        // The cases are an unknown name, an empty name, a number where the name belongs, and
        // nothing at all. getalias differs: it replies even without a client.
        EXPECT_EQ(run("priority", args), Lines{});
        EXPECT_EQ(run("active", args), Lines{});
        EXPECT_EQ(run("getpriority", args), Lines{});
        EXPECT_EQ(run("getactive", args), Lines{});
    }
    EXPECT_EQ(record(s, "a")->priority, 5);
    EXPECT_EQ(record(s, "b")->priority, 0);
    EXPECT_EQ(record(s, "b")->active, 1);
}

TEST_F(Settings, ActiveOnAPatcherNodeReachesEveryClientBelowIt) {
    host::run_pending();
    Item* node = child(top_list(s), "sub");
    ASSERT_NE(node, nullptr);
    Item* deeper = child(node->children, "deeper");
    ASSERT_NE(deeper, nullptr);
    for (int64_t on : {0, 1}) {
        SCOPED_TRACE(on);
        run("active", {S("sub"), L(on)});
        EXPECT_EQ(node->active, on);
        EXPECT_EQ(deeper->active, on);
        EXPECT_EQ(record(s, "sub::c")->active, on);
        EXPECT_EQ(record(s, "sub::deeper::d")->active, on);
        EXPECT_EQ(record(s, "a")->active, 1) << "outside the node";
    }
    // A nested node limits the effect to its own subtree: d goes off, while c, which sits beside
    // deeper, keeps the 1 from the loop.
    run("active", {S("sub::deeper"), L(0)});
    EXPECT_EQ(record(s, "sub::deeper::d")->active, 0);
    EXPECT_EQ(record(s, "sub::c")->active, 1);
}

// Only "active" with activewritemode counts as a change of what is stored;
// with dirty on, every setting that changes marks the patch changed.
TEST_F(Settings, ChangedSettingsMarkThePatchAndActiveWithActivewritemodeTheSlots) {
    // The rows form a sequence: a gets the alias ka, gets it again, b is refused it because it is
    // taken, then a's alias is cleared, and cleared once more. Reordering them changes what each
    // should expect.
    struct Case {
        const char* selector;
        std::vector<Atom> args;
        bool changes;   // the setting changes, so dirty marks the patch
        bool modifies;  // with activewritemode on
    } cases[] = {
        {"priority", {S("a"), L(2)}, true, false},  {"active", {S("a"), L(0)}, true, true},
        {"alias", {S("a"), S("ka")}, true, false},  {"alias", {S("a"), S("ka")}, false, false},
        {"alias", {S("b"), S("ka")}, false, false}, {"alias", {S("a")}, true, false},
        {"alias", {S("a")}, false, false},          {"priority", {S("nobody"), L(2)}, false, false},
    };
    host::run_pending();
    // The alias rows end with the alias cleared, so the second pass meets them in the same state.
    // Client a already has priority 2 and active 0 by then, and the marks are still expected: for
    // these two the same value counts as a change, for an alias it does not.
    for (uint8_t dirty : {0, 1}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.selector) + " " + atom_gettext(c.args) +
                         (dirty ? " dirty" : ""));
            storage(s)->dirty = dirty;
            storage(s)->activewritemode = 1;
            storage(s)->modified = 0;
            jpatcher_set_dirty(top, false);
            run(c.selector, c.args);
            EXPECT_EQ(jpatcher_get_dirty(top), dirty && c.changes);
            EXPECT_EQ(storage(s)->modified, c.modifies);
        }
    }
    // The last row left modified at 0, so it needs no reset. With activewritemode off, even a real
    // change of active from 0 to 1 must leave it there.
    storage(s)->activewritemode = 0;
    run("active", {S("a"), L(1)});
    EXPECT_EQ(storage(s)->modified, 0);
}

// Each change is checked from both ends, getalias asking by client and resolvealias by alias,
// since the two must agree after an alias is set, replaced or cleared.
TEST_F(Settings, AliasesAreUniqueHaveNoSeparatorAndClearWithTheNameAlone) {
    host::run_pending();
    const Lines none;
    run("alias", {S("a"), S("ka")});
    EXPECT_EQ(run("getalias", {S("a")}), Lines{"alias a ka"});
    EXPECT_EQ(run("resolvealias", {S("ka")}), Lines{"resolvealias ka a"});

    // Three refusals: ka belongs to a, and a single colon is turned down just like the double one
    // the message names. Afterwards b has no alias and a still holds ka.
    run("alias", {S("b"), S("ka")});
    run("alias", {S("b"), S("k:b")});
    run("alias", {S("b"), S("k::b")});
    EXPECT_EQ(console_of(x(), Level::Error),
              (Lines{"alias must be unique", "alias cannot contain separator ('::')",
                     "alias cannot contain separator ('::')"}));
    EXPECT_EQ(run("getalias", {S("b")}), Lines{"alias b \"\""});
    EXPECT_EQ(run("resolvealias", {S("k:b")}), Lines{"resolvealias k:b \"\""});
    EXPECT_EQ(run("resolvealias", {S("ka")}), Lines{"resolvealias ka a"});

    clear_captured();
    run("alias", {S("a"), S("ka")});
    EXPECT_EQ(console_of(x(), Level::Error), none) << "its own alias again is no duplicate";

    // A new alias frees the old one for another client.
    run("alias", {S("a"), S("kb")});
    EXPECT_EQ(run("resolvealias", {S("ka")}), Lines{"resolvealias ka \"\""});
    run("alias", {S("b"), S("ka")});
    EXPECT_EQ(run("resolvealias", {S("ka")}), Lines{"resolvealias ka b"});
    EXPECT_EQ(console_of(x(), Level::Error), none);

    run("alias", {S("a")});
    EXPECT_EQ(run("getalias", {S("a")}), Lines{"alias a \"\""});
    EXPECT_EQ(run("resolvealias", {S("kb")}), Lines{"resolvealias kb \"\""});
    run("alias", {S("sub::c"), S("kb")});
    EXPECT_EQ(run("resolvealias", {S("kb")}), Lines{"resolvealias kb sub::c"});
    EXPECT_EQ(run("getpriority", {S("kb")}), Lines{"priority kb 0"});

    // No client, no name: getalias still replies, with the empty symbol.
    EXPECT_EQ(run("getalias", {S("nobody")}), Lines{"alias nobody \"\""});
    EXPECT_EQ(run("getalias", {S("kb")}), Lines{"alias kb \"\""}) << "no alias fallback";
    EXPECT_EQ(run("getalias"), Lines{"alias \"\" \"\""});
    EXPECT_EQ(run("resolvealias"), Lines{"resolvealias \"\" \"\""});
    // After start-up an alias for an unknown client is not kept waiting; it is ignored without an
    // error.
    run("alias", {S("nobody"), S("kn")});
    EXPECT_EQ(run("resolvealias", {S("kn")}), Lines{"resolvealias kn \"\""});
    EXPECT_EQ(console_of(x(), Level::Error), none);
}

// Listing sorts each list it visits by priority for good and walks it depth
// first; patcher nodes and autovrex groups add their members, missing
// clients are left out.
TEST_F(Settings, GetclientlistListsByPriorityAndLeavesTheHierarchySorted) {
    make(top, "number", {}, "x");
    make(top, "number", {}, "y");
    make(top, "autovrex", {S("g")}, "g");
    // Running the pending work both before and after the box is freed makes m a client that was
    // bound and is now missing. Its item stays, so it can still take a priority and be sorted.
    Box* m = make(top, "vrex", {S("m")}, "m");
    host::run_pending();
    host::box_free(m);
    host::run_pending();
    ASSERT_EQ(clients_of(s), (Lines{"a", "b", "x", "y", "sub::c", "sub::deeper::d"}));

    struct Setting {
        const char* name;
        int64_t priority;
    } settings[] = {{"a", 3}, {"b", -1}, {"sub", 1}, {"sub::c", 2}, {"sub::deeper", -2},
                    {"g", 2}, {"x", 1},  {"m", 4}};
    for (const Setting& p : settings) run("priority", {S(p.name), L(p.priority)});
    EXPECT_EQ(short_names(top_list(s)), (Lines{"a", "b", "g", "m", "sub"})) << "not sorted yet";

    // The top level sorts to b -1, sub 1, g 2, a 3, m 4. Inside sub, deeper -2 comes before c 2;
    // inside g, y comes before x 1 because it kept 0. The missing m gets no line.
    EXPECT_EQ(run("getclientlist"),
              (Lines{"clientlist b", "clientlist sub::deeper::d", "clientlist sub::c",
                     "clientlist y", "clientlist x", "clientlist a", "clientlist done"}));
    Linklist* level = top_list(s);
    EXPECT_EQ(short_names(level), (Lines{"b", "sub", "g", "a", "m"}));
    EXPECT_EQ(short_names(child(level, "sub")->children), (Lines{"deeper", "c"}));
    EXPECT_EQ(short_names(child(level, "g")->children), (Lines{"y", "x"}));
    EXPECT_EQ(object_method_obj<Linklist>(x(), gensym("getitemlist")), level)
        << "getitemlist hands out the top level itself";
}

// The sort has to be stable. sub gets its -1 before b does, yet b is listed first because it stood
// ahead of sub in the list; the order of the messages plays no part.
TEST_F(Settings, EqualPrioritiesKeepTheirOrderInTheList) {
    host::run_pending();
    run("priority", {S("sub"), L(-1)});
    run("priority", {S("b"), L(-1)});
    EXPECT_EQ(run("getclientlist"),
              (Lines{"clientlist b", "clientlist sub::c", "clientlist sub::deeper::d",
                     "clientlist a", "clientlist done"}));
    EXPECT_EQ(short_names(top_list(s)), (Lines{"b", "sub", "a"}));
}

// Names need no client behind them. Naming sub twice adds it once, removing the unknown "never"
// does nothing, and the closing "done" comes even for an empty list.
TEST_F(Settings, SubscriptionListHoldsEachNameOnce) {
    host::run_pending();
    EXPECT_EQ(run("getsubscriptionlist"), Lines{"subscriptionlist done"});
    run("subscribe", {S("sub"), S("k"), S("sub")});
    run("subscribe", {S("j")});
    run("unsubscribe", {S("k"), S("never")});
    EXPECT_EQ(run("getsubscriptionlist"),
              (Lines{"subscriptionlist sub", "subscriptionlist j", "subscriptionlist done"}));
    run("unsubscribe", {S("sub"), S("j")});
    EXPECT_EQ(run("getsubscriptionlist"), Lines{"subscriptionlist done"});
}

// A subscribed level takes every client below it, a name only the client of
// that name; a subscription that merely starts the same way takes nothing.
// Offers made after start-up meet the same filter, which judges a level the
// hierarchy doesn't hold yet by the patch.
TEST_F(Settings, SubscribemodeTakesOnlySubscribedClients) {
    make(top, "vrex", {S("subx")}, "subx");
    make(top, "number", {}, "x");
    make(top, "number", {}, "y");
    make(top, "autovrex", {S("g")}, "g");
    // Uses send() because run() would carry out start-up before the subscriptions are in place.
    send(x(), "subscribemode", {L(1)});
    send(x(), "subscribe", {S("sub"), S("fresh")});
    host::run_pending();
    EXPECT_EQ(sorted_clients_of(s), (Lines{"sub::c", "sub::deeper::d"}));

    // e joins a level already in the hierarchy, f one that appears only now though it was
    // subscribed earlier, and freshx merely shares the first letters of fresh.
    make(sub, "vrex", {S("e")}, "e");
    make(top, "vrex", {S("freshx")}, "freshx");
    Patcher* fresh = named_subpatcher(top, "fresh");
    make(fresh, "vrex", {S("f")}, "f");
    host::run_pending();
    EXPECT_EQ(sorted_clients_of(s), (Lines{"fresh::f", "sub::c", "sub::deeper::d", "sub::e"}));

    // A later subscription brings in boxes that were there all along: a as a plain client, y as a
    // member of the group. x is still left out.
    run("subscribe", {S("y"), S("a")});
    EXPECT_EQ(sorted_clients_of(s),
              (Lines{"a", "fresh::f", "sub::c", "sub::deeper::d", "sub::e", "y"}));
    run("unsubscribe", {S("sub"), S("fresh")});
    run("subscribe", {S("sub::deeper")});
    EXPECT_EQ(sorted_clients_of(s), (Lines{"a", "sub::deeper::d", "y"}));
    run("subscribemode", {L(0)});
    EXPECT_EQ(sorted_clients_of(s), (Lines{"a", "b", "fresh::f", "freshx", "sub::c",
                                           "sub::deeper::d", "sub::e", "subx", "x", "y"}));
}

// A member an autovrex group binds after start-up meets the filter as well.
TEST_F(Settings, SubscribemodeFiltersMembersAGroupBindsAtRunTime) {
    // The group is there at start-up, its members come later. The refused z is more than unlisted:
    // it has no record under its name.
    make(top, "autovrex", {S("g")}, "g");
    send(x(), "subscribemode", {L(1)});
    send(x(), "subscribe", {S("w")});
    host::run_pending();
    make(top, "number", {}, "w");
    make(top, "number", {}, "z");
    host::run_pending();
    EXPECT_EQ(sorted_clients_of(s), Lines{"w"});
    EXPECT_EQ(record(s, "z"), nullptr);
}

// Before start-up the messages that need clients wait and are answered
// after it; an alias waits in the table, one per name, and start-up gives it
// to its client or drops it.
TEST_F(Settings, MessagesBeforeStartUpAreHandledAfterIt) {
    const char* no = "(no alias)";
    auto alias_text = [&](const char* name) {
        Item* r = record(s, name);
        return r && r->alias ? text_of(r->alias) : std::string(no);
    };
    send(x(), "priority", {S("a"), L(4)});
    send(x(), "active", {S("sub"), L(0)});
    send(x(), "getpriority", {S("a")});
    send(x(), "alias", {S("a"), S("ka")});
    send(x(), "alias", {S("b"), S("kx")});
    send(x(), "alias", {S("b"), S("kb")});
    send(x(), "alias", {S("sub::c"), S("kc")});
    send(x(), "alias", {S("sub::c")});
    // A bad alias is refused at once, with its error printed before start-up, and doesn't disturb
    // the kb that waits for b.
    send(x(), "alias", {S("b"), S("b:b")});
    send(x(), "alias", {S("nobody"), S("kn")});
    send(x(), "getalias", {S("a")});
    send(x(), "resolvealias", {S("kn")});
    send(x(), "resolvealias", {S("kx")});
    send(x(), "getclientlist");
    send(x(), "getsubscriptionlist");
    ASSERT_TRUE(storage(s)->initialising);
    EXPECT_EQ(replies_of(x()), Lines{});
    EXPECT_EQ(console_of(x(), Level::Error), Lines{"alias cannot contain separator ('::')"});

    host::run_pending();
    // The answers follow the order of the messages, after the reply of the start-up read. kn
    // resolves to nothing because nobody is no client, kx because kb replaced it. With priority 4,
    // a moves to the end of the listing.
    EXPECT_EQ(replies_of(x()),
              (Lines{"read s.json 0", "priority a 4", "alias a ka", "resolvealias kn \"\"",
                     "resolvealias kx \"\"", "clientlist b", "clientlist sub::c",
                     "clientlist sub::deeper::d", "clientlist a", "clientlist done",
                     "subscriptionlist done"}));
    EXPECT_EQ(record(s, "sub::deeper::d")->active, 0);
    EXPECT_EQ(alias_text("a"), "ka");
    EXPECT_EQ(alias_text("b"), "kb") << "the later alias for a name wins";
    EXPECT_EQ(alias_text("sub::c"), no) << "the name alone took the waiting alias back";
    EXPECT_EQ(hashtab_getkeys(storage(s)->alias_table),
              (std::vector<Symbol*>{gensym("ka"), gensym("kb")}));
}

}  // namespace
}  // namespace vrex::test
