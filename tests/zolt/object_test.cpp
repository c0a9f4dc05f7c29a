// Classes, dispatch, attributes, the extension record and notification.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zolt/zolt.h"

// Instance structs derive from the object header, so they are not
// standard-layout; offsetof is still exact for a single non-virtual base.
#pragma GCC diagnostic ignored "-Winvalid-offsetof"

using namespace zolt;

namespace {

struct Capture {
    std::vector<std::string> lines;
    host::ConsoleSink old_console;
    host::OutputSink old_output;
    Capture() {
        old_console = host::set_console_sink([this](Object*, host::ConsoleLevel l, const std::string& t) {
            lines.push_back((l == host::ConsoleLevel::Error ? "error: " : "") + t);
        });
        old_output = host::set_output_sink([this](Object*, long, Symbol* s, Atoms a) {
            lines.push_back(std::string("out: ") + s->s_name + (a.empty() ? "" : " " + atom_gettext(a)));
        });
    }
    ~Capture() {
        host::set_console_sink(old_console);
        host::set_output_sink(old_output);
    }
};

struct Thing : Object {
    int64_t last_long = -1;
    double last_float = -1;
    std::string last_any;
    uint8_t mode = 0;
    uint8_t flag = 0;
    int64_t level = 0;
    Symbol* label = nullptr;
    double rect[4] = {1, 2, 3, 4};
    int setter_calls = 0;
    std::vector<std::string> heard;
    static inline int freed = 0;
};

void thing_int(Thing* x, int64_t v) { x->last_long = v; }
void thing_float(Thing* x, double v) { x->last_float = v; }
void thing_anything(Thing* x, Symbol* s, Atoms a) {
    x->last_any = std::string(s->s_name) + (a.empty() ? "" : " " + atom_gettext(a));
}
int64_t thing_add(Thing* x, int64_t a, Symbol* s) { return a + x->level + static_cast<int64_t>(std::string(s->s_name).size()); }
Err thing_notify(Thing* x, Symbol*, Symbol* msg, Object* sender, void*) {
    x->heard.push_back(std::string(msg->s_name) + (sender == x ? " self" : ""));
    return ERR_NONE;
}
Err thing_flag_set(Object* o, Attr*, Atoms a) {
    auto* x = static_cast<Thing*>(o);
    x->setter_calls++;
    x->flag = !a.empty() && atom_getlong(&a[0]) != 0 ? 1 : 0;
    return ERR_NONE;
}
Object* thing_new(Symbol*, Atoms args) {
    auto* x = static_cast<Thing*>(object_alloc(class_findbyname(ns_box(), gensym("thing"))));
    if (!x) return nullptr;
    outlet_new(x, nullptr);
    object_obex_store(x, common_symbols_gettable()->s_dumpout, outlet_of(x, 0));
    attr_args_process(x, args);
    return x;
}
void thing_free(Thing*) { Thing::freed++; }

Class* thing_class() {
    static Class* c = [] {
        Class* k = class_new<Thing>("thing", thing_new, thing_free);
        class_addmethod(k, "int", thing_int, ArgKind::Long);
        class_addmethod(k, "float", thing_float, ArgKind::Float);
        class_addmethod(k, "anything", thing_anything, ArgKind::Gimme);
        class_addmethod(k, "add", thing_add, ArgKind::Cant);
        class_addmethod(k, "notify", thing_notify, ArgKind::Cant);
        class_addmethod(k, "isthing", method_true, ArgKind::Cant);
        Attr* mode = attr_offset_new("mode", AttrType::Char, 0, nullptr, nullptr, offsetof(Thing, mode));
        attr_addfilter_clip(mode, 0, 6, true, true);
        class_addattr(k, mode);
        class_addattr(k, attr_offset_new("flag", AttrType::Char, 0, nullptr, thing_flag_set, offsetof(Thing, flag)));
        class_addattr(k, attr_offset_new("level", AttrType::Long, 0, nullptr, nullptr, offsetof(Thing, level)));
        class_addattr(k, attr_offset_new("label", AttrType::Sym, 0, nullptr, nullptr, offsetof(Thing, label)));
        class_addattr(k, attr_offset_new("rect", AttrType::Float64, 0, nullptr, nullptr, offsetof(Thing, rect), 4));
        class_attr_addattr_parse(k, "label", "label", "\"The Label\"");
        class_register(ns_box(), k);
        return k;
    }();
    return c;
}

Thing* make_thing(std::vector<Atom> args = {}) {
    thing_class();
    return static_cast<Thing*>(object_new_typed(ns_box(), gensym("thing"), args));
}

}  // namespace

TEST(Object, TypedDispatchConvertsNumbersAndFallsBackToAnything) {
    Thing* x = make_thing();
    ASSERT_NE(x, nullptr);
    std::vector<Atom> f{atom_float(2.75)};
    EXPECT_EQ(typedmess(x, gensym("float"), f), ERR_NONE);
    EXPECT_DOUBLE_EQ(x->last_float, 2.75);
    std::vector<Atom> one{atom_long(7)};
    typedmess(x, gensym("list"), one);  // a one-number list arrives as "int"
    EXPECT_EQ(x->last_long, 7);
    std::vector<Atom> two{atom_long(1), atom_sym(gensym("b"))};
    typedmess(x, gensym("foo"), two);
    EXPECT_EQ(x->last_any, "foo 1 b");
    EXPECT_EQ(object_method_imp(x, gensym("int"), 42), 0);
    EXPECT_EQ(x->last_long, 42);
    object_free(x);
}

TEST(Object, PrivateCallsAreTypeChecked) {
    Capture cap;
    Thing* x = make_thing();
    x->level = 100;
    EXPECT_EQ(object_method_imp(x, gensym("add"), 5, gensym("abc")), 108);
    // int and long normalise to the same type, so either may be passed.
    EXPECT_EQ(object_method_imp(x, gensym("add"), int64_t{5}, gensym("abc")), 108);
    EXPECT_EQ(object_method_imp(x, gensym("isthing")), 1);

    intptr_t r = -1;
    EXPECT_EQ(object_method_checked(x, gensym("add"), &r, gensym("abc"), 5), ERR_GENERIC);
    EXPECT_EQ(object_method_checked(x, gensym("add"), &r, 5), ERR_GENERIC);
    EXPECT_EQ(object_method_checked(x, gensym("add"), &r, 1.5, gensym("a")), ERR_GENERIC);
    EXPECT_EQ(r, 0);
    ASSERT_EQ(cap.lines.size(), 3u);
    EXPECT_EQ(cap.lines[0], "error: private method \"add\" called with the wrong argument types");
    EXPECT_EQ(object_method_checked(x, gensym("nosuch"), &r, x), ERR_GENERIC);
    object_free(x);
}

TEST(Object, AttributesFilterSetAndReply) {
    Capture cap;
    Thing* x = make_thing({atom_sym(gensym("@mode")), atom_long(9), atom_sym(gensym("@label")),
                           atom_sym(gensym("hi"))});
    EXPECT_EQ(x->mode, 6);  // clipped
    EXPECT_EQ(x->label, gensym("hi"));
    object_attr_setlong(x, gensym("mode"), -3);
    EXPECT_EQ(x->mode, 0);

    std::vector<Atom> two{atom_long(2)};
    typedmess(x, gensym("flag"), two);
    EXPECT_EQ(x->flag, 1);
    EXPECT_EQ(x->setter_calls, 1);
    typedmess(x, gensym("getmode"), {});
    typedmess(x, gensym("getrect"), {});
    std::vector<Atom> r{atom_long(5), atom_float(6.5), atom_long(7), atom_long(8)};
    object_attr_setvalueof(x, gensym("rect"), r);
    typedmess(x, gensym("getrect"), {});
    ASSERT_EQ(cap.lines.size(), 3u);
    EXPECT_EQ(cap.lines[0], "out: mode 0");
    EXPECT_EQ(cap.lines[1], "out: rect 1. 2. 3. 4.");
    EXPECT_EQ(cap.lines[2], "out: rect 5. 6.5 7. 8.");

    auto deco = object_attr_getdecoration(x, gensym("label"), gensym("label"));
    ASSERT_EQ(deco.size(), 1u);
    EXPECT_EQ(atom_getsym(&deco[0]), gensym("The Label"));
    object_attr_addattr_parse(x, "label", "label", "Other");
    EXPECT_EQ(atom_getsym(&object_attr_getdecoration(x, gensym("label"), gensym("label"))[0]),
              gensym("Other"));
    EXPECT_FALSE(object_attr_getdisabled(x, gensym("mode")));
    object_attr_setdisabled(x, gensym("mode"), true);
    EXPECT_TRUE(object_attr_getdisabled(x, gensym("mode")));
    object_free(x);
}

TEST(Object, UnknownSelectorIsAnError) {
    Capture cap;
    Thing* x = make_thing();
    Outlet* o = outlet_of(x, 0);  // an object with no methods at all
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(typedmess(o, gensym("bogus"), {}), ERR_GENERIC);
    ASSERT_EQ(cap.lines.size(), 1u);
    EXPECT_EQ(cap.lines[0], "error: doesn't understand \"bogus\"");
    object_free(x);
}

TEST(Object, NotificationsReachListenersUntilDetachedAndOnFree) {
    Thing* server = make_thing();
    Thing* a = make_thing();
    Thing* b = make_thing();
    ASSERT_EQ(object_attach_byptr(a, server), ERR_NONE);
    ASSERT_EQ(object_attach_byptr_register(b, server, ns_box()), ERR_NONE);
    object_attach_byptr(a, server);  // attaching twice still hears once

    object_notify(server, gensym("hello"), nullptr);
    EXPECT_EQ(a->heard, (std::vector<std::string>{"hello"}));
    EXPECT_EQ(b->heard, (std::vector<std::string>{"hello"}));

    object_attr_setlong(server, gensym("level"), 3);  // attribute changes notify
    EXPECT_EQ(a->heard.back(), "attr_modified");

    EXPECT_EQ(object_detach_byptr(a, server), ERR_NONE);
    EXPECT_EQ(object_detach_byptr(a, server), ERR_GENERIC);
    object_notify(server, gensym("again"), nullptr);
    EXPECT_EQ(a->heard.size(), 2u);
    EXPECT_EQ(b->heard.back(), "again");

    int freed = Thing::freed;
    object_free(server);
    EXPECT_EQ(Thing::freed, freed + 1);
    EXPECT_EQ(b->heard.back(), "free");
    EXPECT_EQ(a->heard.size(), 2u);
    object_free(a);
    object_free(b);  // b was attached to a freed server: nothing dangles
}

// A listener that answers one notification of its server with another.
struct Echo : Object {
    Object* server = nullptr;
};
Err echo_notify(Echo* x, Symbol*, Symbol* msg, Object* sender, void*) {
    if (msg == gensym("first") && sender == x->server) object_notify(x->server, gensym("second"), nullptr);
    return ERR_NONE;
}

TEST(Object, NestedNotificationsKeepTheirOrder) {
    static Class* echo = [] {
        Class* k = class_new<Echo>("echo", static_cast<Object* (*)()>(nullptr), static_cast<void (*)(Echo*)>(nullptr));
        class_addmethod(k, "notify", echo_notify, ArgKind::Cant);
        class_register(ns_nobox(), k);
        return k;
    }();
    Thing* server = make_thing();
    auto* e = static_cast<Echo*>(object_alloc(echo));
    e->server = server;
    Thing* later = make_thing();
    object_attach_byptr(e, server);      // answers "first" with "second"
    object_attach_byptr(later, server);  // attached after it: must still hear "first" first
    object_notify(server, gensym("first"), nullptr);
    EXPECT_EQ(later->heard, (std::vector<std::string>{"first", "second"}));
    object_free(e);
    object_free(later);
    object_free(server);
}

TEST(Object, ListenerFreedFirstIsForgotten) {
    Thing* server = make_thing();
    Thing* gone = make_thing();
    Thing* kept = make_thing();
    object_attach_byptr(gone, server);
    object_attach_byptr(kept, server);
    object_free(gone);
    object_notify(server, gensym("x"), nullptr);  // reaches only the live listener
    EXPECT_EQ(kept->heard, (std::vector<std::string>{"x"}));
    object_free(server);
    object_free(kept);
}

TEST(Object, SelfAttachmentHearsOwnNotifications) {
    Thing* x = make_thing();
    object_attach_byptr_register(x, x, ns_box());
    object_notify(x, gensym("slot"), nullptr);
    EXPECT_EQ(x->heard, (std::vector<std::string>{"slot self"}));
    object_free(x);
}

TEST(Object, ExtensionRecordAndReferences) {
    Thing* x = make_thing();
    Thing* owned = make_thing();
    Object* found = nullptr;
    EXPECT_EQ(object_obex_lookup(x, gensym("k"), &found), ERR_GENERIC);
    object_obex_store(x, gensym("k"), owned, true);
    EXPECT_EQ(object_obex_lookup(x, gensym("k"), &found), ERR_NONE);
    EXPECT_EQ(found, owned);

    object_retain(x);
    int freed = Thing::freed;
    object_free(x);
    EXPECT_TRUE(object_valid(x));
    object_free(x);
    EXPECT_FALSE(object_valid(x));
    EXPECT_FALSE(object_valid(owned));  // owned entries go with their object
    EXPECT_EQ(Thing::freed, freed + 2);
}

TEST(Object, RegistrationByName) {
    Thing* x = make_thing();
    Thing* y = make_thing();
    EXPECT_EQ(object_register(gensym("ns"), gensym("n1"), x), x);
    EXPECT_EQ(object_register(gensym("ns"), gensym("n1"), y), x);  // the existing one wins
    EXPECT_EQ(object_findregistered(gensym("ns"), gensym("n1")), x);
    EXPECT_EQ(object_findregistered(gensym("other"), gensym("n1")), nullptr);
    object_free(x);
    EXPECT_EQ(object_findregistered(gensym("ns"), gensym("n1")), nullptr);
    object_free(y);
}

TEST(Object, AllocationFailureIsReported) {
    thing_class();
    host::set_alloc_failures(1);
    EXPECT_EQ(make_thing(), nullptr);
    Thing* x = make_thing();
    EXPECT_NE(x, nullptr);
    object_free(x);
}
