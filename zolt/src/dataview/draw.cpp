// Drawing a data view as a screen does, from its client's answers, and what
// a person does in its cells and header.
#include <algorithm>
#include <cstring>
#include <limits>

#include "dataview/dataview_internal.h"
#include "internal/windows_internal.h"

namespace zolt::host {

namespace {

using detail::ColumnRec;
using detail::DataviewRec;
using detail::rec;

// Turns a data view's records into plain drawing structures, and turns what a person does in a
// cell into a message to the view's client. A draw first applies the queued redraw requests, then
// lays out the shown columns, puts the rows in order and asks the client about the cells that have
// no stored painting. Cells already painted are copied from the view's own store, so a changed
// answer shows after a redraw request. An edit, menu choice or tick draws the view first, checks
// the cell against that drawing, then sends the value and requests that cell again.
struct Asks {
    Symbol* text = gensym("getcelltext");
    Symbol* value = gensym("getcellvalue");
    Symbol* menu = gensym("getcellmenu");
    Symbol* colour = gensym("getcellcolor");
    Symbol* indent = gensym("getcellindentlevel");
};
// The symbols are made at the first call, not while static objects are being set up, and are
// shared from then on.
const Asks& asks() {
    static const Asks a;
    return a;
}

RGBA rgba(const double (&v)[4]) {
    return {v[0], v[1], v[2], v[3]};
}

// Requests to draw again, from any thread, take effect here.
void take_requests(DataviewRec* dv) {
    std::lock_guard<std::mutex> lk(dv->pending_lock);
    // Erasing a stored painting is what makes a redraw happen, because dataview_draw paints
    // whatever it does not find in this map.
    if (dv->pending_all) dv->painted.clear();
    for (RowRef r : dv->pending_rows) dv->painted.erase(r);
    for (const detail::CellKey& k : dv->pending_cells) {
        // find and not operator[], so that a request for a row that is not painted adds no empty
        // entry.
        auto it = dv->painted.find(k.row);
        if (it != dv->painted.end()) it->second.cells.erase(k.column);
    }
    // The requests are reset under the same lock they were read under, so one that arrives from
    // another thread meanwhile waits whole for the next draw.
    dv->pending_all = false;
    dv->pending_rows.clear();
    dv->pending_cells.clear();
}

// The client's answers are optional. A null msg stands for a column or view message that was not
// set, and counts as not answered.
bool has(Object* client, Symbol* msg) {
    return client && msg && zgetfn(client, msg);
}

std::string cell_text(DataviewRec* dv, ColumnRec* c, RowRef row) {
    if (!has(dv->client, asks().text)) return {};
    // The buffer starts zeroed, so a client that writes nothing yields empty text; the last byte
    // is zeroed again below in case the client filled all of it.
    std::vector<char> buffer(JDATAVIEW_TEXTMAX, '\0');
    object_method_imp(dv->client, asks().text, c->name, row, buffer.data(), JDATAVIEW_TEXTMAX);
    buffer.back() = '\0';
    return buffer.data();
}

// The component is asked for first because the reading of the value and the text depends on it and
// its options. The client may leave out any answer, and the drawing then keeps its default for
// that part.
CellDrawing paint(DataviewRec* dv, ColumnRec* c, RowRef row, bool stripe) {
    Object* client = dv->client;
    CellDrawing d;
    if (has(client, c->component_msg))
        object_method_imp(client, c->component_msg, c->name, row, &d.component, &d.options);
    d.text = cell_text(dv, c, row);

    Symbol* chosen_label = nullptr;
    if (has(client, asks().value)) {
        Atom atoms[JDATAVIEW_CELLMAX];
        // The count goes in as the room in atoms and comes back as the number the client wrote. A
        // count of 0, below 0 or above the room leaves has_value false and the atoms unread.
        int64_t count = JDATAVIEW_CELLMAX;
        object_method_imp(client, asks().value, c->name, row, &count, atoms);
        if (count > 0 && count <= JDATAVIEW_CELLMAX) {
            d.has_value = true;
            d.value = atom_getlong(&atoms[0]);
            if (d.component == JCOLUMN_COMPONENT_MENU && !(d.options & JCOLUMN_MENU_INDEX))
                chosen_label = atom_getsym(&atoms[0]);
        }
    }
    if (d.component == JCOLUMN_COMPONENT_MENU) {
        if (has(client, asks().menu)) object_method_imp(client, asks().menu, c->name, row, &d.menu);
        for (size_t i = 0; i < d.menu.size() && d.has_value; ++i) {
            // With the index option a value of 2 picks the third entry; otherwise the value's
            // symbol must be the same pointer as an entry's label. The first match wins, and
            // without a value nothing is chosen.
            bool it = d.options & JCOLUMN_MENU_INDEX ? static_cast<int64_t>(i) == d.value
                                                     : d.menu[i].label == chosen_label;
            if (it) {
                d.chosen = static_cast<long>(i);
                break;
            }
        }
        // This replaces the text asked for above: a menu cell shows its chosen entry's label, or
        // nothing.
        d.text = d.chosen >= 0 ? d.menu[static_cast<size_t>(d.chosen)].label->s_name : "";
    } else if (d.component == JCOLUMN_COMPONENT_CHECKBOX) {
        d.text = d.has_value && d.value != 0 ? "[x]" : "[ ]";
    }

    RGBA row_colour = rgba(stripe ? dv->rowcolor1 : dv->rowcolor2);
    // The row's colour goes in before the client is asked, so a client that leaves it alone keeps
    // it. Answering with that same colour also counts as not coloured.
    d.colour = row_colour;
    if (has(client, asks().colour))
        object_method_imp(client, asks().colour, c->name, row, int64_t{stripe}, &d.colour);
    d.coloured = !(d.colour == row_colour);
    if (has(client, c->textstyle_msg))
        object_method_imp(client, c->textstyle_msg, c->name, row, &d.style);
    if (has(client, asks().indent))
        d.indent = object_method_imp(client, asks().indent, c->name, row);
    // Level 2 with a spacing of 8 gives 16 pixels; the default spacing of 0 gives no indent.
    d.indent_pixels = static_cast<double>(d.indent) * c->indent_spacing;
    return d;
}

std::vector<ColumnRec*> shown_columns(DataviewRec* dv) {
    std::vector<ColumnRec*> v;
    for (ColumnRec* c : dv->columns)
        if (!c->hidden) v.push_back(c);
    return v;
}

// A hidden column is not found here, so it cannot be sorted by, and hiding the sort column puts
// the rows back in the order they were added.
ColumnRec* shown_column(DataviewRec* dv, Symbol* name) {
    for (ColumnRec* c : shown_columns(dv))
        if (c->name == name) return c;
    return nullptr;
}

// The rows in the order shown: as added, or sorted by the sort column's text.
std::vector<RowRef> shown_rows(DataviewRec* dv) {
    std::vector<RowRef> rows = dv->rows;
    ColumnRec* by = dv->sort_column ? shown_column(dv, dv->sort_column) : nullptr;
    if (!by || !by->sortable) return rows;
    // Each row's text is asked for once before sorting, so the comparisons work on fixed keys and
    // make no calls to the client.
    std::unordered_map<RowRef, std::string> key;
    for (RowRef r : rows) key[r] = cell_text(dv, by, r);
    std::stable_sort(rows.begin(), rows.end(), [&](RowRef a, RowRef b) {
        // Keys compare as text, so "10" comes before "9". Descending swaps the operands, which
        // keeps rows with equal text in added order in both directions.
        return dv->sort_order > 0 ? key[a] < key[b] : key[b] < key[a];
    });
    return rows;
}

// The minimum wins over the maximum: width 100, maximum 80 and minimum 90 give 90. Maximums of 0
// and -1 set no cap here; they differ when draw_columns stretches the last column.
long drawn_width(const ColumnRec* c) {
    long w = c->maxwidth > 0 ? std::min(c->width, c->maxwidth) : c->width;
    return std::max(w, c->minwidth);
}

void draw_columns(DataviewRec* dv, const std::vector<ColumnRec*>& cols, TableDrawing& t) {
    for (ColumnRec* c : cols) {
        ColumnDrawing cd;
        cd.name = c->name;
        cd.label = c->label ? c->label->s_name : "";
        cd.width = drawn_width(c);
        cd.sortable = c->sortable;
        cd.sorted = dv->sort_column == c->name && c->sortable ? dv->sort_order : 0;
        cd.editable = c->value_msg != nullptr;
        if (has(dv->client, dv->clue_msg))
            object_method_imp(dv->client, dv->clue_msg, c->name, &cd.clue_title, &cd.clue_text);
        t.columns.push_back(std::move(cd));
    }
    Box* box = object_get_box(dv->box);
    Rect r;
    if (!dv->autosize_rightcolumn || t.columns.empty() || !box ||
        jbox_get_rect_for_view(box, dv->view, &r) != ERR_NONE)
        return;
    double used = 0;
    for (size_t i = 0; i + 1 < t.columns.size(); ++i)
        used += static_cast<double>(t.columns[i].width);
    // One drawing was pushed for each entry of cols, in the same order, so the last of each
    // describes the same column.
    const ColumnRec* last = cols.back();
    long& width = t.columns.back().width;
    double room = r.width - used;
    // With a box 400 wide and 250 used, the room is 150; a maximum of 120 cuts it to 120 and -1
    // leaves it. The column is widened but not narrowed, so columns too wide for the box stay so.
    if (last->maxwidth >= 0)
        room = std::min(room, static_cast<double>(last->maxwidth ? last->maxwidth : last->width));
    // A box wider than a long holds leaves the widest column a long holds.
    if (room > static_cast<double>(width))
        width = room < 0x1p63 ? static_cast<long>(room) : std::numeric_limits<long>::max();
}

// The cell a person acts on, drawn as they see it; null when not shown.
const CellDrawing* cell_at(JDataview* dv, long row, Symbol* column, TableDrawing& t, RowRef* ref) {
    // The caller supplies the table because the returned pointer points into it and lives as long
    // as it does. The row counts in the order shown, after sorting, and *ref is set on success
    // alone.
    t = dataview_draw(dv);
    if (row < 0 || static_cast<size_t>(row) >= t.rows.size()) return nullptr;
    for (size_t i = 0; i < t.columns.size(); ++i) {
        if (t.columns[i].name != column) continue;
        *ref = t.rows[static_cast<size_t>(row)].row;
        return &t.rows[static_cast<size_t>(row)].cells[i];
    }
    return nullptr;
}

Err send_value(JDataview* dv, Symbol* column, RowRef row, Atoms value) {
    ColumnRec* c = rec(jdataview_getnamedcolumn(dv, column));
    Object* client = rec(dv)->client;
    if (!c || !has(client, c->value_msg)) return ERR_GENERIC;
    int64_t none = 0;
    // The client's error is handed back after the redraw is requested, so a refused value also
    // makes the cell show the client's answer again.
    Err e = object_method_checked(client, c->value_msg, &none, column, row, value);
    // The editor closes: the cell shows what the client answers now.
    jdataview_redrawcell(dv, column, row);
    return e;
}

}  // namespace

TableDrawing dataview_draw(JDataview* dv) {
    TableDrawing t;
    if (!dv) return t;
    DataviewRec* d = rec(dv);
    // Requests must be taken before the stored paintings are read, or this draw would show cells
    // that were due to be replaced.
    take_requests(d);
    t.row_height = d->height;
    t.header_text = rgba(d->headertextcolor);
    t.header_background = rgba(d->headerbgcolor);
    t.header_line = rgba(d->headerlinecolor);
    t.select = rgba(d->selectcolor);
    std::vector<ColumnRec*> cols = shown_columns(d);
    draw_columns(d, cols, t);
    std::vector<RowRef> rows = shown_rows(d);
    for (size_t i = 0; i < rows.size(); ++i) {
        bool stripe = i % 2 == 0;
        // A row without a painting gets an empty entry here, so the loop below paints all its
        // shown cells.
        detail::PaintedRow& p = d->painted[rows[i]];
        // A row that moved between the two row colours is drawn again.
        if (p.stripe != stripe) p.cells.clear();
        p.stripe = stripe;
        RowDrawing rd;
        rd.row = rows[i];
        rd.stripe = stripe;
        for (ColumnRec* c : cols) {
            auto it = p.cells.find(c->name);
            if (it == p.cells.end())
                it = p.cells.emplace(c->name, paint(d, c, rows[i], stripe)).first;
            rd.cells.push_back(it->second);
        }
        t.rows.push_back(std::move(rd));
    }
    return t;
}

// A window without a data view gives an empty table with the title; without a view the rectangle
// is left untouched.
TableDrawing window_draw(Patcher* p) {
    TableDrawing t = dataview_draw(window_dataview(p));
    Symbol* title = jpatcher_get_name(p);
    t.title = title ? title->s_name : "";
    patcherview_get_rect(jpatcher_get_firstview(p), &t.rect);
    return t;
}

Err dataview_edit(JDataview* dv, long row, Symbol* column, Atoms value) {
    TableDrawing t;
    RowRef ref = nullptr;
    const CellDrawing* cell = cell_at(dv, row, column, t, &ref);
    if (!cell || cell->component != JCOLUMN_COMPONENT_TEXTEDITOR) return ERR_GENERIC;
    return send_value(dv, column, ref, value);
}

Err dataview_choose(JDataview* dv, long row, Symbol* column, long entry) {
    TableDrawing t;
    RowRef ref = nullptr;
    const CellDrawing* cell = cell_at(dv, row, column, t, &ref);
    // The range check comes before the entry is looked up, and a disabled entry is refused like
    // one out of range.
    if (!cell || cell->component != JCOLUMN_COMPONENT_MENU || entry < 0 ||
        static_cast<size_t>(entry) >= cell->menu.size() ||
        !cell->menu[static_cast<size_t>(entry)].enabled)
        return ERR_GENERIC;
    Atom a = cell->options & JCOLUMN_MENU_INDEX
                 ? atom_long(entry)
                 : atom_sym(cell->menu[static_cast<size_t>(entry)].label);
    return send_value(dv, column, ref, Atoms(&a, 1));
}

Err dataview_tick(JDataview* dv, long row, Symbol* column) {
    TableDrawing t;
    RowRef ref = nullptr;
    const CellDrawing* cell = cell_at(dv, row, column, t, &ref);
    if (!cell || cell->component != JCOLUMN_COMPONENT_CHECKBOX) return ERR_GENERIC;
    // A missing value counts as unticked: none or 0 sends 1, and 5 sends 0.
    Atom a = atom_long(cell->has_value && cell->value != 0 ? 0 : 1);
    return send_value(dv, column, ref, Atoms(&a, 1));
}

Err dataview_sort(JDataview* dv, Symbol* column) {
    if (!dv) return ERR_INVALID_PTR;
    ColumnRec* c = shown_column(rec(dv), column);
    if (!c || !c->sortable) return ERR_GENERIC;
    DataviewRec* d = rec(dv);
    // The old sort column is compared before it is replaced: choosing the same column again flips
    // 1 to -1 and back, and another column starts at 1. No redraw request is needed, since each
    // draw works out the order anew.
    d->sort_order = d->sort_column == column ? -d->sort_order : 1;
    d->sort_column = column;
    return ERR_NONE;
}

}  // namespace zolt::host
