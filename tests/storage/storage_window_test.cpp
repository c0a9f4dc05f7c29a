// The storage window's list: one column per used slot, its label, the
// highlight of the current slot, and edits of stored values in its cells.
#include <string>
#include <vector>

#include "tests/storage/windows_support.h"

namespace vrex::test {
namespace {

using Lines = std::vector<std::string>;

// Checks the storage window by asking the host for a drawing of its table and comparing labels,
// texts, colours and styles. The fixture opens the window on a started patch; the tests then
// change slots by message or edit a cell through the data view, and look at the drawing again.
// Expected colours are worked out from the host's current colour scheme, so no fixed colour values
// are assumed.
RGBA colour(const char* name) {
    RGBA c;
    EXPECT_EQ(jcolor_getcolor(gensym(name), &c), ERR_NONE);
    return c;
}

// The highlight `w` of the way to the background, darker on striped rows.
RGBA mix(double w, bool stripe) {
    // With w at 0 this is the full highlight, with 1 the background. For example, a highlight red
    // of 0.5 on a background of 1.0 with w 0.25 gives 0.625, and 0.5625 on a striped row. Alpha
    // stays 1 either way.
    RGBA h = colour("vrexstorage_active"), b = colour("inspector_background");
    double k = stripe ? 0.9 : 1.0;
    return {(h.red + (b.red - h.red) * w) * k, (h.green + (b.green - h.green) * w) * k,
            (h.blue + (b.blue - h.blue) * w) * k, 1.0};
}

void expect_colour(const host::CellDrawing& c, const RGBA& want, const std::string& where) {
    EXPECT_TRUE(c.coloured) << where;
    EXPECT_NEAR(c.colour.red, want.red, 1e-12) << where;
    EXPECT_NEAR(c.colour.green, want.green, 1e-12) << where;
    EXPECT_NEAR(c.colour.blue, want.blue, 1e-12) << where;
    EXPECT_NEAR(c.colour.alpha, want.alpha, 1e-12) << where;
}

// The clients are bound and given values before the window is opened, and w is fetched last. If
// there is no window, the fatal check keeps the test body from running with a null w.
class StorageWindow : public FolderFixture {
protected:
    // s with the clients a and b (whose values are 1 and 2), and sub holding c.
    void SetUp() override {
        FolderFixture::SetUp();
        s = make(top, "vrexstorage", {S("s"), S("w.json")}, "s");
        a = obj(make(top, "vrex", {S("a")}, "a"));
        b = obj(make(top, "vrex", {S("b")}, "b"));
        Patcher* sub = named_subpatcher(top, "sub");
        make(sub, "vrex", {S("c")}, "c");
        host::run_pending();
        send(a, "int", {L(1)});
        send(b, "int", {L(2)});
        send(x(), "storagewindow");
        w = storage_window(s);
        ASSERT_NE(w, nullptr);
    }
    Object* x() { return obj(s); }
    // The pending work runs once, after the last store, so the columns are up to date on return.
    void store(std::initializer_list<int64_t> slots) {
        for (int64_t n : slots) send(x(), "store", {L(n)});
        host::run_pending();
    }
    // Leaves out the two leading columns, the unnamed one and "Name".
    Lines slot_labels() {
        Lines l = labels(w);
        return Lines(l.begin() + 2, l.end());
    }
    Box* s = nullptr;
    Object* a = nullptr;
    Object* b = nullptr;
    Window* w = nullptr;
};

TEST_F(StorageWindow, SlotColumnsStandInSlotOrderWithTheirLabels) {
    store({1, 5});
    store({3});
    store({9});
    EXPECT_EQ(labels(w), (Lines{"", "Name", "1", "3", "5", "9"}));
    struct Case {
        std::vector<std::pair<const char*, std::vector<Atom>>> messages;
        const char* label;
    };
    // The cases build on each other: slot 3 keeps the name "verse" while it is locked, and the
    // third case takes lock and name away again. Index 1 below is slot 3, as the slots are 1, 3, 5
    // and 9.
    const Case cases[] = {
        {{{"slotname", {L(3), S("verse")}}}, "3: verse"},
        {{{"lock", {L(3), L(1)}}}, "[3]: verse"},
        {{{"lock", {L(3), L(0)}}, {"slotname", {L(3), S("")}}}, "3"},
        {{{"lock", {L(3), L(1)}}}, "[3]"},
    };
    for (const Case& c : cases) {
        for (const auto& [selector, args] : c.messages) send(x(), selector, args);
        EXPECT_EQ(slot_labels()[1], c.label);
    }
    // Cells show what each client stores; a patcher node's show nothing.
    EXPECT_EQ(column_texts(w, "1"), (Lines{"1", "2", "", ""}));
    send(a, "int", {L(8)});
    store({1});
    EXPECT_EQ(cell_of(w, "a", "1").text, "8");
    EXPECT_EQ(drawn(w).columns[3].clue_title, "Storage Slot");
}

TEST_F(StorageWindow, TheCurrentSlotsColumnIsHighlightedAndFadesAcrossAnInterpolation) {
    store({2, 3});
    send(x(), "recall", {L(2)});
    host::TableDrawing t = drawn(w);
    for (size_t row = 0; row < t.rows.size(); ++row) {
        bool stripe = t.rows[row].stripe;
        expect_colour(t.rows[row].cells[2], mix(0, stripe), "slot 2, row " + std::to_string(row));
        EXPECT_FALSE(t.rows[row].cells[3].coloured);
        EXPECT_FALSE(t.rows[row].cells[1].coloured);
        EXPECT_EQ(t.rows[row].cells[2].style, 0);
    }

    // At 0.25 the recall is still nearer to slot 2, so slot 2 is a quarter of the way to the
    // background and slot 3 three quarters. Both columns turn italic, as neither slot is recalled
    // exactly.
    send(x(), "recall", {L(2), L(3), F(0.25)});
    t = drawn(w);
    for (size_t row = 0; row < t.rows.size(); ++row) {
        bool stripe = t.rows[row].stripe;
        expect_colour(t.rows[row].cells[2], mix(0.25, stripe), "slot 2 at 0.25");
        expect_colour(t.rows[row].cells[3], mix(0.75, stripe), "slot 3 at 0.25");
        EXPECT_EQ(t.rows[row].cells[2].style, JCOLUMN_STYLE_ITALIC);
        EXPECT_EQ(t.rows[row].cells[3].style, JCOLUMN_STYLE_ITALIC);
    }
    // The highlight colour follows the host's scheme.
    RGBA was = colour("vrexstorage_active");
    host::color_set(gensym("vrexstorage_active"), {0, 0, 0, 1});
    send(x(), "recall", {L(3)});
    EXPECT_EQ(cell_of(w, "b", "3").colour.red, 0);
    // The colour belongs to the host and not to this window, so it is put back for the tests that
    // follow.
    host::color_set(gensym("vrexstorage_active"), was);
}

TEST_F(StorageWindow, AnEditedCurrentSlotIsDrawnInTheEditedStyle) {
    store({1});
    send(x(), "recall", {L(1)});
    EXPECT_EQ(cell_of(w, "a", "1").style, 0);
    send(a, "int", {L(5)});
    EXPECT_EQ(cell_of(w, "a", "1").style, JCOLUMN_STYLE_ITALIC);
    // The style goes by the slot and not by the client: b has not changed, yet its cell turns
    // italic too.
    EXPECT_EQ(cell_of(w, "b", "1").style, JCOLUMN_STYLE_ITALIC);
    send(x(), "recall", {L(1)});
    EXPECT_EQ(cell_of(w, "a", "1").style, 0);
}

TEST_F(StorageWindow, RemovingTheHighlightedColumnClearsTheHighlight) {
    store({1, 2});
    send(x(), "recall", {L(2)});
    send(x(), "delete", {L(2)});
    host::run_pending();
    EXPECT_EQ(slot_labels(), Lines{"1"});
    auto* l = static_cast<StorageList*>(list_of(w));
    // -1 stands for no highlighted slot. The remaining column must not inherit the highlight.
    EXPECT_EQ(l->slot_a, -1);
    EXPECT_FALSE(cell_of(w, "a", "1").coloured);
}

TEST_F(StorageWindow, AnEditedCellIsWhatTheSlotStoresAndRecalls) {
    store({4});
    JDataview* dv = list_of(w)->dv;
    Atom typed[2] = {L(40), L(41)};
    ASSERT_EQ(host::dataview_edit(dv, row_at(w, "a"), gensym("4"), Atoms(typed, 2)), ERR_NONE);
    EXPECT_EQ(cell_of(w, "a", "4").text, "40 41");
    // Drops earlier output, so that the replies of a below come from the recall alone.
    clear_captured();
    send(x(), "recall", {L(4)});
    EXPECT_EQ(replies_of(a), Lines{"list 40 41"});

    // A cell with no entry behind it stores nothing, but the patch is changed.
    jpatcher_set_dirty(top, false);
    ASSERT_EQ(host::dataview_edit(dv, row_at(w, "sub"), gensym("4"), Atoms(typed, 1)), ERR_NONE);
    EXPECT_EQ(cell_of(w, "sub", "4").text, "");
    EXPECT_TRUE(jpatcher_get_dirty(top));
}

TEST_F(StorageWindow, ColumnsFollowTheSlotsAfterEditsAndFileReads) {
    store({1, 2});
    // Inserting at 1 makes room by moving slots 1 and 2 up to 2 and 3. Deleting slot 1 afterwards
    // closes no gap, so 2 and 3 are what the file holds and the read brings back.
    send(x(), "insert", {L(1)});
    host::run_pending();
    EXPECT_EQ(slot_labels(), (Lines{"1", "2", "3"}));
    send(x(), "delete", {L(1)});
    send(x(), "write", {S("w.json")});
    host::run_pending();
    send(x(), "clear");
    host::run_pending();
    EXPECT_EQ(slot_labels(), Lines{});
    send(x(), "read", {S("w.json")});
    host::run_pending();
    EXPECT_EQ(slot_labels(), (Lines{"2", "3"}));
    EXPECT_EQ(cell_of(w, "b", "3").text, "2");
}

}  // namespace
}  // namespace vrex::test
