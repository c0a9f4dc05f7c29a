// The client window's list: what its cells show of each client, and what a
// person's edits in them change.
#include <string>
#include <vector>

#include "tests/storage/windows_support.h"

namespace vrex::test {
namespace {

using Lines = std::vector<std::string>;

// SetUp opens the client window on s and keeps its dataview in dv. Tests then work from both
// sides: messages to x() must show up in the cells, and edits through dv must show up in the
// replies. Pending work runs before the window opens, so the clients are in place by then. If the
// window is null, the fatal assertion in SetUp keeps the test body from running.
class ClientWindow : public HostFixture {
protected:
    // s with the clients a and b, and sub holding c.
    void SetUp() override {
        HostFixture::SetUp();
        s = make(top, "vrexstorage", {S("s")}, "s");
        a = obj(make(top, "vrex", {S("a")}, "a"));
        make(top, "vrex", {S("b")}, "b");
        Patcher* sub = named_subpatcher(top, "sub");
        make(sub, "vrex", {S("c")}, "c");
        host::run_pending();
        send(x(), "clientwindow");
        w = client_window(s);
        ASSERT_NE(w, nullptr);
        dv = list_of(w)->dv;
    }
    Object* x() { return obj(s); }
    std::string text(const char* row, const char* column) { return cell_of(w, row, column).text; }
    // Returns only the replies that this message adds: with two already captured and three
    // afterwards, the result is the third. Callers therefore need not clear the capture first.
    Lines run(const char* selector, std::vector<Atom> args) {
        size_t before = replies_of(x()).size();
        send(x(), selector, std::move(args));
        host::run_pending();
        Lines r = replies_of(x());
        return Lines(r.begin() + static_cast<long>(before), r.end());
    }
    Box* s = nullptr;
    Object* a = nullptr;
    Window* w = nullptr;
    JDataview* dv = nullptr;
};

// As a tree, the list gives sub a row of its own with c indented below it. In flat mode the
// patcher row goes away and the full path takes its place, with the alias still in brackets after
// it.
TEST_F(ClientWindow, TheNameCellShowsTheAliasAndInFlatModeTheFullName) {
    send(x(), "alias", {S("sub::c"), S("deep")});
    EXPECT_EQ(column_texts(w, "name"), (Lines{"a", "b", "sub", "c (deep)"}));
    EXPECT_EQ(cell_of(w, "c (deep)", "name").indent, 1);
    send(x(), "flat", {L(1)});
    EXPECT_EQ(column_texts(w, "name"), (Lines{"a", "b", "sub::c (deep)"}));
    EXPECT_EQ(drawn(w).columns[2].clue_title, "Priority");
}

// The entry number is a position in the six-item menu, counted from 0 for "off". Both pow and exp
// show as entry 4, so the menu alone does not tell them apart. Numeric arguments are drawn with
// two decimals, a table shows its name, and modes without an argument leave the cell empty.
TEST_F(ClientWindow, ModeAndArgumentCellsFollowEachInterpolationSetting) {
    struct Case {
        std::vector<Atom> setting;  // after the client name
        const char* mode;
        long entry;  // of the menu, as drawn
        const char* argument;
    };
    const Case cases[] = {
        {{S("thresh"), F(0.5)}, "threshold", 2, "0.50"},
        {{S("ithresh"), F(0.7)}, "inverted threshold", 3, "0.70"},
        {{S("table"), S("curve")}, "table", 5, "curve"},
        {{S("linear")}, "linear", 1, ""},
        {{S("pow"), F(2)}, "exponential curve", 4, "2.00"},
        {{S("exp"), F(3)}, "exponential curve", 4, "3.00"},
        {{S("off")}, "off", 0, ""},
    };
    for (const Case& c : cases) {
        std::vector<Atom> args{S("a")};
        args.insert(args.end(), c.setting.begin(), c.setting.end());
        send(x(), "interp", args);
        SCOPED_TRACE("interp a " + atom_gettext(c.setting));
        host::CellDrawing mode = cell_of(w, "a", "interp");
        EXPECT_EQ(mode.text, c.mode);
        EXPECT_EQ(mode.chosen, c.entry);
        EXPECT_EQ(mode.menu.size(), 6u);
        EXPECT_EQ(text("a", "interp_arg"), c.argument);
    }
    // A patcher node has no mode, and its priority shows only when it has one.
    EXPECT_EQ(text("sub", "interp"), "");
    EXPECT_EQ(text("sub", "priority"), "");
    send(x(), "priority", {S("sub"), L(2)});
    EXPECT_EQ(text("sub", "priority"), "2");
    EXPECT_EQ(text("a", "priority"), "0");
}

// The table name and the numeric argument are remembered separately: setting thresh 0.25 does not
// forget curve. Choosing "table" brings curve back, and choosing entry 4 then gives pow with the
// 0.25 from before.
TEST_F(ClientWindow, MenuChoicesSetTheModeAndKeepTheArgumentAndTable) {
    send(x(), "interp", {S("a"), S("table"), S("curve")});
    send(x(), "interp", {S("a"), S("thresh"), F(0.25)});
    long row = row_at(w, "a");
    ASSERT_EQ(host::dataview_choose(dv, row, gensym("interp"), 5), ERR_NONE);  // "table"
    EXPECT_EQ(run("getinterp", {S("a")}), Lines{"interp a table curve"});
    EXPECT_EQ(text("a", "interp"), "table");
    EXPECT_EQ(text("a", "interp_arg"), "curve") << "the argument's cell is drawn again";
    ASSERT_EQ(host::dataview_choose(dv, row, gensym("interp"), 4),
              ERR_NONE);  // "exponential curve"
    EXPECT_EQ(run("getinterp", {S("a")}), Lines{"interp a pow 0.25"});
    EXPECT_EQ(text("a", "interp_arg"), "0.25");
    EXPECT_TRUE(jpatcher_get_dirty(top));
}

// What is typed is fitted to the current mode: linear drops the 0.9, table takes a symbol, and pow
// turns the integer 3 into a float, which the message prints as "3." and the cell as "3.00".
TEST_F(ClientWindow, TheArgumentCellStoresWhatTheModeTakes) {
    long row = row_at(w, "a");
    struct Case {
        const char* mode;
        Atom typed;
        const char* reply;
    };
    const Case cases[] = {
        {"linear", F(0.9), "interp a linear"},
        {"thresh", F(0.75), "interp a thresh 0.75"},
        {"table", S("other"), "interp a table other"},
        {"pow", L(3), "interp a pow 3."},
    };
    for (const Case& c : cases) {
        // Only the mode is sent, so an argument in the reply has to come from the edit that
        // follows.
        send(x(), "interp", {S("a"), S(c.mode)});
        ASSERT_EQ(host::dataview_edit(dv, row, gensym("interp_arg"), Atoms(&c.typed, 1)), ERR_NONE);
        EXPECT_EQ(run("getinterp", {S("a")}), Lines{c.reply});
    }
    EXPECT_EQ(text("a", "interp_arg"), "3.00");
}

TEST_F(ClientWindow, ActivePriorityAndDataCellsReachTheStorageObject) {
    // Starting from inactive makes the tick visible: it flips the state to 1, and both the reply
    // and the cell must follow.
    send(x(), "active", {S("a"), L(0)});
    EXPECT_EQ(text("a", "active"), "[ ]");
    ASSERT_EQ(host::dataview_tick(dv, row_at(w, "a"), gensym("active")), ERR_NONE);
    EXPECT_EQ(run("getactive", {S("a")}), Lines{"active a 1"});
    EXPECT_EQ(text("a", "active"), "[x]");
    EXPECT_TRUE(jpatcher_get_dirty(top));

    // A named local is needed because the edit is given a pointer to the atom, which must stay
    // valid during the call.
    Atom three = L(3);
    ASSERT_EQ(host::dataview_edit(dv, row_at(w, "b"), gensym("priority"), Atoms(&three, 1)),
              ERR_NONE);
    EXPECT_EQ(run("getpriority", {S("b")}), Lines{"priority b 3"});
    EXPECT_EQ(text("b", "priority"), "3");

    // The Data cell shows the client's value as it changes, and sets it.
    send(a, "int", {L(7)});
    EXPECT_EQ(text("a", "data"), "7");
    std::vector<Atom> list{L(3), L(4), L(5)};
    // Drops the output caused by the earlier int 7, so the reply checked below is the one the edit
    // makes the client send.
    clear_captured();
    ASSERT_EQ(host::dataview_edit(dv, row_at(w, "a"), gensym("data"), list), ERR_NONE);
    EXPECT_EQ(replies_of(a), Lines{"list 3 4 5"});
    EXPECT_EQ(text("a", "data"), "3 4 5");
}

// The client's name is also a message that clears the slots, so an edit passed on as a message
// starting with that name would wipe the presets instead of setting the value.
TEST_F(ClientWindow, TheDataCellOfAClientNamedLikeAMessageSetsTheClient) {
    Object* clear = obj(make(top, "vrex", {S("clear")}, "clear"));
    host::run_pending();
    // Gives the storage object a slot to lose; with none stored, the slot list could not show that
    // clear had been run.
    send(x(), "store", {L(1)});
    clear_captured();
    Atom nine = L(9);
    ASSERT_EQ(host::dataview_edit(dv, row_at(w, "clear"), gensym("data"), Atoms(&nine, 1)),
              ERR_NONE);
    EXPECT_EQ(replies_of(clear), Lines{"int 9"});
    EXPECT_EQ(run("getslotlist", {}), Lines{"slotlist 1"}) << "the slots are not cleared";
}

// The room count works both ways: it goes in as the buffer's capacity and comes back as the number
// of atoms written. Three values into room for two give "1 2", and nothing may be written past the
// second atom.
TEST_F(ClientWindow, TheDataValueIsCutToTheRoomTheHostLends) {
    send(a, "list", {L(1), L(2), L(3)});
    Object* list = jbox_get_object(w->list);
    Atom atoms[2];
    int64_t room = 2;
    object_method_imp(list, gensym("getcellvalue"), gensym("data"),
                      static_cast<void*>(record(s, "a")), &room, atoms);
    EXPECT_EQ(room, 2);
    EXPECT_EQ(atom_gettext(Atoms(atoms, 2)), "1 2");
}

}  // namespace
}  // namespace vrex::test
