// The editor windows as the storage object hosts them: opening, bringing to
// the front, closing, the remembered rectangles, titles, the search filter
// and the rows both lists collect.
#include <string>
#include <vector>

#include "tests/storage/windows_support.h"

namespace vrex::test {
namespace {

using Lines = std::vector<std::string>;

class WindowHosting : public HostFixture {
protected:
    // s with a, b, the autovrex group g of x and y, and sub holding c and d.
    void SetUp() override {
        HostFixture::SetUp();
        s = make(top, "vrexstorage", {S("s")}, "s");
        make(top, "vrex", {S("a")}, "a");
        make(top, "vrex", {S("b")}, "b");
        make(top, "number", {}, "x");
        make(top, "number", {}, "y");
        make(top, "autovrex", {S("g")}, "g");
        sub = named_subpatcher(top, "sub");
        make(sub, "vrex", {S("c")}, "c");
        make(sub, "vrex", {S("bd")}, "bd");
        host::run_pending();
    }
    // The rectangles belong to the module, beyond any test: once every window
    // has closed (remembering where it was), they go back to the first ones.
    void TearDown() override {
        host::patcher_free(top);
        top = host::patcher_new(gensym("top"));
        Object* reset = obj(make(top, "vrexstorage", {S("reset")}, "reset"));
        send(reset, "client_rect", {L(100), L(100), L(500), L(600)});
        send(reset, "storage_rect", {L(200), L(200), L(800), L(500)});
        HostFixture::TearDown();
    }
    Object* x() { return obj(s); }
    void open_client() {
        send(x(), "clientwindow");
        ASSERT_NE(client_window(s), nullptr);
    }
    void open_storage() {
        send(x(), "storagewindow");
        ASSERT_NE(storage_window(s), nullptr);
    }
    Lines names(Window* w) { return column_texts(w, "name"); }
    Box* s = nullptr;
    Patcher* sub = nullptr;
};

TEST_F(WindowHosting, OneWindowOfEachKindComesToTheFrontWhenAskedAgain) {
    open_client();
    Window* cw = client_window(s);
    EXPECT_EQ(std::string(jpatcher_get_name(cw->patcher)->s_name), "Client Objects [s]");
    EXPECT_EQ(object_method_obj(x(), gensym("clientwindow_get")), cw);
    EXPECT_EQ(object_method_obj(x(), gensym("storagewindow_get")), nullptr);

    open_storage();
    Window* sw = storage_window(s);
    EXPECT_EQ(std::string(jpatcher_get_name(sw->patcher)->s_name), "Storage Slots [s]");
    EXPECT_EQ(host::window_front(), sw->patcher);

    send(x(), "clientwindow");
    EXPECT_EQ(client_window(s), cw);
    EXPECT_EQ(host::window_front(), cw->patcher);
    send(x(), "storagewindow");
    object_method_imp(x(), gensym("dblclick"));
    EXPECT_EQ(client_window(s), cw) << "a double-click opens the client window too";
    EXPECT_EQ(host::window_front(), cw->patcher);

    Object* list = nullptr;
    object_method_imp(cw, gensym("getviewer"), &list);
    EXPECT_EQ(list, jbox_get_object(cw->list));
}

TEST_F(WindowHosting, WindowsOpenAtTheRectanglesAllStorageObjectsShare) {
    send(x(), "client_rect", {L(10), L(20), L(310), L(420)});
    EXPECT_EQ(ask(x(), "client_rect"), "client_rect 10 20 310 420");
    open_client();
    Rect r = view_rect(client_window(s));
    EXPECT_EQ((std::vector<double>{r.x, r.y, r.width, r.height}),
              (std::vector<double>{10, 20, 300, 400}));

    // The attribute reads and moves the open window.
    Rect moved{30, 40, 200, 100};
    patcherview_set_rect(client_window(s)->view, &moved);
    EXPECT_EQ(ask(x(), "client_rect"), "client_rect 30 40 230 140");
    send(x(), "client_rect", {L(50), L(60), L(450), L(360)});
    EXPECT_EQ(view_rect(client_window(s)).width, 400);

    // Closed, by its close button or by message, the window leaves its
    // rectangle for the next one of its kind, of any storage object.
    Box* other = make(top, "vrexstorage", {S("other")}, "other");
    host::run_pending();
    open_storage();
    Rect there{70, 80, 500, 250};
    patcherview_set_rect(storage_window(s)->view, &there);
    host::window_close(storage_window(s)->patcher);
    EXPECT_EQ(storage_window(s), nullptr);
    EXPECT_EQ(ask(obj(other), "storage_rect"), "storage_rect 70 80 570 330");
    send(obj(other), "storagewindow");
    EXPECT_EQ(view_rect(storage_window(other)).x, 70);
    Rect again{90, 80, 500, 250};
    patcherview_set_rect(storage_window(other)->view, &again);
    send(obj(other), "storage_close");
    EXPECT_EQ(ask(x(), "storage_rect"), "storage_rect 90 80 590 330");
}

TEST_F(WindowHosting, RectanglesOfExtremeNumbersStayWithinALong) {
    send(x(), "client_rect", {L(INT64_MIN), L(INT64_MIN), L(INT64_MAX), L(INT64_MAX)});
    EXPECT_EQ(ask(x(), "client_rect"),
              "client_rect -9223372036854775808 -9223372036854775808 9223372036854775807 "
              "9223372036854775807");

    // A window left far off screen opens there again, under a name of quotes.
    std::string quotes(1000, '"');
    send(x(), "name", {S(quotes.c_str())});
    open_client();
    Rect far{1e300, 1e300, 1e300, 1e300};
    patcherview_set_rect(client_window(s)->view, &far);
    send(x(), "client_close");
    open_client();
    EXPECT_EQ(view_rect(client_window(s)).x, 1e300);
    EXPECT_EQ(drawn(client_window(s)).title, "Client Objects [" + quotes + "]");
}

TEST_F(WindowHosting, ClosedWindowsAreForgottenAndOpenAgain) {
    open_client();
    open_storage();
    host::window_close(client_window(s)->patcher);
    EXPECT_EQ(client_window(s), nullptr);
    open_client();
    send(x(), "client_close");
    send(x(), "storage_close");
    EXPECT_EQ(client_window(s), nullptr);
    EXPECT_EQ(storage_window(s), nullptr);
    EXPECT_EQ(host::window_front(), nullptr);
    send(x(), "client_close");  // closed already: nothing

    // A storage object freed with its windows open takes them along.
    open_client();
    open_storage();
    host::box_free(s);
    s = nullptr;
    EXPECT_EQ(host::window_front(), nullptr);
}

TEST_F(WindowHosting, WindowMessagesOfTheSchedulerThreadAreCarriedOutOnTheMainThread) {
    host::run_on_scheduler([&] {
        typedmess(x(), gensym("clientwindow"), {});
        typedmess(x(), gensym("storagewindow"), {});
    });
    EXPECT_EQ(client_window(s), nullptr) << "no window is made on the scheduler thread";
    host::run_pending();
    ASSERT_NE(client_window(s), nullptr);
    ASSERT_NE(storage_window(s), nullptr);
    host::run_on_scheduler([&] {
        typedmess(x(), gensym("client_close"), {});
        typedmess(x(), gensym("storage_close"), {});
    });
    host::run_pending();
    EXPECT_EQ(client_window(s), nullptr);
    EXPECT_EQ(storage_window(s), nullptr);
}

TEST_F(WindowHosting, BothWindowsTakeTheNewNameInTheirTitles) {
    open_client();
    open_storage();
    send(x(), "name", {S("say \"hi\" \\ there")});
    EXPECT_EQ(std::string(jpatcher_get_name(client_window(s)->patcher)->s_name),
              "Client Objects [say \"hi\" \\ there]");
    EXPECT_EQ(std::string(jpatcher_get_name(storage_window(s)->patcher)->s_name),
              "Storage Slots [say \"hi\" \\ there]");
    // A window opened under such a name carries it too.
    send(x(), "client_close");
    open_client();
    EXPECT_EQ(drawn(client_window(s)).title, "Client Objects [say \"hi\" \\ there]");
}

TEST_F(WindowHosting, RowsFollowTheHierarchyFlatModeAndGroups) {
    open_client();
    EXPECT_EQ(names(client_window(s)), (Lines{"a", "b", "x", "y", "sub", "c", "bd"}));
    EXPECT_FALSE(drawn(client_window(s)).columns[1].sortable);

    send(x(), "autovrex_vis", {L(1)});
    EXPECT_EQ(names(client_window(s)), (Lines{"a", "b", "g", "x", "y", "sub", "c", "bd"}));
    EXPECT_EQ(cell_of(client_window(s), "x", "name").indent, 1);
    EXPECT_EQ(cell_of(client_window(s), "c", "name").indent, 1);

    // Rebuilt, the rows keep where the list was scrolled to.
    jdataview_setscrollvalues(list_of(client_window(s))->dv, 5, 36);
    send(x(), "flat", {L(1)});
    double h = 0, v = 0;
    jdataview_getscrollvalues(list_of(client_window(s))->dv, &h, &v);
    EXPECT_EQ((std::vector<double>{h, v}), (std::vector<double>{5, 36}));
    open_storage();
    EXPECT_EQ(names(client_window(s)), (Lines{"a", "b", "g", "x", "y", "sub::c", "sub::bd"}));
    EXPECT_EQ(cell_of(client_window(s), "sub::c", "name").indent, 0);
    for (Window* w : {client_window(s), storage_window(s)})
        for (const host::ColumnDrawing& c : drawn(w).columns) EXPECT_TRUE(c.sortable);
    // In flat mode a group offers no cells to edit.
    EXPECT_EQ(cell_of(client_window(s), "g", "interp").component, JCOLUMN_COMPONENT_NONE);
    EXPECT_EQ(cell_of(client_window(s), "g", "active").component, JCOLUMN_COMPONENT_CHECKBOX);
}

TEST_F(WindowHosting, TheSearchFilterKeepsMatchingClientsAndThePatchersOnTheWayToThem) {
    send(x(), "alias", {S("a"), S("fader")});
    open_client();
    struct Case {
        const char* filter;
        bool flat;
        Lines rows;
    };
    const Case cases[] = {
        {"b", false, {"b", "sub", "bd"}},
        {"fade", false, {"a (fader)"}},
        {"sub", false, {"sub"}},  // a patcher matches by its name, its clients by theirs
        {"sub", true, {"sub::c", "sub::bd"}},  // in flat mode full names are matched
        {"zzz", false, {}},
        {"", false, {"a (fader)", "b", "x", "y", "sub", "c", "bd"}},
    };
    for (const Case& c : cases) {
        send(x(), "flat", {L(c.flat)});
        ASSERT_EQ(host::window_search(client_window(s), c.filter), ERR_NONE);
        EXPECT_EQ(names(client_window(s)), c.rows) << c.filter << (c.flat ? " (flat)" : "");
    }
}

TEST_F(WindowHosting, RowsOfRecordsThatGoLeaveTheWindows) {
    open_client();
    open_storage();
    send(x(), "store", {L(1)});
    // The subpatcher goes with its box; the windows drop the rows of its
    // records before they are freed, so drawing never reaches them.
    host::box_free(jpatcher_get_box(sub));
    host::run_pending();
    EXPECT_EQ(names(client_window(s)), (Lines{"a", "b", "x", "y"}));
    EXPECT_EQ(names(storage_window(s)), (Lines{"a", "b", "x", "y"}));
}

TEST_F(WindowHosting, TheListFillsTheWindowAndItsLastColumnTheRest) {
    open_client();
    Window* w = client_window(s);
    Rect r{0, 0, 700, 300};
    patcherview_set_rect(w->view, &r);
    Rect list;
    jbox_get_rect_for_view(w->list, w->view, &list);
    EXPECT_EQ(list.width, 700);
    host::TableDrawing t = drawn(w);
    long sum = 0;
    for (const host::ColumnDrawing& c : t.columns) sum += c.width;
    EXPECT_EQ(sum, 700);
    EXPECT_EQ(t.columns[0].width, 20);
    EXPECT_EQ(t.columns[1].width, 120);
}

}  // namespace
}  // namespace vrex::test
