// Patcher windows: made from a dictionary, shown, moved and closed; boxes
// made from text; colours by name; commands and the search bar.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "zolt/zolt.h"

using namespace zolt;

namespace {

// A box object that draws itself and records what its window tells it.
struct Pane : JBox {
    // Red, green, blue and alpha. Set from box text, the values pass through
    // jgraphics_attr_setrgba, which the first test shows limiting them to 0 to 1.
    double tint[4] = {0, 0, 0, 0};
    std::vector<std::string> heard;
    std::string searched;
};
Class* g_pane = nullptr;
Class* g_plain_pane = nullptr;  // offers no search bar

Object* pane_new(Symbol* s, Atoms args) {
    // Without a dictionary there is nothing to build from, so creation fails before anything is
    // allocated.
    if (!object_dictionaryarg(args)) return nullptr;
    // Both test classes share this constructor; the symbol it is called with picks the class to
    // allocate.
    auto* x = static_cast<Pane*>(object_alloc(s == gensym("test_pane") ? g_pane : g_plain_pane));
    jbox_new(x, 0, args);
    // Attributes go in before jbox_ready, so the box already has its rectangle and tint when it is
    // announced to a window.
    attr_dictionary_process(x, object_dictionaryarg(args));
    jbox_ready(x);
    return x;
}
void pane_free(Pane* x) {
    jbox_free(x);
}
void pane_newview(Pane* x, PatcherView*) {
    x->heard.push_back("newpatcherview");
}
void pane_freeview(Pane* x, PatcherView*) {
    x->heard.push_back("freepatcherview");
}
// Reports the command as checked and answers with object_commandenabled, so a class without the
// command answers 0.
int64_t pane_update(Pane* x, Symbol* command, int64_t* checked) {
    *checked = 1;
    return object_commandenabled(x, command);
}
void pane_search(Pane* x, const char* text) {
    x->searched = text;
}
// The action of the search bar command. The tests need the command to exist and be enabled, not to
// do anything.
int64_t nothing(Object*) {
    return 0;
}

// Hears notifications; on a patcher's free it notes whether the window still showed.
struct Watcher : Object {
    std::vector<std::string> heard;
};
// Turns a notification into one line of text: the message name, then the attribute name for
// attr_modified, or the window's state for a patcher's free. A moved window gives "attr_modified
// rect".
Err watcher_notify(Watcher* w, Symbol*, Symbol* msg, Object* sender, void* data) {
    std::string line = msg->s_name;
    // The data is read as an Attr only under this message, so the cast must stay behind the test.
    if (msg == common_symbols_gettable()->s_attr_modified)
        line += std::string(" ") + attr_name(static_cast<Attr*>(data))->s_name;
    // The class name is checked before the cast, since a watcher can also be attached to a view.
    if (msg == common_symbols_gettable()->s_free && object_classname(sender) == gensym("jpatcher"))
        line += jpatcher_get_firstview(static_cast<Patcher*>(sender)) ? " (shown)" : " (hidden)";
    w->heard.push_back(line);
    return ERR_NONE;
}

class WindowsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        host::init();
        // Google Test runs this again for each round of a repeated run; the classes must not be
        // registered twice.
        if (g_pane) return;
        // The two classes are built alike here. What tells them apart is the command added to
        // g_pane after the loop.
        for (Class** c : {&g_pane, &g_plain_pane}) {
            *c = class_new<Pane>(c == &g_pane ? "test_pane" : "test_plain_pane", pane_new,
                                 pane_free);
            jbox_initclass(*c, 0);
            class_addattr(*c,
                          attr_member_new<&Pane::tint>("tint", 0, jgraphics_attr_setrgba<Pane>));
            // The size a box gets when its text names no rectangle; the first test checks 30 + 40
            // = 70.
            class_attr_addattr_parse(*c, "patching_rect", "default", "0. 0. 30. 40.");
            class_addmethod(*c, "newpatcherview", pane_newview, ArgKind::Cant);
            class_addmethod(*c, "freepatcherview", pane_freeview, ArgKind::Cant);
            class_addmethod(*c, "updatecommand", pane_update, ArgKind::Cant);
            class_addmethod(*c, "performsearch", pane_search, ArgKind::Cant);
        }
        class_addcommand(g_pane, gensym("sidebarsearchbarenabler"), nothing, method_true);
        class_register(ns_box(), g_pane);
        class_register(ns_box(), g_plain_pane);
        // No constructor or destructor is given: watch() allocates watchers directly instead of
        // making them by name.
        Class* w = class_new<Watcher>("test_watcher", static_cast<Object* (*)()>(nullptr),
                                      static_cast<void (*)(Watcher*)>(nullptr));
        class_addmethod(w, "notify", watcher_notify, ArgKind::Cant);
        class_register(ns_nobox(), w);
    }
    // Watchers are freed here, after the test body, so a test can read what they heard even once
    // the watched object is gone. Patchers are left to the tests.
    void TearDown() override {
        for (Object* x : owned) object_free(x);
    }
    // A window patcher made from creation text, as a window's owner makes it.
    Patcher* window(const char* text) {
        // The text becomes atoms, the atoms a dictionary, and the dictionary the single creation
        // argument. It belongs to this helper, which frees it once the patcher is made.
        std::vector<Atom> atoms;
        EXPECT_EQ(atom_setparse(text, atoms), ERR_NONE);
        Dictionary* d = attr_args_dictionary(atoms);
        Atom arg = atom_obj(d);
        auto* p =
            static_cast<Patcher*>(object_new_typed(ns_nobox(), gensym("jpatcher"), Atoms(&arg, 1)));
        object_free(d);
        return p;
    }
    // The fixture owns the watcher, so the caller must not free it.
    Watcher* watch(Object* x) {
        auto* w = static_cast<Watcher*>(
            object_alloc(class_findbyname(ns_nobox(), gensym("test_watcher"))));
        owned.push_back(w);
        object_attach_byptr(w, x);
        return w;
    }
    static Rect rect_of(PatcherView* v) {
        Rect r;
        patcherview_get_rect(v, &r);
        return r;
    }
    std::vector<Object*> owned;
};

TEST_F(WindowsTest, APatcherMadeAsAWindowOpensWhereItsDictionarySays) {
    // After C++ unescaping the title reads "Say \"hi\"" with its backslashes; the atom parser
    // removes those, leaving plain quotes in the name.
    Patcher* p = window("@defrect 10. 20. 300. 400. @title \"Say \\\"hi\\\"\" @noedit 1");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(jpatcher_get_name(p)->s_name), "Say \"hi\"");
    EXPECT_EQ(object_attr_getlong(p, gensym("noedit")), 1);
    EXPECT_EQ(jpatcher_get_firstview(p), nullptr) << "no window until it is shown";

    // Two components lie out of range on purpose: 2 comes back as 1 and -1 as 0, while 0.5 is
    // kept.
    Box* b = newobject_sprintf(p, "@zoltclass test_pane @tint 2 0.5 -1 1");
    ASSERT_NE(b, nullptr);
    auto* pane = static_cast<Pane*>(jbox_get_object(b));
    EXPECT_EQ(jbox_get_maxclass(b), gensym("test_pane")) << "a box class of its own";
    EXPECT_EQ(std::vector<double>(pane->tint, pane->tint + 4), (std::vector<double>{1, 0.5, 0, 1}));
    Rect r;
    jbox_get_rect_for_view(b, nullptr, &r);
    EXPECT_EQ(r.width + r.height, 70) << "the class's default rectangle";
    EXPECT_EQ(newobject_sprintf(p, "@patching_rect 0 0 1 1"), nullptr) << "no class named";

    // Attached before the window is shown, so it is in place for the free notification at the end.
    Watcher* w = watch(p);
    object_method_imp(p, sym_front());
    PatcherView* v = jpatcher_get_firstview(p);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(patcherview_get_patcher(v), p);
    // One sum covers the four fields: 10 + 20 + 300 + 400 = 730.
    EXPECT_EQ(rect_of(v).x + rect_of(v).y + rect_of(v).width + rect_of(v).height, 730);
    EXPECT_EQ(pane->heard, (std::vector<std::string>{"newpatcherview"}));
    EXPECT_EQ(host::window_front(), p);

    // A second window goes in front; "front" brings the first back.
    Patcher* q = window("@title other");
    object_method_imp(q, sym_front());
    EXPECT_EQ(host::window_front(), q);
    // Here "front" goes to the view, not the patcher, and has the same effect.
    object_method_imp(v, sym_front());
    EXPECT_EQ(host::window_front(), p);

    // Moving the window is heard; it never gets a negative size.
    Watcher* wv = watch(v);
    // The width of -70 is to be stored as 0, and the whole move heard as a single change of rect.
    Rect moved{5, 6, -70, 80};
    ASSERT_EQ(patcherview_set_rect(v, &moved), ERR_NONE);
    EXPECT_EQ(rect_of(v).width, 0);
    EXPECT_EQ(wv->heard, (std::vector<std::string>{"attr_modified rect"}));
    // A negative size is corrected, but a rectangle holding NaN is refused with an error.
    Rect bad{0, 0, NAN, 1};
    EXPECT_EQ(patcherview_set_rect(v, &bad), ERR_GENERIC);

    // Closing it frees the patcher: its listeners hear it while the window
    // still shows, its boxes hear the view go.
    ASSERT_EQ(host::window_close(p), ERR_NONE);
    // Searched for rather than compared as a whole, because the patcher may send other
    // notifications too. From here p, v and pane are gone; the watchers still exist.
    EXPECT_NE(std::find(w->heard.begin(), w->heard.end(), "free (shown)"), w->heard.end());
    EXPECT_EQ(host::window_front(), q);
    object_free(q);
    EXPECT_EQ(host::window_front(), nullptr);
}

TEST_F(WindowsTest, BoxesMadeIntoAShownWindowHearOfItOnceReady) {
    Patcher* p = window("@title w");
    // The window is shown before the box is made, the reverse of the first test, and the box must
    // still hear of the view exactly once.
    object_method_imp(p, sym_front());
    auto* pane = static_cast<Pane*>(jbox_get_object(newobject_sprintf(p, "@zoltclass test_pane")));
    EXPECT_EQ(pane->heard, (std::vector<std::string>{"newpatcherview"}));
    object_free(p);
}

TEST_F(WindowsTest, TheLastColumnOfADataViewTakesWhatItsBoxLeaves) {
    Patcher* p = window("@title w");
    Box* b = newobject_sprintf(p, "@zoltclass test_pane @patching_rect 0 0 300 100");
    object_method_imp(p, sym_front());
    JDataview* dv = jdataview_new();
    // Needs the window already shown, because jpatcher_get_firstview gives null before that.
    jdataview_patchervis(dv, jpatcher_get_firstview(p), jbox_get_object(b));
    EXPECT_EQ(host::window_dataview(p), dv);
    jdataview_setautosizerightcolumn(dv, 1);
    // The first column takes 100 of the box's 300, leaving 200 for the last one.
    jcolumn_setwidth(jdataview_addcolumn(dv, gensym("a"), nullptr, 1), 100);
    JColumn* last = jdataview_addcolumn(dv, gensym("b"), nullptr, 1);
    // Although 200 is free, the column stays at 50 until its maximum is raised. A maximum of 120
    // then stops it at 120, and -1 lifts the limit so it takes the full 200.
    jcolumn_setwidth(last, 50);
    EXPECT_EQ(host::dataview_draw(dv).columns[1].width, 50) << "no wider than it may be";
    jcolumn_setmaxwidth(last, 120);
    EXPECT_EQ(host::dataview_draw(dv).columns[1].width, 120);
    jcolumn_setmaxwidth(last, -1);
    EXPECT_EQ(host::dataview_draw(dv).columns[1].width, 200);
    // A box wider than any long leaves the widest column a long holds.
    Rect huge{0, 0, 1e300, 10};
    jbox_set_patching_rect(b, &huge);
    EXPECT_EQ(host::dataview_draw(dv).columns[1].width, std::numeric_limits<long>::max());
    // Infinity is refused, whereas the huge but finite width above was accepted.
    Rect bad{0, 0, INFINITY, 10};
    EXPECT_EQ(jbox_set_patching_rect(b, &bad), ERR_GENERIC);
    // Setting rect as an attribute must refuse NaN just as patcherview_set_rect does.
    Atom nan_rect[4] = {atom_float(0), atom_float(NAN), atom_float(1), atom_float(1)};
    EXPECT_EQ(object_attr_setvalueof(jpatcher_get_firstview(p), sym_rect(), Atoms(nan_rect, 4)),
              ERR_GENERIC);
    // The test made this data view itself, so it frees it, while the window still exists.
    object_free(dv);
    object_free(p);
}

TEST_F(WindowsTest, LinkedColoursFollowTheScheme) {
    Patcher* p = window("@title w");
    auto* pane = static_cast<Pane*>(jbox_get_object(newobject_sprintf(p, "@zoltclass test_pane")));
    Symbol* colour = gensym("refbar_stripe2");
    // Kept so the scheme can be put back at the end; other tests share it.
    RGBA was;
    ASSERT_EQ(jcolor_getcolor(colour, &was), ERR_NONE);
    ASSERT_EQ(jcolor_linkcolor(pane, colour, gensym("tint")), ERR_NONE);
    // Linking copies the current colour at once, without waiting for a change.
    EXPECT_EQ(pane->tint[0], was.red);
    EXPECT_EQ(jcolor_linkcolor(pane, gensym("no_such_colour"), gensym("tint")), ERR_GENERIC);

    host::color_set(colour, {0.1, 0.2, 0.3, 0.4});
    EXPECT_EQ(std::vector<double>(pane->tint, pane->tint + 4),
              (std::vector<double>{0.1, 0.2, 0.3, 0.4}));
    // Gone with its object: a later change of the scheme doesn't reach it.
    object_free(p);
    // Restores the scheme and also exercises a change after the linked object has been freed.
    host::color_set(colour, was);
}

TEST_F(WindowsTest, TheSearchBarIsThereOnlyWhenTheCommandIsOnOffer) {
    Patcher* p = window("@title w");
    Object* plain = jbox_get_object(newobject_sprintf(p, "@zoltclass test_plain_pane"));
    // This class has a performsearch method too, but not the command, so the search fails and no
    // text is delivered.
    EXPECT_EQ(host::window_search(plain, "x"), ERR_GENERIC);
    EXPECT_EQ(static_cast<Pane*>(plain)->searched, "");
    auto* pane = static_cast<Pane*>(jbox_get_object(newobject_sprintf(p, "@zoltclass test_pane")));
    EXPECT_EQ(object_commandenabled(pane, gensym("sidebarsearchbarenabler")), 1);
    EXPECT_EQ(object_commandenabled(pane, gensym("other")), 0);
    ASSERT_EQ(host::window_search(pane, "knob"), ERR_NONE);
    EXPECT_EQ(pane->searched, "knob");
    object_free(p);
}

}  // namespace
