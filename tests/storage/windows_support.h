// What the windows' tests share: a storage object's open windows, drawn as
// the host draws them.
#pragma once

#include <string>
#include <vector>

#include "tests/storage/fixture.h"
#include "windows/list.h"
#include "windows/window.h"

namespace vrex::test {

inline Window* client_window(Box* s) {
    return static_cast<Window*>(storage(s)->client_window);
}
inline Window* storage_window(Box* s) {
    return static_cast<Window*>(storage(s)->storage_window);
}
// The window's list, as the window answers "getviewer".
inline ListBox* list_of(Window* w) {
    Object* l = nullptr;
    if (w) object_method_imp(w, gensym("getviewer"), &l);
    return static_cast<ListBox*>(l);
}
// The window drawn as a screen shows it now.
inline host::TableDrawing drawn(Window* w) {
    return host::window_draw(w->patcher);
}
inline std::string table(Window* w) {
    return host::table_text(drawn(w));
}
// The index of the column named `name` among those drawn, or -1.
inline long column_at(const host::TableDrawing& t, const char* name) {
    for (size_t i = 0; i < t.columns.size(); ++i)
        if (t.columns[i].name == gensym(name)) return static_cast<long>(i);
    return -1;
}
// What the column's cells show, row by row.
inline std::vector<std::string> column_texts(Window* w, const char* name) {
    host::TableDrawing t = drawn(w);
    long c = column_at(t, name);
    std::vector<std::string> out;
    for (const host::RowDrawing& r : t.rows)
        out.push_back(c < 0 ? "(no column)" : r.cells[static_cast<size_t>(c)].text);
    return out;
}
// The cell of the row whose Name cell shows `row_name`.
inline host::CellDrawing cell_of(Window* w, const char* row_name, const char* column) {
    host::TableDrawing t = drawn(w);
    long name = column_at(t, "name"), c = column_at(t, column);
    for (const host::RowDrawing& r : t.rows)
        if (name >= 0 && c >= 0 && r.cells[static_cast<size_t>(name)].text == row_name)
            return r.cells[static_cast<size_t>(c)];
    ADD_FAILURE() << "no cell " << row_name << " / " << column;
    return {};
}
// The index of the row whose Name cell shows `row_name`, or -1.
inline long row_at(Window* w, const char* row_name) {
    host::TableDrawing t = drawn(w);
    long name = column_at(t, "name");
    for (size_t i = 0; i < t.rows.size(); ++i)
        if (name >= 0 && t.rows[i].cells[static_cast<size_t>(name)].text == row_name)
            return static_cast<long>(i);
    return -1;
}
inline std::vector<std::string> labels(Window* w) {
    std::vector<std::string> out;
    for (const host::ColumnDrawing& c : drawn(w).columns) out.push_back(c.label);
    return out;
}
inline Rect view_rect(Window* w) {
    Rect r;
    patcherview_get_rect(w->view, &r);
    return r;
}

}  // namespace vrex::test
