/*
 * Carries out one "!window" command: the object and kind lead to an open window and its patcher,
 * the patcher to the data view, and the next argument picks the action. The view is drawn before
 * any action, so row numbers and menu entries are checked against what the window shows now.
 * Without an action the table is printed. Failures come back as false with a sentence in `error`;
 * nothing is thrown.
 */
#include "window_command.h"

#include <cstring>
#include <string>

#include "output.h"
#include "zolt/dataview.h"
#include "zolt/symbols.h"

namespace zolt::cli {

namespace {

const char* const usage =
    "usage: !window PATH KIND [edit ROW COLUMN ATOM ... | choose ROW COLUMN ENTRY | "
    "tick ROW COLUMN | sort COLUMN | search [TEXT] | move X Y | size WIDTH HEIGHT | close]";

// A symbol gives its bare name, because atom_gettext would quote one that is empty or has blanks:
// the column "my col" would no longer match its own name.
std::string text_of(const Atom& a) {
    return a.a_type == AtomType::Sym ? atom_getsym(&a)->s_name : atom_gettext(Atoms(&a, 1));
}

bool is_number(const Atom& a) {
    return a.a_type == AtomType::Long || a.a_type == AtomType::Float;
}

// A column by its name, as text or as the number a slot column is named by.
Symbol* column_of(const Atom& a) {
    // The long 3 becomes the symbol "3". Symbols are interned, so the result can be compared by
    // pointer with the drawn column names.
    return gensym(text_of(a));
}

// A row by its number as the table shows it (from 1).
bool row_of(const Atom& a, const host::TableDrawing& t, long* row, std::string& error) {
    // Only a long counts as a row number: 2 is taken, while the float 2. is refused even when row
    // 2 exists.
    if (a.a_type != AtomType::Long || atom_getlong(&a) < 1 ||
        atom_getlong(&a) > static_cast<int64_t>(t.rows.size())) {
        error = "no row " + text_of(a) + " in the window (it shows " +
                std::to_string(t.rows.size()) + ")";
        return false;
    }
    *row = static_cast<long>(atom_getlong(&a)) - 1;
    // `*row` counts from 0: with five rows shown, 5 gives 4 and 6 fails, leaving `*row` as it was.
    return true;
}

// A menu entry by its number (from 1) or its text.
bool entry_of(const Atom& a, const host::TableDrawing& t, long row, Symbol* column, long* entry,
              std::string& error) {
    // `row` indexes the drawing unchecked here, so row_of must have accepted it first. Cells stand
    // in the same order as columns, so one index serves both.
    for (size_t i = 0; i < t.columns.size(); ++i) {
        if (t.columns[i].name != column) continue;
        const auto& menu = t.rows[static_cast<size_t>(row)].cells[i].menu;
        for (size_t e = 0; e < menu.size(); ++e) {
            // A long is only ever a position, so a label made of digits has to come as a symbol to
            // match by text. Of equal labels the first wins.
            bool hit = a.a_type == AtomType::Long ? atom_getlong(&a) == static_cast<int64_t>(e) + 1
                                                  : text_of(a) == menu[e].label->s_name;
            if (hit) {
                *entry = static_cast<long>(e);
                return true;
            }
        }
    }
    // An unknown column, a cell without a menu and an unmatched entry all end here.
    error = "no menu entry " + text_of(a) + " there";
    return false;
}

void print_table(Patcher* p) {
    std::string text = host::table_text(host::window_draw(p));
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // The length stops short of the newline, so each event is one bare table line.
        print_event(std::string_view(text).substr(start, end - start));
        start = end + 1;
    }
}

// Callers negate this to get their own result; `error` is written only on failure.
bool refused(Err e, const std::string& what, std::string& error) {
    if (e == ERR_NONE) return false;
    error = what;
    return true;
}

}  // namespace

WindowFind find_window(Object* x, const std::string& path, const std::string& kind,
                       WindowRef& out, std::string& error) {
    Symbol* getter = gensym(kind + "window_get");
    // Looking for the method before calling it tells an object with no such window (None) from one
    // whose window isn't open (Closed).
    if (!zgetfn(x, getter)) {
        error = path + " has no " + kind + " window";
        return WindowFind::None;
    }
    Object* w = object_method_obj(x, getter);
    if (!w) {
        error = "the " + kind + " window of " + path + " is not open";
        return WindowFind::Closed;
    }
    Object* list = nullptr;
    object_method_imp(w, gensym("getviewer"), &list);
    Patcher* p = jbox_get_patcher(object_get_box(list));
    if (!p) {
        error = "the " + kind + " window of " + path + " shows nothing";
        return WindowFind::Closed;
    }
    // `out` is filled only once both parts are known, so the other results leave it untouched.
    out.controller = w;
    out.patcher = p;
    return WindowFind::Open;
}

bool window_command(Object* x, const std::string& path, Atoms args, std::string& error) {
    if (args.empty() || args[0].a_type != AtomType::Sym) {
        error = usage;
        return false;
    }
    WindowRef window;
    if (find_window(x, path, atom_getsym(&args[0])->s_name, window, error) != WindowFind::Open)
        return false;
    Object* w = window.controller;
    Patcher* p = window.patcher;
    JDataview* dv = host::window_dataview(p);
    std::string verb = args.size() > 1 ? text_of(args[1]) : "";
    // With KIND alone there is just one argument to skip; a subspan from 2 would start past the
    // end.
    Atoms rest = args.subspan(args.size() > 1 ? 2 : 1);
    host::TableDrawing t = host::dataview_draw(dv);
    long row = 0;

    if (verb.empty()) {
        print_table(p);
        return true;
    }
    if (verb == "edit" && rest.size() >= 2) {
        // The && order matters: row_of sets `row` before dataview_edit reads it. "edit 2 name"
        // with no atoms passes an empty value.
        return row_of(rest[0], t, &row, error) &&
               !refused(host::dataview_edit(dv, row, column_of(rest[1]), rest.subspan(2)),
                        "can't edit that cell", error);
    }
    if (verb == "choose" && rest.size() == 3) {
        long entry = 0;
        Symbol* column = column_of(rest[1]);
        return row_of(rest[0], t, &row, error) &&
               entry_of(rest[2], t, row, column, &entry, error) &&
               !refused(host::dataview_choose(dv, row, column, entry), "can't choose there", error);
    }
    if (verb == "tick" && rest.size() == 2) {
        return row_of(rest[0], t, &row, error) &&
               !refused(host::dataview_tick(dv, row, column_of(rest[1])), "no checkbox there",
                        error);
    }
    if (verb == "sort" && rest.size() == 1)
        return !refused(host::dataview_sort(dv, column_of(rest[0])),
                        "the column " + text_of(rest[0]) + " doesn't sort", error);
    if (verb == "search" && rest.size() <= 1)
        return !refused(host::window_search(w, rest.empty() ? "" : text_of(rest[0])),
                        "the window has no search bar", error);
    // Symbols are turned away here because atom_getfloat would read them as 0.0 and the window
    // would go there.
    if ((verb == "move" || verb == "size") && rest.size() == 2 && is_number(rest[0]) &&
        is_number(rest[1])) {
        PatcherView* v = jpatcher_get_firstview(p);
        Rect r;
        // The current rectangle is read first so that the untouched half survives: 10 20 300 200
        // after "move 50 60" is 50 60 300 200.
        patcherview_get_rect(v, &r);
        double a = atom_getfloat(&rest[0]), b = atom_getfloat(&rest[1]);
        if (verb == "move")
            r.x = a, r.y = b;
        else
            r.width = a, r.height = b;
        return !refused(patcherview_set_rect(v, &r), "can't move the window", error);
    }
    if (verb == "close" && rest.empty())
        return !refused(host::window_close(p), "can't close the window", error);
    // An unknown action and a known one with the wrong number of arguments both fall through to
    // the usage text.
    error = usage;
    return false;
}

}  // namespace zolt::cli
