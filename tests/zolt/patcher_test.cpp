// Patchers and boxes: scripting names, path resolution, subpatchers, event
// contexts, creation bindings, freeing and loadbang order.
#include <atomic>
#include <thread>

#include "patch_test_support.h"

using namespace zolt;
using namespace patchtest;

namespace {

// Gives each test its own top-level patcher, made in SetUp and freed in TearDown. The fixture owns
// the listeners handed out by listen(), while a test that makes or loads a further patcher has to
// free it itself.
class PatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to come before the first box is made: probe_new allocates from the class slot that
        // setup_classes fills. The registration sits in a function-local static, so running it
        // again for the next test registers nothing twice.
        setup_classes();
        top = host::patcher_new(gensym("top"));
        // A fatal failure in SetUp keeps the test body from running, so the tests can use top
        // without checking it.
        ASSERT_NE(top, nullptr);
    }
    void TearDown() override {
        // The patcher goes first because freeing it still sends "box_removed" and "free" to the
        // listeners attached to it or its boxes. They must be alive to log those.
        host::patcher_free(top);
        for (Listener* l : listeners) object_free(l);
    }
    // The listener logs only what is sent after this call, so boxes made earlier leave no
    // "box_added" in its log. A test may attach the same listener to more objects to get one log
    // across several senders. TearDown frees it, not the caller.
    Listener* listen(Object* server) {
        Listener* l = listener_new();
        listeners.push_back(l);
        object_attach_byptr(l, server);
        return l;
    }
    // An inline subpatcher box named `name` in `p`, and the patcher it holds.
    Patcher* subpatcher(Patcher* p, const char* name) {
        Box* b = newbox(p, "patcher", name);
        // object_subpatcher uses i as a cursor: 0 asks for the first subpatcher, which is the one
        // an inline patcher box holds. A failed newbox gives null here instead of a crash.
        long i = 0;
        return b ? object_subpatcher(jbox_get_object(b), &i) : nullptr;
    }
    Patcher* top = nullptr;
    std::vector<Listener*> listeners;
};

// ---- scripting names ---------------------------------------------------------

TEST_F(PatcherTest, TakenNamesGetTheFirstFreeSuffix) {
    // Three requests for the same name: the first gets it plain, the next ones get the lowest free
    // number in brackets, so "a", "a[1]", "a[2]".
    Box* a = newbox(top, "number", "a");
    Box* a1 = newbox(top, "number", "a");
    Box* a2 = newbox(top, "number", "a");
    EXPECT_EQ(varname_of(a), "a");
    EXPECT_EQ(varname_of(a1), "a[1]");
    EXPECT_EQ(varname_of(a2), "a[2]");

    // A freed name is free again, and the suffixes fill the gap first.
    host::box_free(a1);
    // This box starts under a name of its own, so the suffix comes from a rename and not from
    // creation. "a" and "a[2]" are still held and "a[1]" was just freed, which makes "a[1]" the
    // first free choice.
    Box* b = newbox(top, "number", "b");
    ASSERT_EQ(jbox_set_varname(b, gensym("a")), ERR_NONE);
    EXPECT_EQ(varname_of(b), "a[1]");
    // With "a" free and both suffixes held, the plain name wins over a new suffix. The next box is
    // a toggle, as names are shared between the classes in a patcher.
    host::box_free(a);
    EXPECT_EQ(varname_of(newbox(top, "toggle", "a")), "a");

    // Names are unique per patcher only.
    Patcher* sub = subpatcher(top, "sub");
    EXPECT_EQ(varname_of(newbox(sub, "number", "a")), "a");
}

TEST_F(PatcherTest, RenamingNotifiesBoxAndPatcherListeners) {
    // Holds "a" for the whole test, so b starts as "a[1]" and the later rename back to "a" has to
    // end in a suffix again.
    newbox(top, "number", "a");
    Box* b = newbox(top, "number", "a");
    // Attached after both boxes exist, so the logs hold nothing but what the renames below send.
    Listener* on_box = listen(b);
    Listener* on_patcher = listen(top);

    ASSERT_EQ(jbox_set_varname(b, gensym("c")), ERR_NONE);
    EXPECT_EQ(varname_of(b), "c");
    // Fatal on a wrong count, because heard.back() on the next line needs a log that is not empty.
    ASSERT_EQ(on_box->count("attr_modified", b), 1);
    // The box's listeners get the attribute object itself as data, the same pointer
    // object_attr_get returns. The patcher's listeners get the renamed box instead.
    EXPECT_EQ(on_box->heard.back().data, object_attr_get(b, common_symbols_gettable()->s_varname));
    ASSERT_EQ(on_patcher->count("box_renamed"), 1);
    EXPECT_EQ(on_patcher->heard.back().data, b);

    // The attribute route follows the same rules.
    ASSERT_EQ(object_attr_setsym(b, gensym("varname"), gensym("a")), ERR_NONE);
    EXPECT_EQ(varname_of(b), "a[1]");
    EXPECT_EQ(on_patcher->count("box_renamed"), 2);

    // Null clears the name.
    ASSERT_EQ(jbox_set_varname(b, nullptr), ERR_NONE);
    EXPECT_EQ(jbox_get_varname(b), nullptr);
}

TEST_F(PatcherTest, AskingForTheNameABoxHasChangesNothing) {
    newbox(top, "number", "a");
    Box* b = newbox(top, "number", "a");
    ASSERT_EQ(varname_of(b), "a[1]");
    Listener* on_box = listen(b);
    Listener* on_patcher = listen(top);
    // "a[1]" is the exact name b carries. "a" is held by the other box, and the lowest suffix open
    // to b is the one it already has. Both requests therefore succeed without a change, and
    // without a notification.
    for (const char* name : {"a[1]", "a"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(jbox_set_varname(b, gensym(name)), ERR_NONE);
        EXPECT_EQ(varname_of(b), "a[1]");
    }
    EXPECT_TRUE(on_box->heard.empty());
    EXPECT_TRUE(on_patcher->heard.empty());
}

TEST_F(PatcherTest, NamesPathsCannotResolveAreRefused) {
    Box* b = newbox(top, "number", "keep");
    Listener* on_box = listen(b);
    Listener* on_patcher = listen(top);
    Capture cap;
    // "::" separates the levels of a path, so a name that contains it anywhere could not be looked
    // up, and neither could an empty one. A single colon is fine, as "a:b c" in the next test
    // shows.
    for (const char* name : {"", "a::b", "::", "end::"}) {
        SCOPED_TRACE(name);
        // A refused rename returns an error and leaves the old name in place. A refused creation
        // returns null, so no box turns up under some substitute name.
        EXPECT_EQ(jbox_set_varname(b, gensym(name)), ERR_GENERIC);
        EXPECT_EQ(varname_of(b), "keep");
        EXPECT_EQ(newbox(top, "number", name), nullptr);
    }
    EXPECT_TRUE(on_box->heard.empty());
    // Four names with one creation each make four lines. The four refused renames write nothing to
    // the console and report only through their return value.
    EXPECT_EQ(cap.console.size(), 4u);  // each refused creation says why
    // No box was added by the refused creations.
    EXPECT_EQ(on_patcher->count("box_added"), 0);
    // The first box has no successor, so "keep" is still the only box in the patcher.
    EXPECT_EQ(jbox_get_nextobject(jpatcher_get_firstobject(top)), nullptr);
}

// Blanks are valid in scripting names (the atom text form quotes them), and
// paths resolve through them.
TEST_F(PatcherTest, NamesWithBlanksAreTakenAndResolve) {
    Patcher* sub = subpatcher(top, "my sub");
    ASSERT_NE(sub, nullptr);
    Box* inner = newbox(sub, "number", "two words");
    Box* b = newbox(top, "number");
    // Each name replaces the one before on the same box, and the path lookup has to follow at
    // once. In "a:b c" the single colon must not be taken for a level separator.
    for (const char* name : {"tab\there", "line\nbreak", " leading", "a:b c"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(jbox_set_varname(b, gensym(name)), ERR_NONE);
        EXPECT_EQ(varname_of(b), name);
        EXPECT_EQ(jpatcher_resolvebox(top, gensym(name)), b);
    }
    EXPECT_EQ(varname_of(inner), "two words");
    EXPECT_EQ(jpatcher_resolvebox(top, gensym("my sub::two words")), inner);
    EXPECT_EQ(host::box_path(inner), "my sub::two words");
    // The suffix goes straight after the whole name, blanks included, and is counted in sub, where
    // inner already holds the plain form.
    EXPECT_EQ(varname_of(newbox(sub, "number", "two words")), "two words[1]");
}

// Every way a name comes or goes keeps the patcher's names right: paths
// find the box carrying a name now, and nothing else.
TEST_F(PatcherTest, PathsFollowRenamesAndFrees) {
    Box* a = newbox(top, "number", "a");
    Box* b = newbox(top, "number", "b");
    // The lookup must lose "a" and gain "c" in the same step. A stale entry would keep "a" leading
    // to this box and would push the toggle made below to "a[1]".
    ASSERT_EQ(jbox_set_varname(a, gensym("c")), ERR_NONE);
    EXPECT_EQ(jpatcher_resolvebox(top, gensym("a")), nullptr) << "the old name is free";
    EXPECT_EQ(jpatcher_resolvebox(top, gensym("c")), a);
    Box* again = newbox(top, "toggle", "a");
    EXPECT_EQ(varname_of(again), "a");
    EXPECT_EQ(jpatcher_resolvebox(top, gensym("a")), again);

    // The same rename through the attribute. "c" belongs to the first box by now, so b lands on
    // "c[1]", and both its new and its old name have to be right in the lookup.
    ASSERT_EQ(object_attr_setsym(b, gensym("varname"), gensym("c")), ERR_NONE);
    EXPECT_EQ(varname_of(b), "c[1]");
    EXPECT_EQ(jpatcher_resolvebox(top, gensym("c[1]")), b);
    EXPECT_EQ(jpatcher_resolvebox(top, gensym("b")), nullptr);
    ASSERT_EQ(jbox_set_varname(b, nullptr), ERR_NONE);
    EXPECT_EQ(jpatcher_resolvebox(top, gensym("c[1]")), nullptr) << "a cleared name is free";

    host::box_free(a);
    EXPECT_EQ(jpatcher_resolvebox(top, gensym("c")), nullptr) << "a freed box's name is free";
    EXPECT_EQ(varname_of(newbox(top, "number", "c")), "c");
}

// Suffixes are handed out from the lowest free one however the names were
// taken and freed, and a box asking for its own name keeps it.
TEST_F(PatcherTest, SuffixesFillTheLowestGap) {
    std::vector<Box*> boxes;
    // Six requests give "a" and "a[1]" to "a[5]", so boxes[k] holds "a[k]" for k from 1 up.
    for (int k = 0; k < 6; ++k) boxes.push_back(newbox(top, "number", "a"));
    EXPECT_EQ(varname_of(boxes[5]), "a[5]");
    // Freed as 4, then 2, but handed out as 2, then 4: the number decides and not the order of
    // freeing. With 1, 3 and 5 still held, the third request goes past them all to 6.
    host::box_free(boxes[4]);
    host::box_free(boxes[2]);
    EXPECT_EQ(varname_of(newbox(top, "number", "a")), "a[2]");
    EXPECT_EQ(varname_of(newbox(top, "number", "a")), "a[4]");
    EXPECT_EQ(varname_of(newbox(top, "number", "a")), "a[6]");

    // A name that only looks like a suffix ("a[01]") frees no suffix of "a".
    Box* odd = newbox(top, "number", "a[01]");
    ASSERT_EQ(varname_of(odd), "a[01]");
    // Now "a[1]" is open through a rename and, one line on, "a[01]" through a free. They are
    // different names, and the next request for "a" must get the one spelled "a[1]".
    ASSERT_EQ(jbox_set_varname(boxes[1], gensym("moved")), ERR_NONE);  // frees a[1]
    host::box_free(odd);
    EXPECT_EQ(varname_of(newbox(top, "number", "a")), "a[1]");

    // Taking a suffixed name explicitly counts for the suffixes handed out later.
    Box* seven = newbox(top, "number", "a[7]");
    EXPECT_EQ(varname_of(seven), "a[7]");
    Box* eight = newbox(top, "number", "a");
    EXPECT_EQ(varname_of(eight), "a[8]");

    // Asking again for the name it was handed keeps a box's suffix, low or high.
    for (Box* b : {boxes[3], eight, boxes[5]}) {
        SCOPED_TRACE(varname_of(b));
        std::string before = varname_of(b);
        ASSERT_EQ(jbox_set_varname(b, gensym("a")), ERR_NONE);
        EXPECT_EQ(varname_of(b), before);
    }
}

// ---- path resolution ---------------------------------------------------------

TEST_F(PatcherTest, ResolvesPathsThroughNestedPatchers) {
    Patcher* a = subpatcher(top, "a");
    Patcher* b = subpatcher(a, "b");
    Box* c = newbox(b, "number", "c");
    Box* probe = newbox(b, "ptest_probe", "p");
    Box* also_c = newbox(top, "number", "c");  // same name on another level
    ASSERT_TRUE(a && b && c && probe && also_c);

    // A null box marks a path that must not resolve. One leading "::" is accepted, two are not,
    // and neither an empty level in the middle nor one at the end is. "a::b::p::gain" ends in an
    // attribute, which this lookup does not accept.
    struct Case {
        const char* path;
        Box* box;
    } cases[] = {
        {"a::b::c", c},          {"a::b::p", probe},
        {"c", also_c},           {"a::b", jpatcher_get_box(b)},
        {"a::c", nullptr},       {"b::c", nullptr},
        {"a::b::c::x", nullptr}, {"", nullptr},
        {"a::", nullptr},        {"::a::b::c", c},
        {"::::a", nullptr},
        {"a::::b", nullptr},     {"a::b::p::gain", nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.path);
        EXPECT_EQ(jpatcher_resolvebox(top, gensym(k.path)), k.box);
        // The object lookup must agree with the box lookup on every path: the object inside the
        // box found, or null where no box is found.
        EXPECT_EQ(jpatcher_resolveobj(top, gensym(k.path)),
                  k.box ? jbox_get_object(k.box) : nullptr);
    }
    // Relative to an inner patcher.
    EXPECT_EQ(jpatcher_resolvebox(a, gensym("b::c")), c);
}

TEST_F(PatcherTest, LastLevelMayNameAnAttribute) {
    Patcher* a = subpatcher(top, "a");
    Box* probe = newbox(a, "ptest_probe", "p");
    Box* plain = newbox(top, "ptest_probe", "q");

    // Expected result of the extended lookup: the box, the attribute named by the last level if
    // there is one, and the patcher that holds the box. For "a::p::gain" these are the probe,
    // "gain" and a.
    struct Case {
        const char* path;
        Box* box;
        const char* attr;
        Patcher* holder;
    } cases[] = {
        {"a::p::gain", probe, "gain", a},
        {"q::gain", plain, "gain", top},
        {"a::p", probe, nullptr, a},
        {"a::p::volume", nullptr, nullptr, nullptr},  // no such attribute
        {"gain", nullptr, nullptr, nullptr},          // no previous level
        {"a::p::gain::more", nullptr, nullptr, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.path);
        // Both out parameters start with values that are not null. The paths that fail must then
        // visibly reset them to null, and "a::p" must clear the attribute although it finds its
        // box.
        Symbol* attr = gensym("stale");
        Patcher* holder = top;
        EXPECT_EQ(jpatcher_resolvebox_ex(top, gensym(k.path), &attr, &holder), k.box);
        // gensym gives one Symbol per text, so comparing pointers is comparing names.
        EXPECT_EQ(attr, k.attr ? gensym(k.attr) : nullptr);
        EXPECT_EQ(holder, k.holder);
    }
}

// ---- subpatchers -------------------------------------------------------------

TEST_F(PatcherTest, InlineSubpatcherBelongsToItsBox) {
    Box* b = newbox(top, "patcher", "sub");
    long i = 0;
    Patcher* sub = object_subpatcher(jbox_get_object(b), &i);
    ASSERT_NE(sub, nullptr);
    // The cursor moved from 0 to 1 with the patcher it returned. The next call with 1 finds
    // nothing more and returns null, which is how a loop over subpatchers ends.
    EXPECT_EQ(i, 1);
    EXPECT_EQ(object_subpatcher(jbox_get_object(b), &i), nullptr);
    EXPECT_EQ(jpatcher_get_box(sub), b);
    EXPECT_EQ(jpatcher_get_parentpatcher(sub), top);
    EXPECT_EQ(jpatcher_get_parentpatcher(top), nullptr);
    EXPECT_EQ(jpatcher_get_box(top), nullptr);
    EXPECT_EQ(jpatcher_get_name(top), gensym("top"));
    // The box is called "sub", but an inline patcher has no name of its own. Patchers loaded from
    // a file carry the file's name, as the two tests below show.
    EXPECT_EQ(jpatcher_get_name(sub), nullptr);

    // Objects without subpatchers answer none, and quietly.
    Capture cap;
    // An object without subpatchers returns null on the first call, leaves the cursor at 0 and
    // writes no console line for the unanswered question.
    long j = 0;
    EXPECT_EQ(object_subpatcher(jbox_get_object(newbox(top, "number")), &j), nullptr);
    EXPECT_EQ(j, 0);
    EXPECT_TRUE(cap.console.empty());
}

TEST_F(PatcherTest, PolyVoicesAreAssociatedWithThePolyObject) {
    TempDir dir;
    dir.write("synth.ztt", R"({"patcher": {"boxes": [{"class": "number", "varname": "n"}]}})");
    std::string main = dir.write(
        "main.ztt",
        R"({"patcher": {"boxes": [{"class": "poly~", "varname": "poly", "file": "synth.ztt", "voices": 3}]}})");
    std::string error;
    // The load returns null and fills error on failure, so the message is streamed into the
    // assertion below.
    Patcher* p = host::patcher_load(main, error);
    ASSERT_NE(p, nullptr) << error;
    Object* poly = jpatcher_resolveobj(p, gensym("poly"));
    ASSERT_NE(poly, nullptr);

    // Here the cursor runs over several patchers: one call per voice, then null. The count is
    // asserted before voices is indexed with fixed places further down.
    long i = 0;
    std::vector<Patcher*> voices;
    while (Patcher* v = object_subpatcher(poly, &i)) voices.push_back(v);
    ASSERT_EQ(voices.size(), 3u);
    for (size_t k = 0; k < voices.size(); ++k) {
        Patcher* v = voices[k];
        SCOPED_TRACE(k);
        // A voice has a parent patcher but no box, since one poly~ box stands for all three. The
        // way back to the owner is "getassoc", and box_path still gets "poly::n" from it.
        EXPECT_EQ(jpatcher_get_box(v), nullptr);
        EXPECT_EQ(jpatcher_get_parentpatcher(v), p);
        EXPECT_EQ(object_method_obj(v, gensym("getassoc")), poly);
        // "getindex" counts from 1, so voices[0] answers 1. That leaves 0 free to mean "not a
        // voice of this object", which the check with p below relies on.
        EXPECT_EQ(object_method_imp(poly, gensym("getindex"), v), static_cast<intptr_t>(k + 1));
        EXPECT_EQ(jpatcher_get_name(v), gensym("synth.ztt"));
        EXPECT_EQ(object_attr_getsym(v, gensym("title")), gensym("synth.ztt"));
        Box* n = jpatcher_get_firstobject(v);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(host::box_path(n), "poly::n");
    }
    EXPECT_NE(voices[0], voices[1]);
    // "poly.N" stands for voice N when no box carries that name.
    struct Case {
        const char* path;
        Box* box;
    } cases[] = {
        {"poly.1::n", jpatcher_get_firstobject(voices[0])},
        {"poly.3::n", jpatcher_get_firstobject(voices[2])},
        {"poly.2", jpatcher_resolvebox(p, gensym("poly"))},
        {"poly.4::n", nullptr},
        {"poly.0::n", nullptr},
        {"poly.::n", nullptr},
        {"poly.x::n", nullptr},
        {"other.1::n", nullptr},
    };
    // "poly.1" maps to voices[0] and "poly.3" to voices[2]. "poly.2" without a further level gives
    // the poly~ box itself. 4 is past the last voice, 0 is before the first, and a missing number,
    // a letter or an unknown box name finds nothing.
    for (const Case& c : cases) EXPECT_EQ(jpatcher_resolvebox(p, gensym(c.path)), c.box) << c.path;
    // Each voice's objects are its own.
    EXPECT_NE(jbox_get_object(jpatcher_get_firstobject(voices[0])),
              jbox_get_object(jpatcher_get_firstobject(voices[1])));
    // A patcher that is no voice of it has index 0, and plain patchers no association.
    EXPECT_EQ(object_method_imp(poly, gensym("getindex"), p), 0);
    EXPECT_EQ(object_method_obj(p, gensym("getassoc")), nullptr);
    // Resolution goes into the first voice.
    EXPECT_EQ(jpatcher_resolvebox(p, gensym("poly::n")), jpatcher_get_firstobject(voices[0]));
    // The fixture knows only top, so a patcher loaded by a test is freed by that test. This
    // happens while the scratch folder still exists.
    host::patcher_free(p);
}

TEST_F(PatcherTest, BpatcherLoadsItsFileBesideThePatch) {
    TempDir dir;
    // The inner files sit one folder below main.ztt, so a lookup beside the wrong file fails to
    // find inner.ztt.
    std::filesystem::create_directory(dir.path + "/parts");
    dir.write("parts/inner.ztt",
              R"({"patcher": {"boxes": [{"class": "toggle", "varname": "t"}]}})");
    dir.write(
        "parts/knob.ztt",
        R"({"patcher": {"title": "ignored", "boxes": [{"class": "bpatcher", "varname": "in", "file": "inner.ztt"}]}})");
    std::string main = dir.write(
        "main.ztt",
        R"({"patcher": {"boxes": [{"class": "bpatcher", "varname": "bp", "file": "parts/knob.ztt"}]}})");
    std::string error;
    Patcher* p = host::patcher_load(main, error);
    ASSERT_NE(p, nullptr) << error;
    Box* bp = jpatcher_resolvebox(p, gensym("bp"));
    ASSERT_NE(bp, nullptr);
    long i = 0;
    Patcher* knob = object_subpatcher(jbox_get_object(bp), &i);
    ASSERT_NE(knob, nullptr);
    // The name is the file name without its folder, although the box asked for "parts/knob.ztt",
    // and the title written in the file does not replace it.
    EXPECT_EQ(jpatcher_get_name(knob), gensym("knob.ztt"));
    EXPECT_EQ(jpatcher_get_box(knob), bp);
    EXPECT_EQ(jpatcher_get_parentpatcher(knob), p);
    EXPECT_EQ(jbox_get_maxclass(bp), gensym("bpatcher"));
    // The nested bpatcher found inner.ztt beside knob.ztt, not beside main.ztt.
    Box* t = jpatcher_resolvebox(p, gensym("bp::in::t"));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(host::box_path(t), "bp::in::t");
    host::patcher_free(p);
}

// ---- event contexts ----------------------------------------------------------

TEST(EventContext, ChainPopsOnlyItsInnermostEntry) {
    // The checks below expect outer to be the end of the chain, so a context left open on this
    // thread by an earlier test would spoil them. The test stops here in that case.
    ASSERT_EQ(eventcontext_get(), nullptr);
    EventContext* outer = eventcontext_begin(EVENTCONTEXT_LOADING);
    EventContext* inner = eventcontext_begin(EVENTCONTEXT_STORAGE);
    EXPECT_EQ(eventcontext_get(), inner);
    EXPECT_EQ(eventcontext_getkind(inner), EVENTCONTEXT_STORAGE);
    EXPECT_EQ(eventcontext_getnext(inner), outer);
    EXPECT_EQ(eventcontext_getkind(outer), EVENTCONTEXT_LOADING);
    EXPECT_EQ(eventcontext_getnext(outer), nullptr);

    // Contexts must end in reverse order of their beginning. Ending outer while inner is open
    // returns an error and takes nothing off the chain.
    EXPECT_EQ(eventcontext_end_checked(outer), ERR_GENERIC);
    EXPECT_EQ(eventcontext_get(), inner);

    // Another thread has a chain of its own.
    EventContext* seen = inner;
    bool popped = false;
    // The thread is joined in the same statement, so seen and popped are complete when they are
    // read. The context it begins must be gone from its own chain and must not show up in this
    // thread's.
    std::thread([&] {
        seen = eventcontext_get();
        EventContext* c = eventcontext_begin(3);
        popped = eventcontext_end_checked(c) == ERR_NONE && !eventcontext_get();
    }).join();
    EXPECT_EQ(seen, nullptr);
    EXPECT_TRUE(popped);

    EXPECT_EQ(eventcontext_end_checked(inner), ERR_NONE);
    EXPECT_EQ(eventcontext_get(), outer);
    EXPECT_EQ(eventcontext_end_checked(outer), ERR_NONE);
    EXPECT_EQ(eventcontext_get(), nullptr);
}

TEST_F(PatcherTest, ObjectsMadeByALoadSeeTheLoadingContext) {
    TempDir dir;
    std::string main = dir.write(
        "main.ztt",
        R"({"patcher": {"boxes": [{"class": "ptest_probe", "varname": "p"}, {"class": "patcher", "varname": "s", "patcher": {"boxes": [{"class": "ptest_probe", "varname": "q"}]}}]}})");
    std::string error;
    Patcher* p = host::patcher_load(main, error);
    ASSERT_NE(p, nullptr) << error;
    // The load has already ended its context on return. Loadbang is a separate call made after
    // that, so the probes must see the loading context in their constructor and not in their
    // loadbang.
    EXPECT_EQ(eventcontext_get(), nullptr);
    host::patcher_loadbang(p);
    for (const char* path : {"p", "s::q"}) {
        SCOPED_TRACE(path);
        auto* probe = static_cast<Probe*>(jpatcher_resolveobj(p, gensym(path)));
        ASSERT_NE(probe, nullptr);
        EXPECT_TRUE(probe->loading_at_creation);
        EXPECT_FALSE(probe->loading_at_loadbang);
    }
    // Outside a load there is no loading context.
    auto* later = static_cast<Probe*>(jbox_get_object(newbox(top, "ptest_probe")));
    ASSERT_NE(later, nullptr);
    EXPECT_FALSE(later->loading_at_creation);
    host::patcher_free(p);
}

// ---- creation bindings -------------------------------------------------------

TEST_F(PatcherTest, CreationBindsPatcherBoxAndSavedDictionary) {
    Symbol* P = gensym("#P");
    Symbol* D = gensym("#D");
    Dictionary* saved = dictionary_new();
    dictionary_appendlong(saved, gensym("alias"), 7);
    Patcher* sub = subpatcher(top, "sub");

    // The saved dictionary is passed only here. The second probe is made without one and in the
    // inner patcher, so it must see its own patcher and a null "#D", with nothing left over from
    // the first.
    Box* with_saved = host::patcher_newbox(top, gensym("ptest_probe"), {}, nullptr, saved);
    Box* inner = newbox(sub, "ptest_probe");
    ASSERT_TRUE(with_saved && inner);
    auto* a = static_cast<Probe*>(jbox_get_object(with_saved));
    auto* b = static_cast<Probe*>(jbox_get_object(inner));

    EXPECT_EQ(a->bound_p, top);
    // bound_d is the caller's own dictionary, pointer for pointer. state is the copy probe_new
    // made of it, which is why the value 7 is read from there.
    EXPECT_EQ(a->bound_d, saved);
    ASSERT_NE(a->state, nullptr);
    int64_t alias = 0;
    EXPECT_EQ(dictionary_getlong(a->state, gensym("alias"), &alias), ERR_NONE);
    EXPECT_EQ(alias, 7);
    // probe_new walked to the last box of its patcher and found it without an object. So the box
    // joins the patcher before its object is made.
    EXPECT_TRUE(a->own_box_unmade);
    EXPECT_EQ(b->bound_p, sub);
    EXPECT_EQ(b->bound_d, nullptr);

    // "#B" is the box, found from the object.
    Object* B = nullptr;
    EXPECT_EQ(object_obex_lookup(a, gensym("#B"), &B), ERR_NONE);
    EXPECT_EQ(B, with_saved);
    EXPECT_EQ(object_get_box(a), with_saved);
    EXPECT_EQ(jbox_get_patcher(with_saved), top);

    // The bindings are restored afterwards, "#X" (which the probe binds) too;
    // the dictionary stays the caller's.
    EXPECT_EQ(P->s_thing, nullptr);
    EXPECT_EQ(D->s_thing, nullptr);
    EXPECT_EQ(gensym("#X")->s_thing, nullptr);
    // The probe still lives in top at this point, but it works on its copy, so the caller can free
    // the original.
    object_free(saved);
}

TEST_F(PatcherTest, FailedCreationLeavesNoBox) {
    Listener* on_patcher = listen(top);
    Capture cap;
    // Three ways to fail: a class that does not exist, a file that does not exist, and a poly~
    // asked for zero voices. A box is in the patcher while its object is made, so each failure has
    // to take it out again and must not announce it.
    EXPECT_EQ(newbox(top, "no_such_class_here"), nullptr);
    EXPECT_EQ(newbox(top, "bpatcher", "bp", {atom_sym(gensym("/nonexistent/x.ztt"))}), nullptr);
    EXPECT_EQ(newbox(top, "poly~", "pl", {atom_sym(gensym("x.ztt")), atom_long(0)}), nullptr);
    EXPECT_EQ(jpatcher_get_firstobject(top), nullptr);
    EXPECT_EQ(on_patcher->count("box_added"), 0);
    // Each failure says why, once.
    EXPECT_EQ(cap.console.size(), 3u);
}

// ---- freeing, traversal, loadbang ----------------------------------------------

TEST_F(PatcherTest, FreeingABoxNotifiesInOrder) {
    Box* keep = newbox(top, "number", "keep");
    Box* b = newbox(top, "number", "gone");
    Object* x = jbox_get_object(b);
    // One listener on the object, the box and the patcher makes the order across all three visible
    // in a single log.
    Listener* log = listen(x);
    object_attach_byptr(log, b);
    object_attach_byptr(log, top);

    host::box_free(b);
    // The box's listeners hear "free" once, not again when the box itself goes.
    ASSERT_EQ(log->heard.size(), 3u);
    EXPECT_EQ(log->heard[0].msg, common_symbols_gettable()->s_free);
    EXPECT_EQ(log->heard[0].sender, x);
    EXPECT_EQ(log->heard[1].msg, common_symbols_gettable()->s_free);
    EXPECT_EQ(log->heard[1].sender, b);
    EXPECT_EQ(log->heard[2].msg, sym_box_removed());
    EXPECT_EQ(log->heard[2].sender, top);
    EXPECT_EQ(log->heard[2].data, b);
    EXPECT_EQ(jpatcher_get_firstobject(top), keep);
    EXPECT_EQ(jbox_get_nextobject(keep), nullptr);
    EXPECT_FALSE(object_valid(x));
}

// An object someone still holds outlives its box: it forgets the box (its
// notifications no longer go to the freed box's listeners) and its
// subpatcher no longer leads into the patch that held the box.
TEST_F(PatcherTest, ObjectRetainedPastItsBoxForgetsTheBox) {
    Box* b = newbox(top, "number", "n");
    Box* holder = newbox(top, "patcher", "sub");
    ASSERT_TRUE(b && holder);
    Object* x = jbox_get_object(b);
    Object* sub_object = jbox_get_object(holder);
    long i = 0;
    Patcher* sub = object_subpatcher(sub_object, &i);
    Listener* on_x = listen(x);
    Listener* on_box = listen(b);
    // Adds a second reference to each object, so freeing the box gives up one and the object stays
    // alive. The two object_free calls at the end of the test give back these references.
    object_retain(x);
    object_retain(sub_object);
    host::box_free(b);
    host::box_free(holder);
    // The object was not freed with its box: the box's listeners hear the box go.
    EXPECT_EQ(on_box->count("free", b), 1);

    ASSERT_TRUE(object_valid(x));
    EXPECT_EQ(object_get_box(x), nullptr);
    EXPECT_EQ(object_get_box(sub_object), nullptr);
    // sub is still reachable because its object is held. Its links to the box and to top must be
    // cut, or they would lead to a freed box and to a patch it is no longer part of.
    EXPECT_EQ(jpatcher_get_box(sub), nullptr);
    EXPECT_EQ(jpatcher_get_parentpatcher(sub), nullptr);
    // Without a box there is no path to show, so the name falls back from "n" to the class. The
    // captured output line below begins with the same fallback.
    EXPECT_EQ(host::object_display_name(x), "number");
    Capture cap;
    Atom v = atom_long(7);
    EXPECT_EQ(object_setvalueof(x, Atoms(&v, 1)), ERR_NONE);  // notifies
    EXPECT_EQ(on_x->count("modified", x), 1);
    EXPECT_EQ(cap.output, std::vector<std::string>{"number: int 7"});
    object_free(x);
    object_free(sub_object);
}

// A recall on the scheduler thread asks a box for its object while the user
// may free the box: the box's object is read safely on any thread, and is
// null once freed (the reader here holds the box, as a notification does).
TEST_F(PatcherTest, ABoxsObjectIsReadOnAnyThreadWhileTheBoxIsFreed) {
    Box* b = newbox(top, "number", "n");
    ASSERT_NE(b, nullptr);
    // Keeps the box itself alive for the reader, which goes on calling jbox_get_object(b) after
    // box_free. Without this reference it would read a freed box.
    object_retain(b);
    std::atomic<bool> done{false};
    std::atomic<long> seen{0};
    // Counts the reads that found an object. The main thread waits for the first of them, so the
    // box is freed while the reader is at work and not before it started.
    std::thread reader([&] {
        while (!done) seen += jbox_get_object(b) != nullptr;
    });
    while (seen == 0) std::this_thread::yield();
    host::box_free(b);
    // Set only after the free, so the reader keeps reading before, during and after the change of
    // the pointer to null.
    done = true;
    reader.join();
    EXPECT_EQ(jbox_get_object(b), nullptr);
    object_free(b);
}

// Another thread holding a box's object (a notification it sends, say) may let
// go of it while the main thread frees the box: whichever reference is the
// last frees the object, and the box is never reached through it afterwards.
TEST_F(PatcherTest, AnObjectHeldOnAnotherThreadMayGoWhileItsBoxIsFreed) {
    // Which thread lets go last depends on timing, so the race is run many times instead of once.
    for (int round = 0; round < 1000; ++round) {
        Box* b = newbox(top, "number", "n");
        ASSERT_NE(b, nullptr);
        Object* x = jbox_get_object(b);
        // The reference for the other thread is taken before that thread starts. Taken inside it,
        // the object could already be gone with its box.
        object_retain(x);
        std::atomic<bool> go{false};
        std::thread other([&] {
            while (!go) std::this_thread::yield();
            // Waits 0 to 19 yields depending on the round, which shifts the release to either side
            // of box_free so that each thread gets a chance to be the last holder.
            for (int spin = 0; spin < round % 20; ++spin) std::this_thread::yield();
            object_free(x);
        });
        go = true;
        host::box_free(b);
        // After the join both references have been given up, so the object must be gone whichever
        // thread came last.
        other.join();
        EXPECT_FALSE(object_valid(x));
    }
}

TEST_F(PatcherTest, ClosingAsksEveryObjectAndOneRefusalKeepsThePatch) {
    using Log = std::vector<std::string>;
    Patcher* p = host::patcher_new(nullptr);
    // The creation argument becomes the probe's tag, and the tag is what the logs show. The
    // scripting name "r" below therefore appears in the log as "refuse".
    newbox(p, "ptest_probe", "a", {atom_sym(gensym("a"))});
    long i = 0;
    Patcher* sub = object_subpatcher(jbox_get_object(newbox(p, "patcher", "sub")), &i);
    ASSERT_NE(sub, nullptr);
    Box* refusing = newbox(sub, "ptest_probe", "r", {atom_sym(gensym("refuse"))});
    newbox(p, "ptest_probe", "c", {atom_sym(gensym("c"))});
    close_log().clear();
    // Asked depth first: a agrees, the probe in sub refuses, c is not asked. The cancel message
    // still reaches all three, c included, so an object can hear it without having been asked.
    EXPECT_FALSE(host::patcher_close(p));
    EXPECT_EQ(close_log(), (Log{"forbidclose a", "forbidclose refuse", "close_canceled a",
                                "close_canceled refuse", "close_canceled c"}))
        << "nobody after the refusal is asked; everyone hears the close is off";

    // Freeing this box makes the probe log its own "freebang", so the log is cleared again before
    // the second close.
    host::box_free(refusing);
    close_log().clear();
    // A close that succeeds also frees the contents, as the freebangs in the log show. This is why
    // no patcher_free(p) follows.
    EXPECT_TRUE(host::patcher_close(p));
    EXPECT_EQ(close_log(), (Log{"forbidclose a", "forbidclose c", "freebang a",
                                "freebang c"}))
        << "every object is asked, then each hears freebang before any box goes";
}

// An object saving what other objects hold when the patch goes (a storage
// object writing its presets) finds them all still there.
TEST_F(PatcherTest, FreeingAPatcherGivesEveryObjectItsFreebangWhileAllAreThere) {
    using Log = std::vector<std::string>;
    Patcher* p = host::patcher_new(nullptr);
    newbox(p, "ptest_probe", "a", {atom_sym(gensym("a"))});
    long i = 0;
    Patcher* sub = object_subpatcher(jbox_get_object(newbox(p, "patcher", "sub")), &i);
    newbox(sub, "ptest_probe", "b", {atom_sym(gensym("b"))});
    Box* last = newbox(p, "ptest_probe", "c", {atom_sym(gensym("c"))});
    Object* c = jbox_get_object(last);
    close_log().clear();
    // Checks on c from within each freebang. Boxes are freed last first, so c would be the first
    // to go, and finding it there means none has gone yet.
    probe_freebang_hook() = [&] { close_log().push_back(object_valid(c) ? "c there" : "c gone"); };
    host::patcher_free(p);
    // The hook is shared by all tests and captures c by reference. Left in place, the next probe
    // freed would call it after this test's locals are gone.
    probe_freebang_hook() = nullptr;
    EXPECT_EQ(close_log(), (Log{"freebang a", "c there", "freebang b", "c there", "freebang c",
                                "c there"}))
        << "each once, depth first in box order, before any box goes";
}

TEST_F(PatcherTest, AnObjectMayFreeItsOwnBoxFromItsFreebang) {
    // The tag makes the probe call box_free on its own box while the outer box_free is still
    // sending it "freebang". The inner call must not send a second one, and the box must be freed
    // once in total.
    Box* b = newbox(top, "ptest_probe", "s", {atom_sym(gensym("selffree"))});
    Box* after = newbox(top, "ptest_probe", "t", {atom_sym(gensym("t"))});
    Object* x = jbox_get_object(b);
    close_log().clear();
    host::box_free(b);
    EXPECT_FALSE(object_valid(x));
    EXPECT_EQ(jpatcher_get_firstobject(top), after);
    EXPECT_EQ(close_log(), std::vector<std::string>{"freebang selffree"}) << "heard once";
}

TEST_F(PatcherTest, FreeingAPatcherFreesBoxesLastFirst) {
    Patcher* p = host::patcher_new(nullptr);
    // Initializers in braces are evaluated left to right, so boxes holds the three in creation
    // order. The middle one is a patcher box, yet its removal is announced once like the others.
    std::vector<Box*> boxes{newbox(p, "number"), newbox(p, "patcher"), newbox(p, "toggle")};
    Listener* log = listen(p);
    host::patcher_free(p);
    ASSERT_EQ(log->heard.size(), 4u);
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(log->heard[k].msg, sym_box_removed());
        // The removals run backwards: k = 0 must name boxes[2], k = 1 boxes[1] and k = 2 boxes[0].
        // The patcher's own "free" comes last, as the fourth entry.
        EXPECT_EQ(log->heard[k].data, boxes[2 - k]);
    }
    EXPECT_EQ(log->heard[3].msg, common_symbols_gettable()->s_free);
}

TEST_F(PatcherTest, TraversalKeepsCreationOrder) {
    // Attached before the boxes are made, so each creation is logged and heard[1] belongs to the
    // second one.
    Listener* on_patcher = listen(top);
    std::vector<Box*> made{newbox(top, "number"), newbox(top, "message"), newbox(top, "flonum")};
    std::vector<Box*> seen;
    for (Box* b = jpatcher_get_firstobject(top); b; b = jbox_get_nextobject(b)) seen.push_back(b);
    EXPECT_EQ(seen, made);
    ASSERT_EQ(on_patcher->count("box_added"), 3);
    EXPECT_EQ(on_patcher->heard[1].data, made[1]);
}

// The boxes of one class come in patcher order, whichever of them are freed
// and made again; the other classes' boxes are not among them.
TEST_F(PatcherTest, TheBoxesOfOneClassComeInPatcherOrder) {
    // Collects the boxes of one class through the per-class iteration, so the result can be
    // compared with the boxes the test expects to be left.
    auto of_class = [&](const char* cls) {
        std::vector<Box*> seen;
        for (Box* b = jpatcher_get_firstobject_of_class(top, gensym(cls)); b;
             b = jbox_get_nextobject_of_class(b))
            seen.push_back(b);
        return seen;
    };
    std::vector<Box*> numbers, toggles;
    // Made in turn, so no two numbers are neighbours in the patcher and the iteration has to skip
    // a toggle between them.
    for (int i = 0; i < 4; ++i) {
        numbers.push_back(newbox(top, "number"));
        toggles.push_back(newbox(top, "toggle"));
    }
    EXPECT_EQ(of_class("number"), numbers);
    EXPECT_EQ(of_class("toggle"), toggles);
    EXPECT_EQ(of_class("flonum"), std::vector<Box*>{});

    struct Case {
        const char* what;
        size_t freed;  // the place among the numbers left
    } cases[] = {{"the first", 0}, {"one in the middle", 1}, {"the last", 1}};
    // Starting from numbers 0 to 3, freeing place 0 leaves 1, 2, 3. Freeing place 1 of those
    // removes number 2, and freeing place 1 again removes number 3, the last. One box remains for
    // the step after the loop.
    for (const Case& c : cases) {
        host::box_free(numbers[c.freed]);
        numbers.erase(numbers.begin() + static_cast<long>(c.freed));
        EXPECT_EQ(of_class("number"), numbers) << "after freeing " << c.what;
        EXPECT_EQ(of_class("toggle"), toggles) << "after freeing " << c.what;
    }
    host::box_free(numbers[0]);
    EXPECT_EQ(of_class("number"), std::vector<Box*>{}) << "every one freed";
    // The class had boxes and lost them all. A new one must become the first of its class again,
    // without a trace of the freed ones.
    Box* again = newbox(top, "number");
    EXPECT_EQ(of_class("number"), std::vector<Box*>{again}) << "one made again";
    EXPECT_EQ(of_class("toggle"), toggles);
}

TEST_F(PatcherTest, LoadbangGoesDepthFirst) {
    // Makes an unnamed probe whose tag is the number expected in the loadbang log.
    auto probe = [](Patcher* p, const char* tag) {
        newbox(p, "ptest_probe", nullptr, {atom_sym(gensym(tag))});
    };
    probe(top, "1");
    Patcher* sub = subpatcher(top, "sub");
    probe(sub, "2");
    Patcher* deeper = subpatcher(sub, "deeper");
    probe(deeper, "3");
    probe(sub, "4");
    probe(top, "5");
    loadbang_log().clear();
    // "2", "3" and "4" come between "1" and "5" because sub's box lies between theirs. Likewise
    // "3" comes before "4", since deeper's box was made before that probe.
    host::patcher_loadbang(top);
    EXPECT_EQ(loadbang_log(), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
}

// ---- names shown by console and output lines ------------------------------------

TEST_F(PatcherTest, BoxPathsJoinScriptingNamesFromTheTop) {
    Patcher* a = subpatcher(top, "a");
    Box* named = newbox(a, "number", "n");
    Box* unnamed = newbox(a, "toggle");
    Box* unnamed_sub = newbox(top, "patcher");
    long i = 0;
    Patcher* s = object_subpatcher(jbox_get_object(unnamed_sub), &i);
    Box* deep = newbox(s, "flonum", "f");

    EXPECT_EQ(host::box_path(named), "a::n");
    // A box without a scripting name still takes up a level of the path and shows its class there.
    // For deep this happens in the middle: "patcher" stands for the unnamed box around "f".
    EXPECT_EQ(host::box_path(unnamed), "a::toggle");
    EXPECT_EQ(host::box_path(deep), "patcher::f");
    EXPECT_EQ(host::object_display_name(jbox_get_object(named)), "a::n");
    // Objects outside boxes show their class.
    EXPECT_EQ(host::object_display_name(top), "jpatcher");
    Dictionary* d = dictionary_new();
    EXPECT_EQ(host::object_display_name(d), "dictionary");
    object_free(d);
}

TEST_F(PatcherTest, BoxClassNamesPlainObjectsNewobj) {
    // The classes with a box look of their own report their own name, and the others are shown as
    // "newobj". The probe is a plain class registered by the tests, so it falls in the second
    // group.
    struct Case {
        const char* cls;
        const char* maxclass;
    } cases[] = {
        {"number", "number"},   {"flonum", "flonum"},      {"toggle", "toggle"},
        {"message", "message"}, {"patcher", "newobj"},     {"dict", "newobj"},
        {"table", "newobj"},    {"ptest_probe", "newobj"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.cls);
        Box* b = newbox(top, k.cls);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(jbox_get_maxclass(b), gensym(k.maxclass));
    }
}

TEST_F(PatcherTest, ChangesInsideInlinePatchersDirtyTheirFile) {
    Patcher* sub = subpatcher(top, "sub");
    EXPECT_FALSE(jpatcher_get_dirty(top));
    // Only sub is marked, but it is saved as part of top's file, so top must count as changed too.
    EXPECT_EQ(jpatcher_set_dirty(sub, true), ERR_NONE);
    EXPECT_TRUE(jpatcher_get_dirty(sub));
    EXPECT_TRUE(jpatcher_get_dirty(top));
    EXPECT_EQ(jpatcher_set_dirty(top, false), ERR_NONE);
    EXPECT_FALSE(jpatcher_get_dirty(top));
    // From the scheduler thread the mark reaches the patch on the main thread.
    host::run_on_scheduler([&] { jpatcher_set_dirty(sub, true); });
    EXPECT_FALSE(jpatcher_get_dirty(top));
    host::run_pending();
    EXPECT_TRUE(jpatcher_get_dirty(sub));
    EXPECT_TRUE(jpatcher_get_dirty(top));
}

}  // namespace
