// Data views: what they ask their client, what they show until asked to
// draw again, edits in their cells, sorting, and the drawing as text.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "zolt/zolt.h"

using namespace zolt;

namespace {

// A client answering from tables the test fills: rows are the numbers 1, 2,
// 3 ... given as row references.
struct Sheet : Object {
    JDataview* dv = nullptr;
    // Keyed by column symbol and row number. gensym gives the same pointer for the same name, so a
    // key built in a test matches the column the view passes in.
    std::map<std::pair<Symbol*, long>, std::string> text;
    // Kept apart from the text: checkbox and menu columns draw from these atoms, text columns from
    // the strings above.
    std::map<std::pair<Symbol*, long>, Atom> value;
    std::map<Symbol*, std::pair<int64_t, int64_t>> component;  // kind, options per column
    std::vector<JMenuEntry> menu;
    std::map<std::pair<Symbol*, long>, RGBA> colour;
    std::map<std::pair<Symbol*, long>, int64_t> style;
    std::map<long, int64_t> indent;
    long asks = 0;                   // "getcelltext" calls
    std::vector<std::string> edits;  // "COLUMN ROW VALUE"
};

// A row reference is the number itself carried in a pointer and is never followed. Numbering
// starts at 1, so no row has the null reference, which jdataview_redrawrow takes as a request not
// tied to one row.
long row_no(void* row) {
    return static_cast<long>(reinterpret_cast<intptr_t>(row));
}
void* row_ref(long n) {
    return reinterpret_cast<void*>(static_cast<intptr_t>(n));
}

// Counts every call, so a test can tell a cell that was asked for from one shown as already drawn.
// A cell the test never filled yields an empty string, and snprintf cuts text longer than the
// buffer while keeping the terminator.
void sheet_text(Sheet* s, Symbol* col, void* row, char* text, int64_t size) {
    ++s->asks;
    std::string t = s->text[{col, row_no(row)}];
    snprintf(text, static_cast<size_t>(size), "%s", t.c_str());
}
// The count works both ways: on entry it is the room in the atoms, on return the number written. A
// cell without a value, or a caller with no room, gets 0 and the atoms stay untouched.
void sheet_value(Sheet* s, Symbol* col, void* row, int64_t* count, Atom* atoms) {
    auto it = s->value.find({col, row_no(row)});
    if (it == s->value.end() || *count < 1) {
        *count = 0;
        return;
    }
    atoms[0] = it->second;
    *count = 1;
}
void sheet_menu(Sheet* s, Symbol*, void*, std::vector<JMenuEntry>* entries) {
    *entries = s->menu;
}
// The colour arrives already filled in and is left alone unless there is something to say. A
// colour set by the test wins; otherwise only column "b" reacts, and only when stripe is 0,
// changing the alpha and keeping red, green and blue.
void sheet_colour(Sheet* s, Symbol* col, void* row, int64_t stripe, RGBA* c) {
    auto it = s->colour.find({col, row_no(row)});
    if (it != s->colour.end()) *c = it->second;
    // Cells of rows in the second row colour say so by their alpha.
    if (it == s->colour.end() && !stripe && col == gensym("b")) c->alpha = 0.5;
}
void sheet_style(Sheet* s, Symbol* col, void* row, int64_t* style) {
    *style = s->style[{col, row_no(row)}];
}
// Only column "b" is ever indented. In the first test, level 1 on row 2 puts two spaces before
// "sub::knob".
int64_t sheet_indent(Sheet* s, Symbol* col, void* row) {
    return col == gensym("b") ? s->indent[row_no(row)] : 0;
}
void sheet_component(Sheet* s, Symbol* col, void*, int64_t* kind, int64_t* options) {
    *kind = s->component[col].first;
    *options = s->component[col].second;
}
// Logs the edit, then stores it as both value and text, so the next time the view asks, the client
// answers with what was entered. An empty edit blanks the text but keeps the old value.
void sheet_edit(Sheet* s, Symbol* col, void* row, Atoms value) {
    s->edits.push_back(std::string(col->s_name) + " " + std::to_string(row_no(row)) + " " +
                       atom_gettext(value));
    if (!value.empty()) s->value[{col, row_no(row)}] = value[0];
    s->text[{col, row_no(row)}] = atom_gettext(value);
}
void sheet_clue(Sheet*, Symbol* col, std::string* title, std::string* text) {
    *title = std::string("T") + col->s_name;
    *text = "about " + std::string(col->s_name);
}

Class* sheet_class() {
    // The static local runs the lambda once, so the class is registered a single time however many
    // tests call SetUp.
    static Class* c = [] {
        Class* k = class_new<Sheet>("dv_test_sheet", static_cast<Object* (*)()>(nullptr),
                                    static_cast<void (*)(Sheet*)>(nullptr));
        class_addmethod(k, "getcelltext", sheet_text, ArgKind::Cant);
        class_addmethod(k, "getcellvalue", sheet_value, ArgKind::Cant);
        class_addmethod(k, "getcellmenu", sheet_menu, ArgKind::Cant);
        class_addmethod(k, "getcellcolor", sheet_colour, ArgKind::Cant);
        class_addmethod(k, "style", sheet_style, ArgKind::Cant);
        class_addmethod(k, "getcellindentlevel", sheet_indent, ArgKind::Cant);
        class_addmethod(k, "component", sheet_component, ArgKind::Cant);
        class_addmethod(k, "edit", sheet_edit, ArgKind::Cant);
        class_addmethod(k, "clue", sheet_clue, ArgKind::Cant);
        class_register(ns_nobox(), k);
        return k;
    }();
    return c;
}

class DataviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The host has to be up before sheet_class registers a class and before any object is
        // made.
        host::init();
        s = static_cast<Sheet*>(object_alloc(sheet_class()));
        dv = jdataview_new();
        jdataview_setclient(dv, s);
        jdataview_setcolumnheadercluemsg(dv, gensym("clue"));
        // Both row colours are opaque white, so a cell's colour in the drawing can be predicted:
        // the alpha of 0.5 from sheet_colour shows as rgba(1.00,1.00,1.00,0.50).
        Atom white[4] = {atom_float(1), atom_float(1), atom_float(1), atom_float(1)};
        object_attr_setvalueof(dv, gensym("rowcolor1"), Atoms(white, 4));
        object_attr_setvalueof(dv, gensym("rowcolor2"), Atoms(white, 4));
    }
    void TearDown() override {
        // The view goes first, since it was given the sheet as its client.
        object_free(dv);
        object_free(s);
    }
    // Appends a column wired to the sheet's messages, with "L" and the name as its label. The
    // component entry must be in place before the next drawing, because sheet_component answers
    // from it.
    JColumn* column(const char* name, int64_t kind = JCOLUMN_COMPONENT_TEXTEDITOR,
                    int64_t options = 0) {
        JColumn* c = jdataview_addcolumn(dv, gensym(name), nullptr, 1);
        jcolumn_setlabel(c, gensym((std::string("L") + name).c_str()));
        jcolumn_setrowcomponentmsg(c, gensym("component"));
        jcolumn_setvaluemsg(c, gensym("edit"));
        jcolumn_setcelltextstylemsg(c, gensym("style"));
        s->component[gensym(name)] = {kind, options};
        return c;
    }
    void rows(long n) {
        std::vector<void*> r;
        for (long i = 1; i <= n; ++i) r.push_back(row_ref(i));
        jdataview_addrows(dv, n, r.data());
    }
    // Row and column are positions in the drawing, counted from 0, not row references: after a
    // sort or a deletion, position 0 can be any row. Each call draws, so it also takes up waiting
    // redraw requests. A position outside the table throws and fails the test.
    std::string cell(long row, size_t col) {
        host::TableDrawing t = host::dataview_draw(dv);
        return t.rows.at(static_cast<size_t>(row)).cells.at(col).text;
    }
    // Changes only what the client would answer. The view isn't told, so a cell already drawn
    // keeps its old text until a redraw is requested. The row here is the reference, counted from
    // 1.
    void set_text(const char* col, long row, const char* text) {
        s->text[{gensym(col), row}] = text;
    }
    Sheet* s = nullptr;
    JDataview* dv = nullptr;
};

TEST_F(DataviewTest, DrawsEachCellFromTheClientsAnswers) {
    column("a", JCOLUMN_COMPONENT_CHECKBOX);
    column("b");
    column("c", JCOLUMN_COMPONENT_MENU, JCOLUMN_MENU_INDEX);
    column("d", JCOLUMN_COMPONENT_MENU);  // its value is the entry's label
    rows(2);
    // Each entry is a label and whether it can be chosen. Every menu cell gets this same list.
    s->menu = {{gensym("off"), true}, {gensym("on"), true}};
    s->value[{gensym("a"), 1}] = atom_long(1);
    s->value[{gensym("a"), 2}] = atom_long(0);
    set_text("b", 1, "knob");
    set_text("b", 2, "sub::knob");
    s->indent[2] = 1;
    // Column "c" uses JCOLUMN_MENU_INDEX, so 1 means the second entry, "on". Column "d" below
    // finds its entry by label instead.
    s->value[{gensym("c"), 1}] = atom_long(1);
    s->value[{gensym("c"), 2}] = atom_long(7);  // no such entry: nothing shown
    s->value[{gensym("d"), 1}] = atom_sym(gensym("off"));
    s->colour[{gensym("b"), 1}] = {0.25, 0.5, 0.75, 1};
    s->style[{gensym("b"), 1}] = 2;

    host::TableDrawing t = host::dataview_draw(dv);
    ASSERT_EQ(t.rows.size(), 2u);
    EXPECT_EQ(t.columns[2].clue_title, "Tc");
    EXPECT_EQ(t.rows[0].cells[2].chosen, 1);
    // Colour and style appear in braces only where the client changed them. Row 2 of "d" has no
    // value, so sheet_value answers with no atoms and the cell stays blank.
    EXPECT_EQ(host::table_text(t),
              "\n"
              "  | La  | Lb                                       | Lc | Ld\n"
              "1 | [x] | knob {rgba(0.25,0.50,0.75,1.00) style 2} | on | off\n"
              "2 | [ ] |   sub::knob {rgba(1.00,1.00,1.00,0.50)}  |    |\n");
}

TEST_F(DataviewTest, ShowsWhatItDrewUntilAskedToDrawAgain) {
    column("a");
    column("b");
    rows(2);
    set_text("a", 1, "one");
    set_text("b", 1, "uno");
    EXPECT_EQ(cell(0, 0), "one");
    // Taken after the first drawing, so any later rise would mean a cell was asked for again.
    long asked = s->asks;
    set_text("a", 1, "ONE");
    set_text("b", 1, "UNO");
    EXPECT_EQ(cell(0, 0), "one");
    EXPECT_EQ(s->asks, asked) << "a drawn cell is not asked again";

    // Names one cell only, so "b" in the same row still shows "uno" although the client would now
    // say "UNO".
    jdataview_redrawcell(dv, gensym("a"), row_ref(1));
    EXPECT_EQ(cell(0, 0), "ONE");
    EXPECT_EQ(cell(0, 1), "uno");
    jdataview_redrawrow(dv, row_ref(1));
    EXPECT_EQ(cell(0, 1), "UNO");

    // Requests may come from any thread; the next drawing takes them.
    set_text("a", 2, "two");
    // The null row reaches row 2 without naming it. Joining before the next drawing makes sure the
    // request has been made by then.
    std::thread([&] { jdataview_redrawrow(dv, nullptr); }).join();
    EXPECT_EQ(cell(1, 0), "two");
    // A request for a row the view doesn't hold changes nothing.
    jdataview_redrawrow(dv, row_ref(9));
    EXPECT_EQ(host::dataview_draw(dv).rows.size(), 2u);
}

TEST_F(DataviewTest, RowsAndColumnsComeAndGo) {
    column("a");
    column("c");
    rows(3);
    set_text("a", 2, "two");
    // A row that moves into the other row colour is drawn again in it.
    s->colour.clear();
    // With no column to go before, "b" lands at the end, at position 2 after "a" and "c".
    column("b");  // answers alpha 0.5 on rows of the second colour
    host::TableDrawing t = host::dataview_draw(dv);
    EXPECT_FALSE(t.rows[0].cells[2].coloured);
    EXPECT_TRUE(t.rows[1].cells[2].coloured);
    // Row 2 moves up to position 0 and so into the first row colour. Its "b" cell must lose the
    // alpha of 0.5 it was drawn with, which needs the client to be asked again.
    jdataview_deleterow(dv, row_ref(1));
    t = host::dataview_draw(dv);
    ASSERT_EQ(t.rows.size(), 2u);
    EXPECT_EQ(t.rows[0].cells[0].text, "two");
    EXPECT_FALSE(t.rows[0].cells[2].coloured);

    // A column dropped and made again is drawn fresh; one made before another goes there.
    set_text("a", 2, "TWO");
    // No redraw is requested for the new text, so "TWO" can only appear if the drawn cells went
    // away with the column.
    jdataview_deletecolumn(dv, jdataview_getnamedcolumn(dv, gensym("a")));
    // Placed before "c", giving the order a, c, b.
    jdataview_addcolumn(dv, gensym("a"), gensym("c"), 1);
    t = host::dataview_draw(dv);
    EXPECT_EQ(t.columns[0].name, gensym("a"));
    EXPECT_EQ(t.rows[0].cells[0].text, "TWO");

    // Hidden columns show once "showhidden" comes; adding a row twice adds one.
    jdataview_addcolumn_hidden(dv, gensym("h"), nullptr, 1);
    EXPECT_EQ(host::dataview_draw(dv).columns.size(), 3u);
    object_method_imp(dv, gensym("showhidden"));
    EXPECT_EQ(host::dataview_draw(dv).columns.size(), 4u);
    // Rows 2 and 3 are left at this point, so adding 2 again must keep the count at 2.
    void* again = row_ref(2);
    jdataview_addrows(dv, 1, &again);
    EXPECT_EQ(jdataview_getnumrows(dv), 2);

    // Clearing drops the rows and scrolls back to the top.
    jdataview_setscrollvalues(dv, 3, 40);
    jdataview_clear(dv);
    // Starting from -1 shows that the call really wrote the scroll values.
    double h = -1, v = -1;
    jdataview_getscrollvalues(dv, &h, &v);
    EXPECT_EQ(host::dataview_draw(dv).rows.size(), 0u);
    EXPECT_EQ(h + v, 0);
}

TEST_F(DataviewTest, APersonsEditsReachTheValueMessageOfCellsThatOfferThem) {
    column("text");
    column("box", JCOLUMN_COMPONENT_CHECKBOX);
    column("menu", JCOLUMN_COMPONENT_MENU, JCOLUMN_MENU_INDEX);
    column("plain", JCOLUMN_COMPONENT_NONE);
    rows(1);
    // The middle entry is disabled, which lets the cases below tell a refused entry from one past
    // the end at index 3.
    s->menu = {{gensym("off"), true}, {gensym("on"), false}, {gensym("more"), true}};
    s->value[{gensym("box"), 1}] = atom_long(0);
    Atom five = atom_long(5);

    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas can't capture anything; the view and the atom
        // to type are passed in instead.
        Err (*act)(JDataview*, Atom*);
        Err expected;
        // The one log line expected from sheet_edit, or null when the edit must be refused without
        // reaching the client.
        const char* edit;
    };
    // The order matters for the ticks: the box starts at 0, the first tick sends 1, sheet_edit
    // stores it, and the second tick therefore sends 0.
    const Case cases[] = {
        {"type into a text cell",
         [](JDataview* d, Atom* a) {
             // The host takes the position 0, while the client sees the row reference 1, hence
             // "text 1 5".
             return host::dataview_edit(d, 0, gensym("text"), Atoms(a, 1));
         },
         ERR_NONE, "text 1 5"},
        {"type into a checkbox",
         [](JDataview* d, Atom* a) {
             return host::dataview_edit(d, 0, gensym("box"), Atoms(a, 1));
         },
         ERR_GENERIC, nullptr},
        {"type into a plain cell",
         [](JDataview* d, Atom* a) {
             return host::dataview_edit(d, 0, gensym("plain"), Atoms(a, 1));
         },
         ERR_GENERIC, nullptr},
        {"type into a row not shown",
         [](JDataview* d, Atom* a) {
             return host::dataview_edit(d, 1, gensym("text"), Atoms(a, 1));
         },
         ERR_GENERIC, nullptr},
        {"tick a checkbox",
         [](JDataview* d, Atom*) { return host::dataview_tick(d, 0, gensym("box")); }, ERR_NONE,
         "box 1 1"},
        {"tick it again",
         [](JDataview* d, Atom*) { return host::dataview_tick(d, 0, gensym("box")); }, ERR_NONE,
         "box 1 0"},
        {"tick a text cell",
         [](JDataview* d, Atom*) { return host::dataview_tick(d, 0, gensym("text")); }, ERR_GENERIC,
         nullptr},
        {"choose an entry",
         [](JDataview* d, Atom*) { return host::dataview_choose(d, 0, gensym("menu"), 2); },
         ERR_NONE, "menu 1 2"},
        {"choose a disabled entry",
         [](JDataview* d, Atom*) { return host::dataview_choose(d, 0, gensym("menu"), 1); },
         ERR_GENERIC, nullptr},
        {"choose past the menu",
         [](JDataview* d, Atom*) { return host::dataview_choose(d, 0, gensym("menu"), 3); },
         ERR_GENERIC, nullptr},
    };
    for (const Case& c : cases) {
        // Emptied before each case, so the log compared below holds that case's edits alone.
        s->edits.clear();
        EXPECT_EQ(c.act(dv, &five), c.expected) << c.what;
        std::vector<std::string> expected;
        if (c.edit) expected.push_back(c.edit);
        EXPECT_EQ(s->edits, expected) << c.what;
    }
    // The cells edited show what the client answers now.
    EXPECT_EQ(cell(0, 0), "5");
    // The chosen index 2 was stored as the cell's value by sheet_edit, and the third entry is
    // "more".
    EXPECT_EQ(cell(0, 2), "more");
}

TEST_F(DataviewTest, SortsOnlyBySortableColumns) {
    JColumn* a = column("a");
    JColumn* b = column("b");
    rows(3);
    // Rows 1, 2 and 3 get "c", "b" and "a", so an ascending sort has to turn them round.
    for (long r = 1; r <= 3; ++r) set_text("a", r, std::string(1, char('d' - r)).c_str());
    EXPECT_EQ(host::dataview_sort(dv, gensym("a")), ERR_GENERIC);
    jcolumn_setsortable(a, true);
    ASSERT_EQ(host::dataview_sort(dv, gensym("a")), ERR_NONE);
    EXPECT_EQ(cell(0, 0), "a");
    // Sorting again by the same column reverses the direction: "c" comes first and the column
    // reports -1.
    ASSERT_EQ(host::dataview_sort(dv, gensym("a")), ERR_NONE);
    EXPECT_EQ(cell(0, 0), "c");
    EXPECT_EQ(host::dataview_draw(dv).columns[0].sorted, -1);
    // A column that no longer sorts ends its sort once the view hears of it.
    jcolumn_setsortable(a, false);
    // Changing the flag alone doesn't reach the view; this call tells it which attribute changed.
    // The sort mark then goes back to 0, and "c" is still at the top.
    jcolumn_update(a, sym_sortable());
    EXPECT_EQ(host::dataview_draw(dv).columns[0].sorted, 0);
    EXPECT_EQ(cell(0, 0), "c");

    // Widths: the column's own within its bounds.
    jcolumn_setwidth(a, 5);
    jcolumn_setwidth(b, 150);
    jcolumn_setmaxwidth(b, 120);
    host::TableDrawing t = host::dataview_draw(dv);
    // The 5 asked for is raised to 10, though no minimum is set here, and the 150 of "b" is cut to
    // its maximum of 120.
    EXPECT_EQ(t.columns[0].width, 10);
    EXPECT_EQ(t.columns[1].width, 120);
}

}  // namespace
