// The family's objects as the storage object meets them: vrex values and
// names, announcements, and autovrex members.
#include <algorithm>
#include <atomic>
#include <regex>
#include <thread>

#include "clients/binding/host_object.h"
#include "tests/storage/fixture.h"

namespace vrex::test {
namespace {

using Family = HostFixture;

std::vector<Atom> value_of(Object* x) {
    std::vector<Atom> v;
    object_getvalueof(x, v);
    return v;
}

bool is_generated(const std::string& name) {
    return std::regex_match(name, std::regex("u[0-9]{9}"));
}

std::string attr_text(Object* x, const char* attr) {
    std::vector<Atom> v;
    object_attr_getvalueof(x, gensym(attr), v);
    return atom_gettext(v);
}

// Recalls may set a client on the scheduler thread while the main thread reads it.
TEST_F(Family, VrexValueSetOnTheSchedulerThreadReadsWholeOnMain) {
    Object* x = obj(make(top, "vrex", {S("k")}));
    host::set_output_sink([](Object*, long, Symbol*, Atoms) {});
    std::atomic<bool> done{false};
    std::thread setter([&] {
        host::run_on_scheduler([&] {
            for (int64_t i = 0; i < 2000; ++i) {
                std::vector<Atom> v{L(i), L(i)};
                object_setvalueof(x, v);
            }
        });
        done = true;
    });
    while (!done) {
        std::vector<Atom> v = value_of(x);
        if (!v.empty()) {
            ASSERT_EQ(v.size(), 2u);
            ASSERT_EQ(atom_getlong(&v[0]), atom_getlong(&v[1]));  // never half-set
        }
    }
    setter.join();
}

TEST_F(Family, VrexPrintsAndNotifiesEveryNewValue) {
    struct Case {
        const char* selector;
        std::vector<Atom> args;
        const char* printed;
    } cases[] = {
        {"int", {L(5)}, "int 5"},
        {"float", {F(0.25)}, "float 0.25"},
        {"list", {L(1), F(2.5), S("c")}, "list 1 2.5 c"},
        {"foo", {L(1)}, "foo 1"},
        {"bar", {}, "bar"},
    };
    Box* b = make(top, "vrex", {S("k")});
    Object* x = obj(b);
    Probe* box_listener = listen(b);
    size_t n = 0;
    for (const Case& c : cases) {
        send(x, c.selector, c.args);
        ++n;
        ASSERT_EQ(replies_of(x).size(), n) << c.selector;
        EXPECT_EQ(replies_of(x).back(), c.printed);
        EXPECT_EQ(std::count(box_listener->heard.begin(), box_listener->heard.end(), "modified"),
                  long(n));
    }
    ASSERT_EQ(object_setvalueof(x, std::vector<Atom>{L(9)}), ERR_NONE);
    EXPECT_EQ(replies_of(x).back(), "int 9");
    EXPECT_EQ(atom_gettext(value_of(x)), "9");
}

TEST_F(Family, VrexAnswersTheFamilyProtocol) {
    Box* b =
        make(top, "vrex",
             {S("k"), S("@default_active"), L(0), S("@default_priority"), L(4),
              S("@default_interp"), S("pow"), F(2.0), S("@initial"), L(3), S("@pullvalue"), L(1)});
    Object* x = obj(b);
    EXPECT_TRUE(object_method_imp(x, gensym("isvrex")));
    EXPECT_EQ(object_method_obj<Patcher>(x, gensym("getp")), top);
    EXPECT_EQ(object_method_obj<Symbol>(x, gensym("getn")), gensym("k"));
    EXPECT_EQ(object_method_obj<Box>(x, gensym("getb")), b);
    EXPECT_EQ(object_method_imp(x, gensym("vrexpullvalue")), 1);
    EXPECT_EQ(attr_text(x, "default_active"), "0");
    EXPECT_EQ(attr_text(x, "default_priority"), "4");
    EXPECT_EQ(attr_text(x, "default_interp"), "pow 2.");
    EXPECT_EQ(atom_gettext(value_of(x)), "3") << "it starts with its initial value";

    Object* plain = obj(make(top, "vrex", {S("m")}));
    EXPECT_EQ(object_method_imp(plain, gensym("vrexpullvalue")), 0);
    EXPECT_EQ(attr_text(plain, "default_active"), "1");
}

// A vrex object whose name gives its box a new scripting name announces
// itself, and so does one made at run time, which no start-up scan finds; the
// announcement names the unnamed subpatcher box around it.
TEST_F(Family, NewScriptingNameOrRunTimeCreationAnnouncesTheVrex) {
    struct Case {
        const char* varname;  // the box's name as a patch file or "!new" gives it
        bool loading;         // made by a patch file's load
        const char* box_name;
        bool announced;
    } cases[] = {
        {nullptr, true, "k", true}, {"k", true, "k", false}, {"k[1]", true, "k[1]", false},
        {"other", true, "k", true}, {"k", false, "k", true}, {nullptr, false, "k", true},
    };
    for (const Case& c : cases) {
        Box* sub_box = nullptr;
        Patcher* sub = subpatcher(top, "inner", &sub_box);
        jpatcher_set_dirty(top, false);
        Box* b = make(sub, "vrex", {S("k")}, c.varname, c.loading);
        host::run_pending();
        SCOPED_TRACE(text_of(c.varname ? gensym(c.varname) : nullptr) +
                     (c.loading ? " loaded" : " at run time"));
        EXPECT_EQ(text_of(jbox_get_varname(b)), c.box_name);
        EXPECT_EQ(text_of(jbox_get_varname(sub_box)), c.announced ? "inner" : "(none)");
        EXPECT_EQ(jpatcher_get_dirty(top), c.announced)
            << "naming the level marks the patch changed";
        host::box_free(sub_box);
    }
}

// A name given with "@name" is applied after the leading argument, so it wins;
// given twice, the later one wins; "@name" with no value keeps the leading one.
TEST_F(Family, NameAttributeArgumentWinsOverTheLeadingArgument) {
    struct Case {
        const char* cls;
        std::vector<Atom> args;
        const char* named;
    } cases[] = {
        {"vrex", {S("k"), S("@name"), S("j")}, "j"},
        {"vrex", {S("@name"), S("m")}, "m"},
        {"autovrex", {S("@name"), S("g")}, "g"},
        {"autovrex", {S("h"), S("@name"), S("g")}, "g"},
        {"vrex", {S("a"), S("@name"), S("b"), S("@name"), S("c")}, "c"},
        {"vrex", {S("k"), S("@name")}, "k"},
    };
    for (bool loading : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.cls) + " " + atom_gettext(c.args) +
                         (loading ? " loaded" : " at run time"));
            clear_captured();  // a freed object's lines could match a new one
            Box* b = make(top, c.cls, c.args, nullptr, loading);
            host::run_pending();
            EXPECT_EQ(text_of(jbox_get_varname(b)), c.named);
            EXPECT_EQ(attr_text(obj(b), "name"), c.named);
            EXPECT_TRUE(console_of(obj(b), host::ConsoleLevel::Error).empty());
            host::box_free(b);
        }
    }
}

// "name" sent before the naming task has run replaces the name the task gives;
// afterwards it renames the box and announces the object again, and a name
// the host refuses changes nothing.
TEST_F(Family, NameMessageRenamesConsistently) {
    for (const char* cls : {"vrex", "autovrex"}) {
        SCOPED_TRACE(cls);
        clear_captured();
        Box* sub_box = nullptr;
        Patcher* sub = subpatcher(top, "inner", &sub_box);
        Box* b = make(sub, cls, {S("k")});
        Object* x = obj(b);
        send(x, "name", {S("x")});
        host::run_pending();
        EXPECT_EQ(text_of(jbox_get_varname(b)), "x");
        EXPECT_EQ(attr_text(x, "name"), "x");

        jbox_set_varname(sub_box, nullptr);
        send(x, "name", {S("y")});
        EXPECT_EQ(text_of(jbox_get_varname(b)), "y");
        EXPECT_EQ(jbox_get_varname(sub_box), gensym("inner")) << "a new name announces it";

        send(x, "name", {S("a::b")});
        EXPECT_EQ(text_of(jbox_get_varname(b)), "y");
        EXPECT_EQ(attr_text(x, "name"), "y");
        EXPECT_EQ(console_of(x, host::ConsoleLevel::Error),
                  std::vector<std::string>{"could not change object name"});
        host::box_free(sub_box);
    }
}

// A first name the host refuses falls back to the leading argument, else to
// the name the box carries, else to a fresh one; the object still announces itself.
TEST_F(Family, RefusedFirstNameFallsBack) {
    struct Case {
        const char* cls;
        std::vector<Atom> args;
        const char* varname;
        const char* named;  // null: a generated name
        bool announced;     // a loaded box keeping its name is left to the start-up scan
    } cases[] = {
        {"vrex", {S("v"), S("@name"), S("x::y")}, nullptr, "v", true},
        {"vrex", {S("a::c")}, nullptr, nullptr, true},
        {"vrex", {S("a::c"), S("@name"), S("x::y")}, nullptr, nullptr, true},
        {"vrex", {S("a::c")}, "other", "other", false},
        {"autovrex", {S("@name"), S("a::b")}, nullptr, nullptr, true},
        {"autovrex", {S("g"), S("@name"), S("a::b")}, nullptr, "g", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cls) + " " + atom_gettext(c.args));
        clear_captured();
        Box* sub_box = nullptr;
        Patcher* sub = subpatcher(top, "inner", &sub_box);
        Box* b = make(sub, c.cls, c.args, c.varname, c.varname != nullptr);
        host::run_pending();
        std::string named = text_of(jbox_get_varname(b));
        if (c.named)
            EXPECT_EQ(named, c.named);
        else
            EXPECT_TRUE(is_generated(named)) << named;
        EXPECT_EQ(attr_text(obj(b), "name"), named);
        EXPECT_EQ(console_of(obj(b), host::ConsoleLevel::Error),
                  std::vector<std::string>{"could not change object name"});
        EXPECT_EQ(text_of(jbox_get_varname(sub_box)), c.announced ? "inner" : "(none)");
        host::box_free(sub_box);
    }
}

// A family object freed, alone or with its subpatcher, while its naming task
// and a name given to it still wait leaves nothing queued behind.
TEST_F(Family, FreedWhileItsNamingTaskWaitsLeavesNothingQueued) {
    for (const char* cls : {"vrex", "autovrex"}) {
        for (bool with_subpatcher : {false, true}) {
            SCOPED_TRACE(std::string(cls) + (with_subpatcher ? " with its subpatcher" : ""));
            Box* sub_box = nullptr;
            Patcher* sub = subpatcher(top, "inner", &sub_box);
            make(sub, "vrexstorage", {S("s")});
            host::run_pending();
            Box* b = make(sub, cls, {S("k"), S("@name"), S("j")});
            send(obj(b), "name", {S("x")});
            ASSERT_TRUE(host::pending());
            host::box_free(with_subpatcher ? sub_box : b);
            EXPECT_FALSE(host::pending());
            EXPECT_EQ(host::run_pending(), 0);
            if (!with_subpatcher) host::box_free(sub_box);
        }
    }
}

TEST_F(Family, RunTimeAutovrexAnnouncesItselfOnce) {
    Box* sub_box = nullptr;
    Patcher* sub = subpatcher(top, "inner", &sub_box);
    Object* g = obj(make(sub, "autovrex", {S("g")}, "g"));
    host::run_pending();
    EXPECT_EQ(jbox_get_varname(sub_box), gensym("inner"));
    jbox_set_varname(sub_box, nullptr);
    send(g, "name", {S("g")});
    EXPECT_EQ(jbox_get_varname(sub_box), nullptr) << "a settled name announces nothing";
}

TEST_F(Family, StorageObjectAnnouncesItselfAtTheEndOfStartUp) {
    Box* sub_box = nullptr;
    Patcher* sub = subpatcher(top, "inner", &sub_box);
    Box* b = make(sub, "vrexstorage", {S("s")}, nullptr, true);
    EXPECT_EQ(jbox_get_varname(sub_box), nullptr);
    host::patcher_loadbang(top);
    EXPECT_EQ(jbox_get_varname(sub_box), gensym("inner"));
    EXPECT_TRUE(object_method_imp(obj(b), gensym("isvrexstorage")));
}

TEST_F(Family, AutovrexBindsTheNamedValueObjectsOfItsPatcher) {
    make(top, "number", {}, "y");
    make(top, "number", {}, "x");
    make(top, "number");
    make(top, "vrex", {S("v")}, "v");
    make(top, "vrexstorage", {S("s")}, "s");
    Object* g = obj(make(top, "autovrex", {S("g")}, "g"));
    auto* members = object_method_obj<Hashtab>(g, gensym("getattachtab"));
    ASSERT_NE(members, nullptr);
    std::vector<Symbol*> keys = hashtab_getkeys(members);
    EXPECT_EQ(keys, (std::vector<Symbol*>{gensym("y"), gensym("x")}));
    Object* x_obj = jpatcher_resolveobj(top, gensym("x"));
    EXPECT_EQ(object_method_obj(g, gensym("resolvename"), gensym("x")), x_obj);
    EXPECT_EQ(object_method_obj(g, gensym("resolvename"), gensym("v")), nullptr)
        << "family objects are not bound";
}

TEST_F(Family, AutovrexTellsItsListenersAboutMembers) {
    Object* g = obj(make(top, "autovrex", {S("g")}, "g"));
    Probe* heard = listen(g);
    Box* z = make(top, "flonum", {}, "z");
    make(top, "flonum");
    jbox_set_varname(z, gensym("w"));
    host::box_free(z);
    EXPECT_EQ(heard->heard,
              (std::vector<std::string>{"autovrex_notify_new z", "autovrex_notify_free z",
                                        "autovrex_notify_new w", "autovrex_notify_free w"}));
    EXPECT_EQ(hashtab_getsize(object_method_obj<Hashtab>(g, gensym("getattachtab"))), 0);
}

}  // namespace
}  // namespace vrex::test
