// Data views: their client, columns, rows and settings, and the requests to
// draw rows and cells again.
#include <algorithm>

#include "dataview/dataview_internal.h"
#include "internal/windows_internal.h"

namespace zolt {

using detail::ColumnRec;
using detail::DataviewRec;
using detail::rec;

namespace detail {
// Keeps the model behind a data view: its columns, rows, scroll position, settings and the view it
// is shown in, plus the queue of redraw requests. Classes are registered first, then a view is
// created, given a client, columns and rows, and attached to a patcher view. Columns are held both
// in display order and by name, and rows both in order and as a set, so changes must touch both.
// Painted records are dropped as rows and columns come and go, and redraw calls only note what is
// due.
void register_colour_links();
void register_line_class();
}  // namespace detail

namespace {

// Null until register_window_classes has run; jdataview_new allocates from it.
Class* g_dataview_class = nullptr;
Class* g_column_class = nullptr;

void dataview_free(DataviewRec* dv) {
    // Leave the patcher view first, so it doesn't keep a pointer to a data view that is going
    // away.
    if (dv->view) detail::view_remove_dataview(dv->view, dv);
    for (ColumnRec* c : dv->columns) object_free(c);
    dv->columns.clear();
    // This map holds the same pointers as the column list, so it is only emptied; the columns were
    // freed above.
    dv->named.clear();
}

void dataview_showhidden(DataviewRec* dv) {
    for (ColumnRec* c : dv->columns) c->hidden = false;
}

// What was drawn of a column's cells is gone with it.
void forget_column(DataviewRec* dv, Symbol* name) {
    // Goes through the painted rows and drops just this column's cell, leaving the record of the
    // row and its other cells.
    for (auto& [row, painted] : dv->painted) painted.cells.erase(name);
}

JColumn* add_column(JDataview* dv, Symbol* name, Symbol* before, bool hidden) {
    // Names are unique within a data view: adding one that exists returns null, not the existing
    // column.
    if (!dv || !name || jdataview_getnamedcolumn(dv, name)) return nullptr;
    auto* c = static_cast<ColumnRec*>(object_alloc(g_column_class));
    if (!c) return nullptr;
    c->owner = dv;
    c->name = name;
    c->label = name;
    c->hidden = hidden;
    auto& cols = rec(dv)->columns;
    // With no `before`, or one that isn't found, this gives the end and the column is appended.
    // With columns a and c, adding b before c gives a, b, c.
    auto at = std::find_if(cols.begin(), cols.end(),
                           [&](ColumnRec* k) { return before && k->name == before; });
    cols.insert(at, c);
    rec(dv)->named[name] = c;
    forget_column(rec(dv), name);
    return c;
}

}  // namespace

namespace detail {

void register_window_classes() {
    register_window_views();
    register_colour_links();
    register_line_class();

    g_column_class = class_new<ColumnRec>("jcolumn", static_cast<Object* (*)()>(nullptr),
                                          static_cast<void (*)(ColumnRec*)>(nullptr));
    class_register(ns_nobox(), g_column_class);

    Class* c =
        class_new<DataviewRec>("jdataview", static_cast<Object* (*)()>(nullptr), dataview_free);
    class_addattr(c, attr_member_new<&DataviewRec::selectcolor>(
                         "selectcolor", 0, jgraphics_attr_setrgba<DataviewRec>));
    class_addattr(c, attr_member_new<&DataviewRec::rowcolor1>("rowcolor1", 0,
                                                              jgraphics_attr_setrgba<DataviewRec>));
    class_addattr(c, attr_member_new<&DataviewRec::rowcolor2>("rowcolor2", 0,
                                                              jgraphics_attr_setrgba<DataviewRec>));
    class_addattr(c, attr_member_new<&DataviewRec::headertextcolor>(
                         "headertextcolor", 0, jgraphics_attr_setrgba<DataviewRec>));
    class_addattr(c, attr_member_new<&DataviewRec::headerbgcolor>(
                         "headerbgcolor", 0, jgraphics_attr_setrgba<DataviewRec>));
    class_addattr(c, attr_member_new<&DataviewRec::headerlinecolor>(
                         "headerlinecolor", 0, jgraphics_attr_setrgba<DataviewRec>));
    class_addmethod(c, "showhidden", dataview_showhidden, ArgKind::None);
    class_register(ns_nobox(), c);
    g_dataview_class = c;
}

// Only forgets the view and box and doesn't call back into the view, so the view's own list must
// be dealt with by the caller, as jdataview_patcherinvis does.
void dataview_view_gone(JDataview* dv) {
    rec(dv)->view = nullptr;
    rec(dv)->box = nullptr;
}

}  // namespace detail

JDataview* jdataview_new() {
    return static_cast<JDataview*>(object_alloc(g_dataview_class));
}

void jdataview_setclient(JDataview* dv, Object* client) {
    if (dv) rec(dv)->client = client;
}

Object* jdataview_getclient(JDataview* dv) {
    return dv ? rec(dv)->client : nullptr;
}

void jdataview_patchervis(JDataview* dv, PatcherView* v, Object* box) {
    if (!dv || !v) return;
    // A data view belongs to one patcher view at a time, so it leaves the old one before joining
    // another. Showing it again in the same view skips this and updates the box.
    if (rec(dv)->view && rec(dv)->view != v) detail::view_remove_dataview(rec(dv)->view, dv);
    rec(dv)->view = v;
    rec(dv)->box = box;
    detail::view_add_dataview(v, dv);
}

void jdataview_patcherinvis(JDataview* dv, PatcherView* v) {
    // A call for a view that is no longer the current one is ignored, so a late notice from the
    // old view can't detach the data view from its new one.
    if (!dv || !v || rec(dv)->view != v) return;
    detail::view_remove_dataview(v, dv);
    detail::dataview_view_gone(dv);
}

// The last argument is accepted but has no effect.
JColumn* jdataview_addcolumn(JDataview* dv, Symbol* name, Symbol* before, long) {
    return add_column(dv, name, before, false);
}

JColumn* jdataview_addcolumn_hidden(JDataview* dv, Symbol* name, Symbol* before, long) {
    return add_column(dv, name, before, true);
}

JColumn* jdataview_getnamedcolumn(JDataview* dv, Symbol* name) {
    if (!dv) return nullptr;
    auto it = rec(dv)->named.find(name);
    return it == rec(dv)->named.end() ? nullptr : it->second;
}

long jdataview_getnumcolumns(JDataview* dv) {
    return dv ? static_cast<long>(rec(dv)->columns.size()) : 0;
}

JColumn* jdataview_getnthcolumn(JDataview* dv, long index) {
    // Valid indexes run from 0 to the column count less one; hidden columns count too.
    if (!dv || index < 0 || index >= jdataview_getnumcolumns(dv)) return nullptr;
    return rec(dv)->columns[static_cast<size_t>(index)];
}

void jdataview_deletecolumn(JDataview* dv, JColumn* c) {
    if (!dv || !c) return;
    auto& cols = rec(dv)->columns;
    auto it = std::find(cols.begin(), cols.end(), rec(c));
    // A column of another data view is left alone, neither unlinked nor freed.
    if (it == cols.end()) return;
    cols.erase(it);
    rec(dv)->named.erase(rec(c)->name);
    // Otherwise the sort would still name a column that no longer exists.
    if (rec(dv)->sort_column == rec(c)->name) rec(dv)->sort_column = nullptr;
    forget_column(rec(dv), rec(c)->name);
    // Last, because the steps above still read the column's name.
    object_free(c);
}

Symbol* jcolumn_getname(JColumn* c) {
    return c ? rec(c)->name : nullptr;
}
void jcolumn_setlabel(JColumn* c, Symbol* label) {
    if (c) rec(c)->label = label;
}
Symbol* jcolumn_getlabel(JColumn* c) {
    return c ? rec(c)->label : nullptr;
}
void jcolumn_setwidth(JColumn* c, long width) {
    if (c) rec(c)->width = width;
}
void jcolumn_setminwidth(JColumn* c, long width) {
    if (c) rec(c)->minwidth = width;
}
void jcolumn_setmaxwidth(JColumn* c, long width) {
    if (c) rec(c)->maxwidth = width;
}
void jcolumn_setindentspacing(JColumn* c, double spacing) {
    if (c) rec(c)->indent_spacing = spacing;
}
void jcolumn_setrowcomponentmsg(JColumn* c, Symbol* msg) {
    if (c) rec(c)->component_msg = msg;
}
void jcolumn_setvaluemsg(JColumn* c, Symbol* msg) {
    if (c) rec(c)->value_msg = msg;
}
void jcolumn_setcelltextstylemsg(JColumn* c, Symbol* msg) {
    if (c) rec(c)->textstyle_msg = msg;
}
void jcolumn_setreference(JColumn* c, int64_t reference) {
    if (c) rec(c)->reference = reference;
}
int64_t jcolumn_getreference(JColumn* c) {
    return c ? rec(c)->reference : 0;
}
// Only stores the setting. A sort already using this column stays until jcolumn_update is called
// with sym_sortable.
void jcolumn_setsortable(JColumn* c, bool sortable) {
    if (c) rec(c)->sortable = sortable;
}

void jcolumn_update(JColumn* c, Symbol* what) {
    if (!c || what != sym_sortable()) return;
    DataviewRec* dv = rec(rec(c)->owner);
    // A column that may no longer be sorted gives up the sort, leaving the data view with no sort
    // column. Other columns' sorting is untouched.
    if (!rec(c)->sortable && dv->sort_column == rec(c)->name) dv->sort_column = nullptr;
}

Symbol* sym_sortable() {
    static Symbol* s = gensym("sortable");
    return s;
}

void jdataview_setheight(JDataview* dv, long height) {
    if (dv) rec(dv)->height = height;
}
void jdataview_setautosizeright(JDataview* dv, long on) {
    if (dv) rec(dv)->autosize_right = on != 0;
}
void jdataview_setautosizebottom(JDataview* dv, long on) {
    if (dv) rec(dv)->autosize_bottom = on != 0;
}
void jdataview_setautosizerightcolumn(JDataview* dv, long on) {
    if (dv) rec(dv)->autosize_rightcolumn = on != 0;
}
void jdataview_setcolumnheadercluemsg(JDataview* dv, Symbol* msg) {
    if (dv) rec(dv)->clue_msg = msg;
}

void jdataview_setselectcolor(JDataview* dv, const RGBA* c) {
    if (!dv || !c) return;
    Atom a[4] = {atom_float(c->red), atom_float(c->green), atom_float(c->blue),
                 atom_float(c->alpha)};
    // Set through the attribute rather than the member, so the attribute's own setter handles the
    // value as for any other change.
    object_attr_setvalueof(dv, gensym("selectcolor"), Atoms(a, 4));
}

void jdataview_getscrollvalues(JDataview* dv, double* h, double* v) {
    if (!dv) return;
    // Either pointer may be null when the caller wants just one value. With no data view, neither
    // is written.
    if (h) *h = rec(dv)->scroll_h;
    if (v) *v = rec(dv)->scroll_v;
}

void jdataview_setscrollvalues(JDataview* dv, double h, double v) {
    if (!dv) return;
    rec(dv)->scroll_h = h;
    rec(dv)->scroll_v = v;
}

void jdataview_addrows(JDataview* dv, long count, RowRef* rows) {
    if (!dv || !rows) return;
    for (long i = 0; i < count; ++i) {
        // The set filters duplicates, both rows already present and repeats within this call:
        // adding r1, r2, r1 to an empty view gives two rows.
        if (!rec(dv)->row_set.insert(rows[i]).second) continue;
        rec(dv)->rows.push_back(rows[i]);
        // A row reference may have been used before, so anything still recorded as painted for it
        // must not pass for the new row.
        rec(dv)->painted.erase(rows[i]);
    }
}

void jdataview_clear(JDataview* dv) {
    if (!dv) return;
    rec(dv)->rows.clear();
    rec(dv)->row_set.clear();
    rec(dv)->painted.clear();
    // With no rows left, an old offset would have nothing to refer to, so scrolling starts again
    // from the top left.
    rec(dv)->scroll_h = rec(dv)->scroll_v = 0;
}

void jdataview_deleterow(JDataview* dv, RowRef row) {
    // The set answers whether the row is present. The erase below depends on this, since it needs
    // a valid position and the list holds the same rows as the set.
    if (!dv || !rec(dv)->row_set.erase(row)) return;
    auto& rows = rec(dv)->rows;
    rows.erase(std::find(rows.begin(), rows.end(), row));
    rec(dv)->painted.erase(row);
}

long jdataview_getnumrows(JDataview* dv) {
    return dv ? static_cast<long>(rec(dv)->rows.size()) : 0;
}

void jdataview_redrawrow(JDataview* dv, RowRef row) {
    if (!dv) return;
    // Requests have a lock of their own; the rows and columns are not covered by it.
    std::lock_guard<std::mutex> lk(rec(dv)->pending_lock);
    if (rec(dv)->pending_all) return;
    // A null row asks for everything, which makes the single requests pointless, so they are
    // dropped and later ones are ignored while the flag is set.
    if (!row) {
        rec(dv)->pending_all = true;
        rec(dv)->pending_rows.clear();
        rec(dv)->pending_cells.clear();
    } else {
        rec(dv)->pending_rows.insert(row);
    }
}

void jdataview_redrawcell(JDataview* dv, Symbol* column, RowRef row) {
    if (!dv || !row) return;
    std::lock_guard<std::mutex> lk(rec(dv)->pending_lock);
    // A cell is noted only if no wider request covers it: after redrawing row r, a request for one
    // cell of r adds nothing.
    if (rec(dv)->pending_all || rec(dv)->pending_rows.count(row)) return;
    rec(dv)->pending_cells.insert({column, row});
}

}  // namespace zolt
