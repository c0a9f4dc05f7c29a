// Data views: lists of rows and columns that a box shows in a window, drawn
// from what their client object answers for each cell, and the drawing of a
// data view as a screen shows it.
//
// Main thread only unless a call says otherwise. A data view belongs to
// whoever made it (jdataview_new); its columns belong to it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zolt/windows.h"

namespace zolt {

// Class "jdataview". Colour attributes (4 floats each, for jcolor_linkcolor):
// "selectcolor", "rowcolor1" (rows 1, 3, 5, ...), "rowcolor2" (rows 2, 4, ...),
// "headertextcolor", "headerbgcolor", "headerlinecolor". It answers
// "showhidden": its hidden columns are shown.
struct JDataview : Object {};
// A column of a data view (class "jcolumn"); the data view owns it.
struct JColumn : Object {};

// A row is whatever the client says it is; the view only keeps and compares it.
using RowRef = void*;

// Row components: what a cell of a column offers for editing.
inline constexpr int64_t JCOLUMN_COMPONENT_NONE = 0;      // plain text
inline constexpr int64_t JCOLUMN_COMPONENT_CHECKBOX = 1;  // a checkbox: its value, 0 or not
inline constexpr int64_t JCOLUMN_COMPONENT_TEXTEDITOR = 2;
inline constexpr int64_t JCOLUMN_COMPONENT_MENU = 5;
// Menu option: the cell's value is the index of the chosen entry (else its label).
inline constexpr int64_t JCOLUMN_MENU_INDEX = 1;
// Text styles.
inline constexpr int64_t JCOLUMN_STYLE_PLAIN = 0;
inline constexpr int64_t JCOLUMN_STYLE_BOLD = 1;
inline constexpr int64_t JCOLUMN_STYLE_ITALIC = 2;

// The most atoms a cell's value can have: the room "getcellvalue" is given.
inline constexpr int64_t JDATAVIEW_CELLMAX = 256;
// The room, in bytes with the final NUL, that "getcelltext" is given.
inline constexpr int64_t JDATAVIEW_TEXTMAX = 4096;

struct JMenuEntry {
    Symbol* label = nullptr;
    bool enabled = true;
};

// What the view asks its client, each a private method of the client's class
// (the view goes without what the client lacks):
//   "getcelltext"        void (T*, Symbol* column, RowRef row, char* text, int64_t size)
//   "getcellvalue"       void (T*, Symbol* column, RowRef row, int64_t* count, Atom* atoms)
//                        `*count` comes in as the room (JDATAVIEW_CELLMAX), goes out as
//                        the atoms given; object atoms stay the client's
//   "getcellmenu"        void (T*, Symbol* column, RowRef row, std::vector<JMenuEntry>* entries)
//   "getcellcolor"       void (T*, Symbol* column, RowRef row, int64_t stripe, RGBA* colour)
//                        `colour` comes in as the row's colour; `stripe` is 1 on rows
//                        drawn in "rowcolor1"
//   "getcellindentlevel" int64_t (T*, Symbol* column, RowRef row)
// and, per column, under the names the column is given:
//   row component        void (T*, Symbol* column, RowRef row, int64_t* kind, int64_t* options)
//   value                void (T*, Symbol* column, RowRef row, Atoms value): an edit
//   cell text style      void (T*, Symbol* column, RowRef row, int64_t* style)
//   header clue          void (T*, Symbol* column, std::string* title, std::string* text)

// The caller owns the view (object_free).
JDataview* jdataview_new();
void jdataview_setclient(JDataview* dv, Object* client);
Object* jdataview_getclient(JDataview* dv);
// The view is shown in patcher view `v`, inside `box` (the client's box
// object), or no longer.
void jdataview_patchervis(JDataview* dv, PatcherView* v, Object* box);
void jdataview_patcherinvis(JDataview* dv, PatcherView* v);

// A new column named `name` before the column named `before` (none: last);
// `unused` is ignored. Null when the name is taken.
JColumn* jdataview_addcolumn(JDataview* dv, Symbol* name, Symbol* before, long unused);
// The same, hidden until "showhidden".
JColumn* jdataview_addcolumn_hidden(JDataview* dv, Symbol* name, Symbol* before, long unused);
JColumn* jdataview_getnamedcolumn(JDataview* dv, Symbol* name);
long jdataview_getnumcolumns(JDataview* dv);
JColumn* jdataview_getnthcolumn(JDataview* dv, long index);
void jdataview_deletecolumn(JDataview* dv, JColumn* c);

Symbol* jcolumn_getname(JColumn* c);
void jcolumn_setlabel(JColumn* c, Symbol* label);
Symbol* jcolumn_getlabel(JColumn* c);
// Widths in pixels: the width it starts with (100), the narrowest (10) and the
// widest (0: as wide as it starts; -1: any).
void jcolumn_setwidth(JColumn* c, long width);
void jcolumn_setminwidth(JColumn* c, long width);
void jcolumn_setmaxwidth(JColumn* c, long width);
// Pixels per indent level of the column's cells.
void jcolumn_setindentspacing(JColumn* c, double spacing);
void jcolumn_setrowcomponentmsg(JColumn* c, Symbol* msg);
void jcolumn_setvaluemsg(JColumn* c, Symbol* msg);
void jcolumn_setcelltextstylemsg(JColumn* c, Symbol* msg);
void jcolumn_setreference(JColumn* c, int64_t reference);
int64_t jcolumn_getreference(JColumn* c);
// Whether clicking the header sorts the rows by the column.
void jcolumn_setsortable(JColumn* c, bool sortable);
// The column's settings named by `what` changed (sym_sortable(): a sort by a
// column no longer sortable ends).
void jcolumn_update(JColumn* c, Symbol* what);
Symbol* sym_sortable();

void jdataview_setheight(JDataview* dv, long height);  // row height in pixels
void jdataview_setautosizeright(JDataview* dv, long on);
void jdataview_setautosizebottom(JDataview* dv, long on);
// The last column takes the width left in the box.
void jdataview_setautosizerightcolumn(JDataview* dv, long on);
void jdataview_setcolumnheadercluemsg(JDataview* dv, Symbol* msg);
void jdataview_setselectcolor(JDataview* dv, const RGBA* c);
// Scroll position (horizontal, vertical); clearing the rows scrolls to 0 0.
void jdataview_getscrollvalues(JDataview* dv, double* h, double* v);
void jdataview_setscrollvalues(JDataview* dv, double h, double v);

// Rows, in the order added. Adding a row the view holds already adds nothing.
void jdataview_addrows(JDataview* dv, long count, RowRef* rows);
void jdataview_clear(JDataview* dv);
void jdataview_deleterow(JDataview* dv, RowRef row);
long jdataview_getnumrows(JDataview* dv);
// Any thread. Ask for the row (null: every row), or one cell, to be drawn
// again from what the client answers; until then the view shows what it drew.
void jdataview_redrawrow(JDataview* dv, RowRef row);
void jdataview_redrawcell(JDataview* dv, Symbol* column, RowRef row);

}  // namespace zolt

namespace zolt::host {

// ---- a data view as a screen shows it --------------------------------------
// The model both the text table and a grid are drawn from.
struct CellDrawing {
    std::string text;       // what the cell shows: its text, "[x]"/"[ ]", a menu's entry
    int64_t component = 0;  // JCOLUMN_COMPONENT_...
    int64_t options = 0;
    bool has_value = false;
    int64_t value = 0;             // the first atom of its value, as a long
    std::vector<JMenuEntry> menu;  // a menu's entries
    long chosen = -1;              // a menu's entry shown, -1 for none
    RGBA colour;                   // the cell's background
    bool coloured = false;         // not the row's colour
    int64_t style = 0;             // JCOLUMN_STYLE_...
    int64_t indent = 0;            // indent level
    double indent_pixels = 0;      // level times the column's spacing
};
struct ColumnDrawing {
    Symbol* name = nullptr;
    std::string label;
    long width = 0;  // as drawn, the last column widened when it takes the rest
    bool sortable = false;
    int sorted = 0;         // 1 ascending, -1 descending, 0 not sorted by it
    bool editable = false;  // it has a value message
    std::string clue_title, clue_text;
};
struct RowDrawing {
    RowRef row = nullptr;
    bool stripe = false;             // drawn in "rowcolor1"
    std::vector<CellDrawing> cells;  // one per column drawn
};
struct TableDrawing {
    std::string title;  // the window's title
    Rect rect;          // the window's rectangle
    long row_height = 0;
    RGBA header_text, header_background, header_line, select;
    std::vector<ColumnDrawing> columns;  // the columns shown, in order
    std::vector<RowDrawing> rows;        // the rows shown, in order
};

// Draws what needs drawing (rows and cells asked for again, rows new or moved,
// columns new) from the client's answers, and answers what the screen shows.
TableDrawing dataview_draw(JDataview* dv);
// The data view shown in the window of `p` (its first view's first), or null.
JDataview* window_dataview(Patcher* p);
// The window of `p` drawn: its title, rectangle and data view.
TableDrawing window_draw(Patcher* p);

// What a person does in a cell, `row` counting the rows shown from 0: the
// client's value message gets the new value, then the cell is drawn again.
// Each answers ERR_GENERIC, changing nothing, when the row or column isn't
// shown or the cell doesn't offer it.
// Types `value` into a text cell.
Err dataview_edit(JDataview* dv, long row, Symbol* column, Atoms value);
// Chooses entry `entry` (from 0, enabled) of a menu cell.
Err dataview_choose(JDataview* dv, long row, Symbol* column, long entry);
// Clicks a checkbox: it is given 1 when its value is 0, else 0.
Err dataview_tick(JDataview* dv, long row, Symbol* column);
// Clicks a sortable column's header: the rows sort by its text, ascending,
// then descending on the next click.
Err dataview_sort(JDataview* dv, Symbol* column);

// The drawing as text: the title, a header row of the column labels, then one
// line per row. Cells are separated by " | ", padded to their column; a row
// starts with its number. A checkbox shows [x] or [ ], a menu its entry; an
// indent level is two blanks; a cell whose colour is not its row's adds
// "{rgba(R,G,B,A)}" (two decimals each), one with a text style "{style N}"
// (both: "{rgba(...) style N}").
std::string table_text(const TableDrawing& t);

}  // namespace zolt::host
