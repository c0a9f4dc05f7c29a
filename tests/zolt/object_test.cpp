// Classes, dispatch, attributes, the extension record and notification.
#include <gtest/gtest.h>

#include <chrono>

#include <algorithm>
#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "zolt/zolt.h"

using namespace zolt;

namespace {

// Replaces both global sinks for its lifetime and records into one vector, so the order between
// console lines and outlet output can be checked too. The lambdas hold this, so a Capture must
// stay where it was built, and nested ones must end in reverse order to put the right sinks back.
struct Capture {
    std::vector<std::string> lines;
    host::ConsoleSink old_console;
    host::OutputSink old_output;
    Capture() {
        old_console = host::set_console_sink([this](Object*, host::ConsoleLevel l, const std::string& t) {
            // Only the Error level is marked, so a warning would be recorded just like a plain
            // post.
            lines.push_back((l == host::ConsoleLevel::Error ? "error: " : "") + t);
        });
        old_output = host::set_output_sink([this](Object*, long, Symbol* s, Atoms a) {
            // Builds the selector followed by the atoms as text, for example "out: mode 0"; with
            // no atoms there is no trailing space.
            lines.push_back(std::string("out: ") + s->s_name + (a.empty() ? "" : " " + atom_gettext(a)));
        });
    }
    ~Capture() {
        host::set_console_sink(old_console);
        host::set_output_sink(old_output);
    }
};

// The general test object: its handlers store what they were called with, and its members back the
// attributes. The starting values differ from what the tests send, so a call that never arrived
// shows up.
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
    // Static because it must be readable after the instance is gone. It is not reset between
    // tests, so they save it first and compare the difference.
    static inline int freed = 0;
};

void thing_int(Thing* x, int64_t v) { x->last_long = v; }
void thing_float(Thing* x, double v) { x->last_float = v; }
// Receives the messages no other method takes; "foo" with 1 and b is stored as "foo 1 b".
void thing_anything(Thing* x, Symbol* s, Atoms a) {
    x->last_any = std::string(s->s_name) + (a.empty() ? "" : " " + atom_gettext(a));
}
// Mixes both arguments with a member, so a wrong value in any place changes the answer: 5 with
// level 100 and "abc" gives 5 + 100 + 3 = 108.
int64_t thing_add(Thing* x, int64_t a, Symbol* s) { return a + x->level + static_cast<int64_t>(std::string(s->s_name).size()); }
// Records each message in order of arrival and adds " self" when the sender is the listener, which
// happens when an object is attached to itself.
Err thing_notify(Thing* x, Symbol*, Symbol* msg, Object* sender, void*) {
    x->heard.push_back(std::string(msg->s_name) + (sender == x ? " self" : ""));
    return ERR_NONE;
}
// A setter that replaces the plain store: any nonzero long becomes 1, and an empty list gives 0.
// The counter shows that the attribute was set through this function and not written directly.
Err thing_flag_set(Thing* x, Attr*, Atoms a) {
    x->setter_calls++;
    x->flag = !a.empty() && atom_getlong(&a[0]) != 0 ? 1 : 0;
    return ERR_NONE;
}
// Looks its class up by name, so thing_class must have registered it first. A failed allocation is
// passed on as null, before anything touches the object.
Object* thing_new(Symbol*, Atoms args) {
    auto* x = static_cast<Thing*>(object_alloc(class_findbyname(ns_box(), gensym("thing"))));
    if (!x) return nullptr;
    outlet_new(x, nullptr);
    // Attribute queries such as "getmode" answer through the outlet stored under this symbol; an
    // object without it has nowhere to send the reply.
    object_obex_store(x, common_symbols_gettable()->s_dumpout, outlet_of(x, 0));
    // Applies pairs such as "@mode 9" from the creation arguments, through the same filters as
    // later changes.
    attr_args_process(x, args);
    return x;
}
void thing_free(Thing*) { Thing::freed++; }

// The function-local static builds and registers the class on the first call only; later calls
// return the same pointer. Tests that add methods to it therefore change it for the tests that
// follow.
Class* thing_class() {
    static Class* c = [] {
        Class* k = class_new<Thing>("thing", thing_new, thing_free);
        class_addmethod(k, "int", thing_int, ArgKind::Long);
        class_addmethod(k, "float", thing_float, ArgKind::Float);
        class_addmethod(k, "anything", thing_anything, ArgKind::Gimme);
        // Cant marks a method for private calls with C++ arguments, not for typed messages made of
        // atoms.
        class_addmethod(k, "add", thing_add, ArgKind::Cant);
        class_addmethod(k, "notify", thing_notify, ArgKind::Cant);
        class_addmethod(k, "isthing", method_true, ArgKind::Cant);
        Attr* mode = attr_member_new<&Thing::mode>("mode");
        // Limits mode at both ends: 9 is stored as 6 and -3 as 0.
        attr_addfilter_clip(mode, 0, 6, true, true);
        class_addattr(k, mode);
        class_addattr(k, attr_member_new<&Thing::flag>("flag", 0, thing_flag_set));
        class_addattr(k, attr_member_new<&Thing::level>("level"));
        class_addattr(k, attr_member_new<&Thing::label>("label"));
        class_addattr(k, attr_member_new<&Thing::rect>("rect"));
        // The inner quotes keep the two words together, so the decoration is one symbol, The
        // Label, and not two atoms.
        class_attr_addattr_parse(k, "label", "label", "\"The Label\"");
        class_register(ns_box(), k);
        return k;
    }();
    return c;
}

// Makes sure the class exists before asking for an instance by name. Returns null when the
// allocation fails.
Thing* make_thing(std::vector<Atom> args = {}) {
    thing_class();
    return static_cast<Thing*>(object_new_typed(ns_box(), gensym("thing"), args));
}

// ---- threads: what is main-thread state ------------------------------------

TEST(MainThread, AttributesOfAnInstanceAreMainThreadState) {
    Capture cap;
    Thing* x = make_thing();
    // Each variable starts at something other than its expected result, so a lambda that did not
    // run would fail the checks.
    Err direct = ERR_NONE, message = ERR_GENERIC;
    int64_t got = -1;
    // Runs off the main thread. The direct set and get are refused, the get answering 0, while the
    // message is accepted and waits for the main thread. The captured locals are read right after
    // the call.
    host::run_on_scheduler([&] {
        direct = object_attr_setlong(x, gensym("level"), 5);
        got = object_attr_getlong(x, gensym("level"));
        message = typedmess(x, gensym("level"), std::vector<Atom>{atom_long(7)});
    });
    EXPECT_EQ(direct, ERR_GENERIC);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(message, ERR_NONE) << "an attribute message is queued for the main thread";
    // Neither the refused set of 5 nor the queued 7 has reached the member yet; run_pending then
    // delivers the 7.
    EXPECT_EQ(x->level, 0);
    host::run_pending();
    EXPECT_EQ(x->level, 7);
    // One line for the refused set and one for the refused get; the queued message reports
    // nothing.
    ASSERT_EQ(cap.lines.size(), 2u);
    EXPECT_EQ(cap.lines[0], "error: attribute \"level\" used off the main thread");
    object_free(x);
}

// Attributes kept in std::atomic members, which other threads read.
struct Shared : Object {
    std::atomic<uint8_t> mode{0};
    std::atomic<double> gain{0};
};

Object* shared_new(Symbol*, Atoms args) {
    Object* x = object_alloc(class_findbyname(ns_box(), gensym("shared_thing")));
    if (x) attr_args_process(x, args);
    return x;
}

// Like thing_class, registers its class on first use. The free routine is a typed null, as these
// objects have nothing of their own to release.
Shared* make_shared_thing(std::vector<Atom> args) {
    static Class* c = [] {
        Class* k =
            class_new<Shared>("shared_thing", shared_new, static_cast<void (*)(Shared*)>(nullptr));
        Attr* mode = attr_member_new<&Shared::mode>("mode");
        attr_addfilter_clip(mode, 0, 6, true, true);
        class_addattr(k, mode);
        class_addattr(k, attr_member_new<&Shared::gain>("gain"));
        class_register(ns_box(), k);
        return k;
    }();
    return c ? static_cast<Shared*>(object_new_typed(ns_box(), gensym("shared_thing"), args))
             : nullptr;
}

// An atomic member is set and read atomically by the attribute machinery, so
// another thread may read it meanwhile (a plain write would race with it).
TEST(MainThread, AtomicMemberAttributesAreSetWhileOtherThreadsReadThem) {
    // Creation arguments go through the attribute path as well, so mode is already 2 before the
    // second thread starts.
    Shared* x = make_shared_thing({atom_sym(gensym("@mode")), atom_long(2)});
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(int{x->mode}, 2);
    std::atomic<bool> done{false};
    // Reads both members without a pause while the main thread sets them, so a non-atomic write
    // would be a data race here.
    std::thread reader([&] {
        long sum = 0;
        while (!done) sum += x->mode + static_cast<long>(x->gain);
        // Holds for any mix of old and new values, because mode is unsigned and gain is only ever
        // set to zero or more.
        EXPECT_GE(sum, 0);
    });
    for (int64_t v = 0; v < 2000; ++v) {
        // v % 9 runs from 0 to 8, so the values 7 and 8 also take the clipping path while the
        // reader is active.
        typedmess(x, gensym("mode"), std::vector<Atom>{atom_long(v % 9)});
        typedmess(x, gensym("gain"), std::vector<Atom>{atom_float(0.5 * v)});
    }
    // Must come before the join: the reader loops until it sees this flag.
    done = true;
    reader.join();
    typedmess(x, gensym("mode"), std::vector<Atom>{atom_long(9)});
    EXPECT_EQ(int{x->mode}, 6) << "clipped as a plain member is";
    std::vector<Atom> out;
    EXPECT_EQ(object_attr_getvalueof(x, gensym("gain"), out), ERR_NONE);
    // The last pass has v = 1999, and 0.5 * 1999 is 999.5.
    EXPECT_EQ(atom_gettext(out), "999.5");
    object_free(x);
}

// Keeps three parallel vectors, one entry per delivered line: its text, whether it came on the
// main thread, and the object it names. Posts and outlet output share them, so their common order
// is checked as well.
TEST(MainThread, LinesFromOtherThreadsReachTheSinksOnTheMainThreadInOrder) {
    std::vector<std::string> lines;
    std::vector<bool> on_main;
    std::vector<Object*> named;
    auto old_console = host::set_console_sink(
        [&](Object* x, host::ConsoleLevel, const std::string& t) {
            lines.push_back(t);
            on_main.push_back(systhread_ismainthread());
            named.push_back(x);
        });
    auto old_output = host::set_output_sink([&](Object* x, long, Symbol* s, Atoms) {
        lines.push_back(std::string("out ") + s->s_name);
        on_main.push_back(systhread_ismainthread());
        named.push_back(x);
    });
    Thing* x = make_thing();
    int freed = Thing::freed;
    host::run_on_scheduler([&] {
        object_post(x, "one");
        outlet_anything(outlet_of(x, 0), gensym("two"), {});
        object_post(x, "three");
    });
    EXPECT_TRUE(lines.empty()) << "nothing is named off the main thread";
    // The object is held until its lines are out, even when freed meanwhile.
    object_free(x);
    // object_free dropped only the caller's reference; the queued lines still hold the object, so
    // its free routine has not run.
    EXPECT_EQ(Thing::freed, freed);
    // A post on the main thread first drains the lines waiting from other threads, which is why
    // "four" ends up last.
    object_post(nullptr, "four");  // a line of the main thread comes after them
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "out two", "three", "four"}));
    EXPECT_EQ(on_main, (std::vector<bool>{true, true, true, true}));
    EXPECT_EQ(named, (std::vector<Object*>{x, x, x, nullptr}));
    // Printed from inside a call, the lines let go of x only at the next pump.
    EXPECT_EQ(Thing::freed, freed);
    host::run_pending();
    // The pump releases the references the printed lines held, and only then does the free routine
    // run, once.
    EXPECT_EQ(Thing::freed, freed + 1);
    EXPECT_EQ(lines.size(), 4u);
    // The sinks capture this function's locals by reference, so they must be replaced before it
    // returns. An ASSERT that returned early would leave them pointing at dead variables.
    host::set_console_sink(old_console);
    host::set_output_sink(old_output);
}

// A listener that posts a line each time it hears something, then looks at itself.
struct Poster : Object {
    int heard = 0;
};
Err poster_notify(Poster* x, Symbol*, Symbol*, Object*, void*) {
    object_post(x, "heard");
    ++x->heard;  // still alive: its post printed the lines queued before it
    return ERR_NONE;
}

TEST(MainThread, AnObjectHeldOnlyByAQueuedLineSurvivesItsOwnHandler) {
    static Class* poster = [] {
        Class* k = class_new<Poster>("poster", static_cast<Object* (*)()>(nullptr),
                                     static_cast<void (*)(Poster*)>(nullptr));
        class_addmethod(k, "notify", poster_notify, ArgKind::Cant);
        class_register(ns_nobox(), k);
        return k;
    }();
    Capture cap;
    Thing* server = make_thing();
    // The class has no creator, so the instance is made with object_alloc directly.
    auto* p = static_cast<Poster*>(object_alloc(poster));
    object_attach_byptr(p, server);
    host::run_on_scheduler([&] { object_post(p, "queued"); });
    object_free(p);  // its owner lets go; the queued line still holds it
    // Asserted and not merely expected, since the lines below read the object through this
    // pointer.
    ASSERT_TRUE(object_valid(p));
    // The handler's post prints "queued" first and then "heard". If printing released the queued
    // line's reference at once, the handler would go on to write to a freed object; the reference
    // is let go only at the next pump.
    object_notify(server, gensym("ping"), nullptr);
    EXPECT_EQ(p->heard, 1);
    EXPECT_EQ(cap.lines, (std::vector<std::string>{"queued", "heard"}));
    host::run_pending();
    EXPECT_FALSE(object_valid(p));
    object_free(server);
}

// The server pointer is stale by the time of the detach, so the call may compare its address but
// must not read through it. It answers as it does for any tie that does not exist.
TEST(Object, DetachingFromAServerFreedMeanwhileTouchesNothing) {
    Thing* client = make_thing();
    Thing* server = make_thing();
    ASSERT_EQ(object_attach_byptr(client, server), ERR_NONE);
    object_free(server);
    EXPECT_EQ(object_detach_byptr(client, server), ERR_GENERIC);  // no read of freed memory
    object_free(client);
}

}  // namespace

// Follows one message down each route: a float to its own method, a one-number list to "int", and
// an unknown selector with its arguments to "anything".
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
    // The private call reaches the same function with a C++ argument. thing_int returns nothing,
    // so the call answers 0.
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

    // Starts at -1 so that the later check for 0 proves a refused call clears the result.
    intptr_t r = -1;
    // Three ways to miss the signature: the arguments swapped, one left out, and a double where a
    // long belongs. Each is refused before the method runs and reports one line.
    EXPECT_EQ(object_method_checked(x, gensym("add"), &r, gensym("abc"), 5), ERR_GENERIC);
    EXPECT_EQ(object_method_checked(x, gensym("add"), &r, 5), ERR_GENERIC);
    EXPECT_EQ(object_method_checked(x, gensym("add"), &r, 1.5, gensym("a")), ERR_GENERIC);
    EXPECT_EQ(r, 0);
    ASSERT_EQ(cap.lines.size(), 3u);
    EXPECT_EQ(cap.lines[0], "error: private method \"add\" called with the wrong argument types");
    // Comes after the line count, so the test makes no claim about what a missing method prints.
    EXPECT_EQ(object_method_checked(x, gensym("nosuch"), &r, x), ERR_GENERIC);
    object_free(x);
}

// With level 2 this answers 2e300, far beyond any 64-bit integer, so asking for it as one must
// fail.
double thing_ratio(Thing* x) { return static_cast<double>(x->level) * 1e300; }
Symbol* thing_label_of(Thing* x) { return x->label; }
// Returns nothing but leaves a trace in the counter, so a test can tell a refused call from one
// that ran.
void thing_touch(Thing* x) { x->setter_calls++; }

TEST(Object, PrivateCallsCheckTheirResultType) {
    // Thing's class is shared and lives on, so the static adds these methods once even when the
    // test runs again in the same process. The class is already registered at this point; methods
    // can still be added.
    static bool added = [] {
        Class* k = thing_class();
        class_addmethod(k, "ratio", thing_ratio, ArgKind::Cant);
        class_addmethod(k, "labelof", thing_label_of, ArgKind::Cant);
        class_addmethod(k, "touch", thing_touch, ArgKind::Cant);
        return true;
    }();
    (void)added;
    Capture cap;
    Thing* x = make_thing();
    x->level = 2;
    x->label = gensym("lbl");
    // A double read as an integer would be undefined for 2e300: refused instead.
    EXPECT_EQ(object_method_imp(x, gensym("ratio")), 0);
    EXPECT_EQ(object_method_float(x, gensym("ratio")), 2e300);
    EXPECT_EQ(object_method_obj<Symbol>(x, gensym("labelof")), gensym("lbl"));
    // A Symbol result asked for as an Object is refused even though both are pointers; no
    // conversion between pointer types is made.
    EXPECT_EQ(object_method_obj<Object>(x, gensym("labelof")), nullptr) << "pointers are exact";
    EXPECT_EQ(object_method_imp(x, gensym("labelof")), 0);
    // The arguments fit this time; only the result type, a long asked for as a double, causes the
    // refusal.
    EXPECT_EQ(object_method_float(x, gensym("add"), 1, gensym("a")), 0) << "add answers a long";
    ASSERT_EQ(cap.lines.size(), 4u);
    for (const std::string& line : cap.lines)
        EXPECT_TRUE(line.ends_with("called for the wrong result type")) << line;
    // A method answering nothing answers an integer call with 0.
    EXPECT_EQ(object_method_imp(x, gensym("touch")), 0);
    EXPECT_EQ(x->setter_calls, 1);
    double d = 5;
    // Refused before the method is entered: the counter stays at 1, and d goes from 5 to 0.
    EXPECT_EQ(object_method_checked(x, gensym("touch"), &d), ERR_GENERIC);
    EXPECT_EQ(d, 0) << "a refused call leaves a zero result";
    EXPECT_EQ(x->setter_calls, 1);
    object_free(x);
}

// The seven guard bytes follow the one-byte member, so a setter that wrote a wider integer through
// small would spill into them and be noticed.
struct Other : Object {
    uint8_t small = 0;
    uint8_t guard[7] = {};
};
int64_t other_poke(Other* x) { return x->small; }

TEST(Object, MethodsAndAttributesBelongToTheirInstanceType) {
    Capture cap;
    // The checks inside run only while the class is first built. Both refusals come from the
    // instance type: thing_add and Thing::level belong to Thing, not to Other.
    static Class* k = [] {
        Class* c = class_new<Other>("other", static_cast<Object* (*)()>(nullptr),
                                    static_cast<void (*)(Other*)>(nullptr));
        // A method or attribute written for another instance struct is refused,
        // so a call can never hand it an object of the wrong type.
        EXPECT_EQ(class_addmethod(c, "add", thing_add, ArgKind::Cant), ERR_GENERIC);
        EXPECT_EQ(class_addattr(c, attr_member_new<&Thing::level>("level")), ERR_GENERIC);
        EXPECT_EQ(class_addmethod(c, "poke", other_poke, ArgKind::Cant), ERR_NONE);
        EXPECT_EQ(class_addmethod(c, "isother", method_true, ArgKind::Cant), ERR_NONE);
        // The member gives the type and place: a byte stays a byte.
        Attr* small = attr_member_new<&Other::small>("small");
        EXPECT_EQ(attr_type(small), AttrType::Char);
        EXPECT_EQ(class_addattr(c, small), ERR_NONE);
        class_register(ns_nobox(), c);
        return c;
    }();
    auto* x = static_cast<Other*>(object_alloc(k));
    EXPECT_EQ(zgetfn(x, gensym("add")), nullptr);
    // An oversized value is limited to the byte's range and still accepted: 1000000 becomes 255,
    // whereas keeping just the low byte would give 64.
    EXPECT_EQ(object_attr_setlong(x, gensym("small"), 1000000), ERR_NONE);
    EXPECT_EQ(x->small, 255);
    for (uint8_t g : x->guard) EXPECT_EQ(g, 0);
    EXPECT_EQ(object_method_imp(x, gensym("poke")), 255);
    // The cast checks the instance type, answering the same pointer for a match and null for
    // another struct.
    EXPECT_EQ(object_cast<Other>(x), x);
    EXPECT_EQ(object_cast<Thing>(x), nullptr);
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
    // The 2 was sent through thing_flag_set, which stores 1 for any nonzero value.
    EXPECT_EQ(x->flag, 1);
    EXPECT_EQ(x->setter_calls, 1);
    // The reply leaves through the dumpout outlet made in thing_new, so it is recorded by the
    // output sink and not returned.
    typedmess(x, gensym("getmode"), {});
    typedmess(x, gensym("getrect"), {});
    // Longs and floats may be mixed; the member is an array of double, so each is stored as one
    // and the long 5 is later printed as "5.".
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
    // Set through the object, this value replaces the class's "The Label" when the decoration is
    // read from x.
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
    // A Thing would take an unknown selector in its "anything" method; with no such fallback the
    // message itself fails and is reported.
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
    // The registering form gives the same delivery as the plain one, as the next checks show for
    // b.
    ASSERT_EQ(object_attach_byptr_register(b, server, ns_box()), ERR_NONE);
    object_attach_byptr(a, server);  // attaching twice still hears once

    object_notify(server, gensym("hello"), nullptr);
    EXPECT_EQ(a->heard, (std::vector<std::string>{"hello"}));
    EXPECT_EQ(b->heard, (std::vector<std::string>{"hello"}));

    object_attr_setlong(server, gensym("level"), 3);  // attribute changes notify
    EXPECT_EQ(a->heard.back(), "attr_modified");

    EXPECT_EQ(object_detach_byptr(a, server), ERR_NONE);
    // The tie is already gone, so a second detach is an error and not a silent success.
    EXPECT_EQ(object_detach_byptr(a, server), ERR_GENERIC);
    object_notify(server, gensym("again"), nullptr);
    // Still just "hello" and "attr_modified": the message sent after the detach did not arrive.
    EXPECT_EQ(a->heard.size(), 2u);
    EXPECT_EQ(b->heard.back(), "again");

    int freed = Thing::freed;
    object_free(server);
    EXPECT_EQ(Thing::freed, freed + 1);
    // Freeing a server tells its remaining listeners with a "free" message; a, detached earlier,
    // hears nothing more.
    EXPECT_EQ(b->heard.back(), "free");
    EXPECT_EQ(a->heard.size(), 2u);
    object_free(a);
    object_free(b);  // b was attached to a freed server: nothing dangles
}

// A listener that answers one notification of its server with another.
struct Echo : Object {
    Object* server = nullptr;
};
// Only "first" is answered, so the nested "second" does not set off another round without end.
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
    // The class has no creator to take arguments, so the server is filled in by hand before the
    // attachment.
    e->server = server;
    Thing* later = make_thing();
    object_attach_byptr(e, server);      // answers "first" with "second"
    object_attach_byptr(later, server);  // attached after it: must still hear "first" first
    object_notify(server, gensym("first"), nullptr);
    // Delivering "second" at once from inside the handler would reach this listener before its own
    // "first". The nested message must wait until the running one has gone to all listeners.
    EXPECT_EQ(later->heard, (std::vector<std::string>{"first", "second"}));
    object_free(e);
    object_free(later);
    object_free(server);
}

// A listener that frees the object it hears, from inside the delivery.
struct Breaker : Object {};
Err breaker_notify(Breaker*, Symbol*, Symbol* msg, Object* sender, void*) {
    // Acts on "break" only: the "free" message that follows from this call must not lead to a
    // second free.
    if (msg == gensym("break")) object_free(sender);
    return ERR_NONE;
}
// A listener that detaches another one, from inside the delivery.
struct Cutter : Object {
    // Null turns the cutter off, so it can stay attached without changing the list.
    Object* victim = nullptr;
    Object* server = nullptr;
};
Err cutter_notify(Cutter* x, Symbol*, Symbol*, Object*, void*) {
    if (x->victim) object_detach_byptr(x->victim, x->server);
    return ERR_NONE;
}

TEST(Object, ListenersChangingTheDeliveryStillReachTheRest) {
    static Class* breaker = [] {
        Class* k = class_new<Breaker>("breaker", static_cast<Object* (*)()>(nullptr),
                                      static_cast<void (*)(Breaker*)>(nullptr));
        class_addmethod(k, "notify", breaker_notify, ArgKind::Cant);
        class_register(ns_nobox(), k);
        return k;
    }();
    static Class* cutter = [] {
        Class* k = class_new<Cutter>("cutter", static_cast<Object* (*)()>(nullptr),
                                     static_cast<void (*)(Cutter*)>(nullptr));
        class_addmethod(k, "notify", cutter_notify, ArgKind::Cant);
        class_register(ns_nobox(), k);
        return k;
    }();
    {
        SCOPED_TRACE("a listener frees the sender");
        Thing* server = make_thing();
        Object* b = object_alloc(breaker);
        // Attached after the breaker, so its turn comes when the sender has already been freed by
        // the handler.
        Thing* after = make_thing();
        object_attach_byptr(b, server);
        object_attach_byptr(after, server);
        int freed = Thing::freed;
        object_notify(server, gensym("break"), nullptr);
        // The sender lives until the delivery ends; then its free is told to all.
        EXPECT_EQ(after->heard, (std::vector<std::string>{"break", "free"}));
        EXPECT_EQ(Thing::freed, freed + 1);
        EXPECT_FALSE(object_valid(server));
        object_free(b);
        object_free(after);
    }
    {
        SCOPED_TRACE("a listener detaches a later one and an earlier one");
        Thing* server = make_thing();
        Thing* first = make_thing();
        auto* c = static_cast<Cutter*>(object_alloc(cutter));
        Thing* middle = make_thing();
        Thing* last = make_thing();
        c->server = server;
        c->victim = middle;
        // Delivery follows the order of attachment. The cutter stands between the others, so it
        // can cut a listener that has not had its turn yet and one that has.
        for (Object* l : {static_cast<Object*>(first), static_cast<Object*>(c),
                          static_cast<Object*>(middle), static_cast<Object*>(last)})
            object_attach_byptr(l, server);
        object_notify(server, gensym("one"), nullptr);
        // Cut before its turn, so it is skipped even in the round already under way.
        EXPECT_TRUE(middle->heard.empty());
        EXPECT_EQ(first->heard, (std::vector<std::string>{"one"}));
        EXPECT_EQ(last->heard, (std::vector<std::string>{"one"}));
        // Now the victim has had its turn: it keeps "two" but misses "three", and removing an
        // entry already passed must not make the round skip the last listener.
        c->victim = first;
        object_notify(server, gensym("two"), nullptr);
        EXPECT_EQ(first->heard, (std::vector<std::string>{"one", "two"}));  // heard before the cut
        EXPECT_EQ(last->heard, (std::vector<std::string>{"one", "two"}));
        c->victim = nullptr;
        object_notify(server, gensym("three"), nullptr);
        EXPECT_EQ(first->heard.size(), 2u);
        EXPECT_EQ(last->heard.back(), "three");
        for (Object* o : {static_cast<Object*>(first), static_cast<Object*>(c),
                          static_cast<Object*>(middle), static_cast<Object*>(last),
                          static_cast<Object*>(server)})
            object_free(o);
    }
}

TEST(Object, ListenerFreedFirstIsForgotten) {
    Thing* server = make_thing();
    Thing* gone = make_thing();
    Thing* kept = make_thing();
    object_attach_byptr(gone, server);
    object_attach_byptr(kept, server);
    // Freeing a listener removes its tie from the server, which would otherwise call into released
    // memory on the next message.
    object_free(gone);
    object_notify(server, gensym("x"), nullptr);  // reaches only the live listener
    EXPECT_EQ(kept->heard, (std::vector<std::string>{"x"}));
    object_free(server);
    object_free(kept);
}

TEST(Object, EveryOneOfManyListenersHearsOnce) {
    Thing* server = make_thing();
    std::vector<Thing*> many;
    for (int i = 0; i < 20; ++i) {  // more than fit the host's small copy
        many.push_back(make_thing());
        object_attach_byptr(many.back(), server);
    }
    object_notify(server, gensym("all"), nullptr);
    for (Thing* l : many) {
        // The exact comparison catches both a listener left out and one called twice.
        EXPECT_EQ(l->heard, (std::vector<std::string>{"all"}));
        object_free(l);
    }
    object_free(server);
}

TEST(Object, SelfAttachmentHearsOwnNotifications) {
    Thing* x = make_thing();
    // The object is server and listener at once, so thing_notify sees sender == x and adds "
    // self". Freeing it later has to undo a tie to itself.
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
    // The last argument makes the record the owner of the entry, so the test must not free it
    // separately.
    object_obex_store(x, gensym("k"), owned, true);
    EXPECT_EQ(object_obex_lookup(x, gensym("k"), &found), ERR_NONE);
    EXPECT_EQ(found, owned);

    // Now two references exist: the first object_free below only drops one, and the second
    // destroys the object.
    object_retain(x);
    int freed = Thing::freed;
    object_free(x);
    EXPECT_TRUE(object_valid(x));
    object_free(x);
    EXPECT_FALSE(object_valid(x));
    EXPECT_FALSE(object_valid(owned));  // owned entries go with their object
    // Two runs of the free routine, one for x and one for the entry it owned.
    EXPECT_EQ(Thing::freed, freed + 2);
}

TEST(Object, RegistrationByName) {
    Thing* x = make_thing();
    Thing* y = make_thing();
    EXPECT_EQ(object_register(gensym("ns"), gensym("n1"), x), x);
    // A taken name is not overwritten: the caller gets the holder back and must compare it with
    // what it passed. y stays unregistered.
    EXPECT_EQ(object_register(gensym("ns"), gensym("n1"), y), x);  // the existing one wins
    EXPECT_EQ(object_findregistered(gensym("ns"), gensym("n1")), x);
    EXPECT_EQ(object_findregistered(gensym("other"), gensym("n1")), nullptr);
    object_free(x);
    // Freeing an object also takes its name out of the registry, so a lookup cannot return a dead
    // pointer.
    EXPECT_EQ(object_findregistered(gensym("ns"), gensym("n1")), nullptr);
    object_free(y);
}

TEST(Object, AllocationFailureIsReported) {
    thing_class();
    // Makes the next allocation fail, and only that one, as the second make_thing shows. The class
    // was built beforehand, so the failure falls on creating the object.
    host::set_alloc_failures(1);
    EXPECT_EQ(make_thing(), nullptr);
    Thing* x = make_thing();
    EXPECT_NE(x, nullptr);
    object_free(x);
}

// A class of its own for the method-kind and lookup cases, so they don't
// depend on Thing's table.
struct Kinds : Object {
    std::string log;
    int64_t made_with = 0;
    int64_t secret = 3;
    int64_t hidden = 4;
};
void kinds_bang(Kinds* x) { x->log += "bang;"; }
void kinds_deflong(Kinds* x, int64_t v) { x->log += "def " + std::to_string(v) + ";"; }
void kinds_two(Kinds*, int64_t, double) {}
// A creator with a plain C++ parameter instead of a symbol and atoms, so it is reached through
// object_new_imp and not through a typed creation message.
Object* kinds_new(int64_t v) {
    auto* x = static_cast<Kinds*>(object_alloc(class_findbyname(ns_nobox(), gensym("kinds"))));
    if (x) x->made_with = v;
    return x;
}

Class* kinds_class() {
    static Class* c = [] {
        Class* k = class_new<Kinds>("kinds", kinds_new, static_cast<void (*)(Kinds*)>(nullptr));
        class_addmethod(k, "bang", kinds_bang, ArgKind::None);
        // DefLong makes the argument optional: a message without one calls the method with 0.
        class_addmethod(k, "def", kinds_deflong, ArgKind::DefLong);
        // The two flags mirror each other: users may set secret but not read it, and may read
        // hidden but not set it.
        class_addattr(k, attr_member_new<&Kinds::secret>("secret", ATTR_GET_OPAQUE_USER));
        class_addattr(k, attr_member_new<&Kinds::hidden>("hidden", ATTR_SET_OPAQUE_USER));
        class_register(ns_nobox(), k);
        return k;
    }();
    return c;
}

TEST(Object, MethodKindsAndShapeMismatches) {
    Class* k = kinds_class();
    // Functions whose shape does not fit the kind they are added as are refused.
    struct Bad {
        // The rows add the methods while the array is built and keep each result, so it can be
        // checked with its name later. As they are refused, the shared class is left without these
        // entries.
        const char* name;
        Err err;
    } bad[] = {
        {"two_as_long", class_addmethod(k, "two_as_long", kinds_two, ArgKind::Long)},
        {"bang_as_float", class_addmethod(k, "bang_as_float", kinds_bang, ArgKind::Float)},
        {"def_as_none", class_addmethod(k, "def_as_none", kinds_deflong, ArgKind::None)},
        {"def_as_gimme", class_addmethod(k, "def_as_gimme", kinds_deflong, ArgKind::Gimme)},
    };
    Kinds* x = static_cast<Kinds*>(object_new_imp(ns_nobox(), gensym("kinds"), 12));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->made_with, 12);  // a private creator takes C++ arguments
    for (const Bad& b : bad) {
        EXPECT_EQ(b.err, ERR_GENERIC) << b.name;
        EXPECT_EQ(zgetfn(x, gensym(b.name)), nullptr) << b.name;
    }

    typedmess(x, gensym("bang"), {});
    typedmess(x, gensym("def"), {});
    std::vector<Atom> five{atom_float(5.7)};
    typedmess(x, gensym("def"), five);
    // A missing argument became 0, and 5.7 was cut to 5 on its way into the long parameter.
    EXPECT_EQ(x->log, "bang;def 0;def 5;");

    // The lookups give back the very function that was added; the cast only makes the pointers
    // comparable and is not used for a call.
    EXPECT_EQ(zgetfn(x, gensym("bang")), reinterpret_cast<MethodPtr>(kinds_bang));
    EXPECT_EQ(object_getmethod(x, gensym("def")), reinterpret_cast<MethodPtr>(kinds_deflong));
    EXPECT_EQ(zgetfn(x, gensym("nosuch")), nullptr);
    EXPECT_EQ(object_classname(x), gensym("kinds"));
    EXPECT_TRUE(object_classname_compare(x, gensym("kinds")));
    EXPECT_FALSE(object_classname_compare(x, gensym("thing")));
    EXPECT_EQ(object_clone(x), nullptr);  // no clone routine
    object_free(x);
}

struct Listed : Object {
    int64_t level = 0;
    int64_t secret = 0;
    int64_t hidden = 0;
};
void listed_bang(Listed*) {}
void listed_int(Listed*, int64_t) {}
void listed_anything(Listed*, Symbol*, Atoms) {}
int64_t listed_private(Listed*) {
    return 0;
}

TEST(Object, MessagesAreTheTypedMethodsAndTheAttributesUsersMayReach) {
    static Class* k = [] {
        Class* c = class_new<Listed>("listed", static_cast<Object* (*)()>(nullptr),
                                     static_cast<void (*)(Listed*)>(nullptr));
        class_addmethod(c, "int", listed_int, ArgKind::Long);
        class_addmethod(c, "bang", listed_bang, ArgKind::None);
        class_addmethod(c, "anything", listed_anything, ArgKind::Gimme);
        class_addmethod(c, "private", listed_private, ArgKind::Cant);
        class_addattr(c, attr_member_new<&Listed::level>("level"));
        class_addattr(c, attr_member_new<&Listed::secret>("secret", ATTR_GET_OPAQUE_USER));
        class_addattr(c, attr_member_new<&Listed::hidden>("hidden", ATTR_SET_OPAQUE_USER));
        class_register(ns_nobox(), c);
        return c;
    }();
    Object* x = object_alloc(k);
    std::vector<std::string> names;
    for (Symbol* s : object_messages(x)) names.emplace_back(s->s_name);
    // The list is sorted by name and not by order of addition. level appears with its getter,
    // hidden only as "gethidden" and secret only by its own name. The fallback "anything" and the
    // private method are left out, since neither is a message a user would send by name.
    EXPECT_EQ(names, (std::vector<std::string>{"bang", "gethidden", "getlevel", "int", "level",
                                               "secret"}));
    EXPECT_TRUE(object_messages(nullptr).empty());
    object_free(x);
}

TEST(Object, OpaqueAttributesRefuseTheUserButNotTheHost) {
    Capture cap;
    kinds_class();
    auto* x = static_cast<Kinds*>(object_new_imp(ns_nobox(), gensym("kinds"), 0));
    std::vector<Atom> nine{atom_long(9)};
    EXPECT_EQ(typedmess(x, gensym("hidden"), nine), ERR_GENERIC);
    EXPECT_EQ(x->hidden, 4);
    typedmess(x, gensym("gethidden"), {});  // readable, but there is no dumpout outlet
    // Not reported as protected: to the user the getter simply does not exist, as the second
    // expected line shows.
    EXPECT_EQ(typedmess(x, gensym("getsecret"), {}), ERR_GENERIC);
    EXPECT_EQ(typedmess(x, gensym("secret"), nine), ERR_NONE);
    EXPECT_EQ(x->secret, 9);
    // The host's own calls go through either flag.
    EXPECT_EQ(object_attr_setlong(x, gensym("hidden"), 7), ERR_NONE);
    EXPECT_EQ(object_attr_getlong(x, gensym("secret")), 9);
    EXPECT_EQ(object_attr_getlong(x, gensym("hidden")), 7);
    // Two lines in all, so the "gethidden" without an outlet to answer through went by silently.
    EXPECT_EQ(cap.lines, (std::vector<std::string>{"error: attribute \"hidden\" is read-only",
                                                   "error: doesn't understand \"getsecret\""}));
    object_free(x);
}

TEST(Object, TypedAttributeAccessorsAndArguments) {
    // The leading 1 and "plain" are ordinary arguments; attributes begin at the first symbol that
    // has a name after the "@".
    Thing* x = make_thing({atom_long(1), atom_sym(gensym("plain")), atom_sym(gensym("@level")),
                           atom_long(4), atom_sym(gensym("@rect")), atom_float(0.5)});
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->level, 4);
    EXPECT_EQ(x->rect[0], 0.5);
    EXPECT_EQ(x->rect[1], 2);  // fewer values than the attribute holds leave the rest
    // The offset is the number of plain atoms before the first attribute name, or the full length
    // when there is none: 1 and "a" give 2.
    struct Offset {
        std::vector<Atom> args;
        long offset;
    } offsets[] = {
        {{}, 0},
        {{atom_long(1), atom_sym(gensym("a"))}, 2},
        {{atom_sym(gensym("@x")), atom_long(1)}, 0},
        {{atom_long(1), atom_sym(gensym("@")), atom_sym(gensym("@y"))}, 2},  // a bare "@" is plain
    };
    for (const Offset& o : offsets) EXPECT_EQ(attr_args_offset(o.args), o.offset) << atom_gettext(o.args);

    // On an attribute with several values, the single-value calls work on the first one.
    EXPECT_EQ(object_attr_setfloat(x, gensym("rect"), 9.25), ERR_NONE);
    EXPECT_EQ(object_attr_getfloat(x, gensym("rect")), 9.25);
    EXPECT_EQ(object_attr_setsym(x, gensym("label"), gensym("tag")), ERR_NONE);
    EXPECT_EQ(object_attr_getsym(x, gensym("label")), gensym("tag"));
    EXPECT_EQ(object_attr_setlong(x, gensym("nosuch"), 1), ERR_GENERIC);
    // An unknown attribute is answered with the empty symbol and not with null, so a caller may
    // still read its name.
    EXPECT_EQ(object_attr_getsym(x, gensym("nosuch")), common_symbols_gettable()->s_nothing);
    // In the order thing_class added them, unlike the sorted list from object_messages.
    EXPECT_EQ(object_attr_getnames(x),
              (std::vector<Symbol*>{gensym("mode"), gensym("flag"), gensym("level"), gensym("label"),
                                    gensym("rect")}));
    object_free(x);
}

TEST(Object, RegistrationQueriesAndRemoval) {
    Thing* x = make_thing();
    Symbol *ns = nullptr, *name = nullptr;
    EXPECT_EQ(object_findregisteredbyptr(&ns, &name, x), ERR_GENERIC);
    ASSERT_EQ(object_register(gensym("q"), gensym("qx"), x), x);
    EXPECT_EQ(object_findregisteredbyptr(&ns, &name, x), ERR_NONE);
    EXPECT_EQ(ns, gensym("q"));
    EXPECT_EQ(name, gensym("qx"));
    EXPECT_EQ(object_register(gensym("q"), gensym("other"), x), nullptr);  // one name per object

    // Takes a reference under the lookup, which the test has to return with object_free(found).
    Object* found = object_findregistered_retain(gensym("q"), gensym("qx"));
    EXPECT_EQ(found, x);
    object_free(x);  // the caller's reference: the found one keeps it alive
    EXPECT_TRUE(object_valid(x));
    // Removes the name only; the object itself stays alive through the reference in found.
    EXPECT_EQ(object_unregister(x), ERR_NONE);
    EXPECT_EQ(object_unregister(x), ERR_GENERIC);
    EXPECT_EQ(object_findregistered(gensym("q"), gensym("qx")), nullptr);
    object_free(found);
    EXPECT_FALSE(object_valid(x));

    Thing* y = make_thing();
    Object* v = nullptr;
    object_obex_store(y, gensym("k"), y);
    // Removing the entry does not free its object: y is still used below and is freed by the test
    // itself.
    EXPECT_EQ(object_obex_remove(y, gensym("k")), ERR_NONE);
    EXPECT_EQ(object_obex_remove(y, gensym("k")), ERR_GENERIC);
    EXPECT_EQ(object_obex_lookup(y, gensym("k"), &v), ERR_GENERIC);
    object_free(y);
}

TEST(Console, EachCallTagsItsLine) {
    std::vector<std::string> lines;
    host::ConsoleSink old = host::set_console_sink([&](Object* x, host::ConsoleLevel l, const std::string& t) {
        // Indexed by the enum's value, so this depends on ConsoleLevel counting post, warning,
        // error from 0.
        const char* level[] = {"post", "warning", "error"};
        lines.push_back(std::string(x ? object_classname(x)->s_name : "-") + " " +
                        level[static_cast<int>(l)] + " " + t);
    });
    Thing* x = make_thing();
    object_post(x, "p %d", 1);
    object_warn(x, "w %s", "two");
    object_error(x, "e %.1f", 3.5);
    error("plain %c", 'x');
    post("note");
    // Put back before the checks, because the sink refers to the local vector.
    host::set_console_sink(old);
    EXPECT_EQ(lines, (std::vector<std::string>{"thing post p 1", "thing warning w two", "thing error e 3.5",
                                               "- error plain x", "- post note"}));
    object_free(x);
}

// A listener freed on one thread while another thread notifies its server:
// the free waits for a call already under way, and no call starts after it.
// Listeners of the threaded free test: a call into the one just freed is
// recorded by address only, without touching its memory.
struct Watched : Object {};
std::atomic<Object*> g_just_freed{nullptr};
std::atomic<long> g_calls_after_free{0};
std::atomic<long> g_watched_calls{0};
// Compares addresses without reading through x, so even a call that came too late would be counted
// and not crash on released memory.
Err watched_notify(Watched* x, Symbol*, Symbol*, Object*, void*) {
    if (g_just_freed.load() == x) g_calls_after_free.fetch_add(1);
    g_watched_calls.fetch_add(1);
    return ERR_NONE;
}
// Runs inside object_free and publishes the address; from here on, a "notify" call for it counts
// as an error.
void watched_free(Watched* x) {
    g_just_freed = x;
}

TEST(Object, ListenerFreedWhileAnotherThreadNotifiesIsNeverCalledAfterwards) {
    static Class* watched = [] {
        Class* k = class_new<Watched>("watched", static_cast<Object* (*)()>(nullptr), watched_free);
        class_addmethod(k, "notify", watched_notify, ArgKind::Cant);
        class_register(ns_nobox(), k);
        return k;
    }();
    Thing* server = make_thing();
    std::atomic<bool> done{false};
    // Notifies without a pause, so calls overlap with the attaching and freeing below at points
    // that change from round to round.
    std::thread notifier([&] {
        while (!done) object_notify(server, gensym("tick"), nullptr);
    });
    // At least 2,000 rounds, and on a loaded machine more, until the notifier
    // thread has been scheduled while a listener was attached.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int i = 0; i < 2000 || (g_watched_calls == 0 && std::chrono::steady_clock::now() < deadline);
         ++i) {
        // Must be cleared before the allocation: the new listener may get the address of the one
        // just freed, and its proper calls would then be counted as late ones.
        g_just_freed = nullptr;
        Object* l = object_alloc(watched);
        object_attach_byptr(l, server);
        std::this_thread::yield();
        object_free(l);
    }
    done = true;
    notifier.join();
    EXPECT_EQ(g_calls_after_free.load(), 0);
    // Without at least one call, the zero above would prove nothing.
    EXPECT_GT(g_watched_calls.load(), 0) << "the listeners were called while attached";
    object_free(server);
}

// A listener whose "notify" is slow, and whose free routine records whether it
// ran while a "notify" call was still under way.
struct Slow : Object {
    // Set for as long as the handler runs. The test waits on it to know the call has begun, and
    // slow_free reads it to detect an overlap.
    std::atomic<bool> hearing{false};
    std::atomic<bool> release{false};
    // Static so that the verdict outlives the object whose free routine writes it.
    static inline std::atomic<bool> overlapped{false};
};
Err slow_notify(Slow* x, Symbol*, Symbol*, Object*, void*) {
    x->hearing = true;
    // A limit on the wait, so a test that goes wrong ends in a failure and not in a hang.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!x->release && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    x->hearing = false;
    return ERR_NONE;
}
void slow_free(Slow* x) {
    if (x->hearing) Slow::overlapped = true;
}

TEST(Object, FreeRoutineWaitsForANotifyUnderWayOnAnotherThread) {
    static Class* slow = [] {
        Class* k = class_new<Slow>("slow", static_cast<Object* (*)()>(nullptr), slow_free);
        class_addmethod(k, "notify", slow_notify, ArgKind::Cant);
        class_register(ns_nobox(), k);
        return k;
    }();
    Thing* server = make_thing();
    auto* l = static_cast<Slow*>(object_alloc(slow));
    object_attach_byptr(l, server);
    std::thread notifier([&] { object_notify(server, gensym("tick"), nullptr); });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!l->hearing && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_TRUE(l->hearing);
    // Freed on a thread of its own because the free has to wait for the handler; done here, it
    // would keep this thread from setting release.
    std::thread freer([&] { object_free(l); });
    // Give a wrong free routine time to run early, then let the call finish.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Still writes to l although its free has begun. This relies on the rule under test: the
    // object stays in place until the handler returns.
    l->release = true;
    freer.join();
    notifier.join();
    EXPECT_FALSE(Slow::overlapped);
    object_free(server);
}

// A listener that frees itself from inside its own "notify" call.
struct Quitter : Object {};
Err quitter_notify(Quitter* x, Symbol*, Symbol*, Object*, void*) {
    // Drops the only reference while the caller is still inside this object's handler, so the
    // delivery must keep the object alive until the call is over.
    object_free(x);
    return ERR_NONE;
}

TEST(Object, ListenerMayFreeItselfWhileHearing) {
    static Class* quitter = [] {
        Class* k = class_new<Quitter>("quitter", static_cast<Object* (*)()>(nullptr),
                                      static_cast<void (*)(Quitter*)>(nullptr));
        class_addmethod(k, "notify", quitter_notify, ArgKind::Cant);
        class_register(ns_nobox(), k);
        return k;
    }();
    Thing* server = make_thing();
    Object* q = object_alloc(quitter);
    Thing* after = make_thing();
    object_attach_byptr(q, server);
    object_attach_byptr(after, server);
    object_notify(server, gensym("bye"), nullptr);
    // By the end of the delivery the object is gone, and the listener behind it was still reached.
    EXPECT_FALSE(object_valid(q));
    EXPECT_EQ(after->heard, (std::vector<std::string>{"bye"}));
    // A second round shows that the list no longer holds the freed listener.
    object_notify(server, gensym("again"), nullptr);
    EXPECT_EQ(after->heard.size(), 2u);
    object_free(after);
    object_free(server);
}

// ---- the live-object set: many objects with their ties, half freed at random ----

// An object that counts, by its id, its frees, what it hears and its queued calls.
struct Tracked : Object {
    // An object created without an id keeps -1, which becomes a huge index, so at() throws instead
    // of counting for another object.
    int64_t id = -1;
};
// The counts live outside the objects and are indexed by id, so they can be read after an object
// is freed.
struct TrackedCounts {
    std::vector<int> frees, heard, heard_free, ran;
    void resize(size_t n) {
        // assign also zeroes what is already there, which a plain resize would not; each seed
        // starts from clean counts.
        for (auto* v : {&frees, &heard, &heard_free, &ran}) v->assign(n, 0);
    }
};
TrackedCounts& tracked_counts() {
    static TrackedCounts c;
    return c;
}
void tracked_free(Tracked* x) {
    ++tracked_counts().frees.at(static_cast<size_t>(x->id));
}
Err tracked_notify(Tracked* x, Symbol*, Symbol* msg, Object*, void*) {
    // "free" messages are counted apart from the rest, so the listener's tally of dead servers
    // does not mix with ordinary notifications.
    auto& v = msg == common_symbols_gettable()->s_free ? tracked_counts().heard_free
                                                       : tracked_counts().heard;
    ++v.at(static_cast<size_t>(x->id));
    return ERR_NONE;
}
void tracked_run(Object* x, Symbol*, Atoms) {
    ++tracked_counts().ran.at(static_cast<size_t>(static_cast<Tracked*>(x)->id));
}
Object* tracked_new(Symbol*, Atoms args) {
    auto* x = static_cast<Tracked*>(object_alloc(class_findbyname(ns_box(), gensym("tracked"))));
    if (x && !args.empty()) x->id = atom_getlong(&args[0]);
    return x;
}
// Calls the creator directly, so tracked_class must have run before. The null symbol is fine here
// because tracked_new ignores that parameter.
Tracked* make_tracked(int64_t id) {
    Atom arg = atom_long(id);
    return static_cast<Tracked*>(tracked_new(nullptr, Atoms(&arg, 1)));
}
Class* tracked_class() {
    static Class* c = [] {
        Class* k = class_new<Tracked>("tracked", tracked_new, tracked_free);
        class_addmethod(k, "notify", tracked_notify, ArgKind::Cant);
        class_register(ns_box(), k);
        return k;
    }();
    return c;
}

TEST(Object, ManyObjectsFreedInRandomOrderAreValidUntilFreedAndFreedOnce) {
    // What an object had before it was freed: nothing, a listener attached
    // and detached or kept, a server it listened to and left or kept, a name,
    // an outlet, an owned entry in its extension record, a box (kept, or
    // freed before the object), a queued call.
    enum class Tie {
        Plain,
        ListenedOnce,
        Listened,
        ListeningOnce,
        Listening,
        Registered,
        Outlet,
        Extension,
        Boxed,
        Unboxed,
        Queued,
        // Not a tie but the number of them, 11, used as the bound for the random choice.
        Count
    };
    constexpr int kTies = static_cast<int>(Tie::Count);
    struct Made {
        Tracked* x;
        Tie tie;
        // When set, the box is what gets freed, and its object goes with it; otherwise the test
        // holds the object itself.
        Box* box;
        Object* part;  // an outlet or an owned entry: goes with the object
        Symbol* name;
    };
    tracked_class();
    Symbol* ns = gensym("tracked_objects");
    // Fixed seeds give a failing run the same ties and order again, and the trace names the seed.
    for (uint32_t seed : {41u, 42u, 43u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        constexpr int kObjects = 600;
        // Ids are laid out in blocks: 0 to 599 for the objects, 600 for ear, 601 for server and
        // 602 to 1201 for owned entries, 1202 slots in all. The entry of object 5 has id 607.
        tracked_counts().resize(2 * kObjects + 2);  // the objects, ear, server, entries
        Patcher* p = host::patcher_new(gensym("tracked_patch"));
        auto* ear = make_tracked(kObjects);
        auto* server = make_tracked(kObjects + 1);
        std::vector<Made> made;
        for (int64_t id = 0; id < kObjects; ++id) {
            auto tie = static_cast<Tie>(std::uniform_int_distribution<int>(0, kTies - 1)(rng));
            Made m{nullptr, tie, nullptr, nullptr, nullptr};
            if (tie == Tie::Boxed || tie == Tie::Unboxed) {
                Atom arg = atom_long(id);
                // The box creates its object from the class name, with the id as creation
                // argument, so it is counted like the others.
                m.box = host::patcher_newbox(p, gensym("tracked"), Atoms(&arg, 1));
                ASSERT_NE(m.box, nullptr);
                m.x = static_cast<Tracked*>(jbox_get_object(m.box));
            } else {
                m.x = make_tracked(id);
            }
            ASSERT_NE(m.x, nullptr);
            switch (tie) {
                case Tie::ListenedOnce:
                    object_attach_byptr(ear, m.x);
                    object_detach_byptr(ear, m.x);
                    break;
                case Tie::Listened:
                    object_attach_byptr(ear, m.x);
                    break;
                case Tie::ListeningOnce:
                    object_attach_byptr(m.x, server);
                    object_detach_byptr(m.x, server);
                    break;
                case Tie::Listening:
                    object_attach_byptr(m.x, server);
                    break;
                case Tie::Registered:
                    m.name = gensym("tracked_" + std::to_string(seed) + "_" + std::to_string(id));
                    ASSERT_EQ(object_register(ns, m.name, m.x), m.x);
                    break;
                case Tie::Outlet:
                    m.part = outlet_new(m.x, nullptr);
                    break;
                case Tie::Extension:
                    m.part = make_tracked(kObjects + 2 + id);
                    object_obex_store(m.x, gensym("tracked_entry"), m.part, true);
                    break;
                case Tie::Unboxed:
                    // The extra reference must be taken before the box goes. Afterwards it is the
                    // only one left, and clearing box makes free_one release the object directly.
                    object_retain(m.x);
                    host::box_free(m.box);  // the object outlives its box
                    m.box = nullptr;
                    break;
                case Tie::Queued:
                    // The call waits in the queue until run_pending, so it can find its object
                    // already freed.
                    defer_low(m.x, tracked_run, nullptr, {});
                    break;
                default:
                    break;
            }
            made.push_back(m);
        }
        auto free_one = [](const Made& m) {
            if (m.box)
                host::box_free(m.box);
            else
                object_free(m.x);
        };
        std::vector<bool> alive(kObjects, true);
        // An ASSERT here leaves only the lambda, not the test.
        auto expect_state = [&] {
            const TrackedCounts& n = tracked_counts();
            int listened_freed = 0;
            for (size_t i = 0; i < made.size(); ++i) {
                const Made& m = made[i];
                SCOPED_TRACE("object " + std::to_string(i));
                // Asks about pointers that may be stale. No tracked object is created once the
                // freeing starts, so a dead address cannot belong to a newer one.
                ASSERT_EQ(object_valid(m.x), alive[i]);
                ASSERT_EQ(n.frees[i], alive[i] ? 0 : 1);
                if (m.box) {
                    ASSERT_EQ(object_valid(m.box), alive[i]);
                }
                if (m.part) {
                    ASSERT_EQ(object_valid(m.part), alive[i]);
                }
                if (m.tie == Tie::Extension) {
                    // The owned entry has its own count, which must change together with its
                    // owner's.
                    ASSERT_EQ(n.frees[kObjects + 2 + i], alive[i] ? 0 : 1);
                }
                if (m.name) {
                    ASSERT_EQ(object_findregistered(ns, m.name), alive[i] ? m.x : nullptr);
                }
                if (m.tie == Tie::Listened && !alive[i]) ++listened_freed;
            }
            // The ear hears one "free" for each dead object it was still attached to; those it had
            // left add nothing.
            ASSERT_EQ(n.heard_free[kObjects], listened_freed);
        };
        std::vector<size_t> order(made.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        // A random permutation of the indices: the first 300 are freed now and the other 300
        // later, so no object is freed twice.
        std::shuffle(order.begin(), order.end(), rng);
        for (size_t k = 0; k < order.size() / 2; ++k) {
            free_one(made[order[k]]);
            alive[order[k]] = false;
        }
        expect_state();

        // Only the live listeners hear their server; only live objects run what they queued.
        object_notify(server, gensym("ping"), nullptr);
        host::run_pending();
        const TrackedCounts& n = tracked_counts();
        for (size_t i = 0; i < made.size(); ++i) {
            SCOPED_TRACE("object " + std::to_string(i));
            EXPECT_EQ(n.heard[i], made[i].tie == Tie::Listening && alive[i] ? 1 : 0);
            // The queued call of a freed object is dropped, not run on a dead pointer.
            EXPECT_EQ(n.ran[i], made[i].tie == Tie::Queued && alive[i] ? 1 : 0);
        }

        for (size_t k = order.size() / 2; k < order.size(); ++k) {
            free_one(made[order[k]]);
            alive[order[k]] = false;
        }
        // With both halves gone, checks again that each object was freed exactly once, the first
        // half included.
        expect_state();
        object_free(server);
        object_free(ear);
        host::patcher_free(p);
    }
}
