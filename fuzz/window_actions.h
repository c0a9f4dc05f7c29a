// The message fuzzer's windows: what a person does in a storage object's
// client and storage windows, and the drawing of every open window after
// each line (it must never reach a record or entry that has gone).
//
//   !w BOX KIND ACTION ...   KIND 0 (or c) the client window, else the storage window;
//     o                      open it ("clientwindow" / "storagewindow")
//     d                      double-click the storage object
//     q                      close it by message ("client_close" / "storage_close")
//     x                      click its close button
//     e ROW COLUMN ATOM ...  type into a cell        c ROW COLUMN ENTRY  choose a menu entry
//     t ROW COLUMN           click a checkbox        s COLUMN            click a header
//     f [TEXT]               type into the search bar
//     m X Y W H              move and resize the window
//     p SELECTOR NUMBER ...  a private message of the window ("front", "addslot",
//                            "removeslot", "setslot", "delete1row" of a row, "getviewer",
//                            "updatecommand")
// ROW and COLUMN are numbers taken modulo the rows and columns shown, or a
// column's name; ENTRY a number modulo the menu's entries.
#pragma once

#include <string>

#include "zolt/zolt.h"

namespace vrex::fuzz {

using namespace zolt;

inline Object* fuzz_window(Object* s, bool client) {
    static Symbol* const get[2] = {gensym("storagewindow_get"), gensym("clientwindow_get")};
    if (!s || object_classname(s) != gensym("vrexstorage")) return nullptr;
    return object_method_obj(s, get[client]);
}

inline Patcher* fuzz_window_patcher(Object* w) {
    Object* list = nullptr;
    if (w) object_method_imp(w, gensym("getviewer"), &list);
    return jbox_get_patcher(object_get_box(list));
}

// Draws every open window of the storage objects in `p` and below it.
inline void draw_windows(Patcher* p) {
    for (Box* b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b)) {
        Object* o = jbox_get_object(b);
        if (!o) continue;
        for (bool client : {true, false})
            if (Patcher* wp = fuzz_window_patcher(fuzz_window(o, client)))
                host::table_text(host::window_draw(wp));
        long k = 0;
        while (Patcher* sub = object_subpatcher(o, &k)) draw_windows(sub);
    }
}

inline uint64_t index_of(const Atom* a, size_t n) {
    return a && n ? static_cast<uint64_t>(atom_getlong(a)) % n : 0;
}

inline Symbol* column_of(const host::TableDrawing& t, const Atom* a) {
    if (a && a->a_type == AtomType::Sym) return a->a_w.w_sym;
    return t.columns.empty() ? gensym("name") : t.columns[index_of(a, t.columns.size())].name;
}

inline void window_private(Object* w, const host::TableDrawing& t, Atoms args) {
    Symbol* s = args.empty() ? nullptr : atom_getsym(&args[0]);
    auto n = [&](size_t i) { return args.size() > i ? atom_getlong(&args[i]) : 0; };
    if (!s) return;
    std::string m = s->s_name;
    if (m == "front") {
        object_method_imp(w, s);
    } else if (m == "addslot") {
        object_method_imp(w, s, n(1), n(2));
    } else if (m == "removeslot") {
        object_method_imp(w, s, n(1));
    } else if (m == "setslot") {
        object_method_imp(w, s, n(1), n(2), args.size() > 3 ? atom_getfloat(&args[3]) : 0.0);
    } else if (m == "delete1row" && !t.rows.empty()) {
        object_method_imp(w, s, t.rows[static_cast<uint64_t>(n(1)) % t.rows.size()].row);
    } else if (m == "getviewer") {
        Object* viewer = nullptr;
        object_method_imp(w, s, &viewer);
    } else if (m == "updatecommand") {
        int64_t checked = 0;
        object_method_imp(w, s, args.size() > 1 ? atom_getsym(&args[1]) : s, &checked);
    }
}

inline void window_action(Object* s, Atoms args) {
    if (args.size() < 2 || !s || object_classname(s) != gensym("vrexstorage")) return;
    bool client = args[0].a_type == AtomType::Sym ? atom_getsym(&args[0]) == gensym("c")
                                                  : atom_getlong(&args[0]) == 0;
    std::string action = atom_getsym(&args[1])->s_name;
    Atoms rest = args.subspan(2);
    const Atom* first = rest.empty() ? nullptr : &rest[0];
    const Atom* second = rest.size() > 1 ? &rest[1] : nullptr;
    if (action == "o") {
        typedmess(s, gensym(client ? "clientwindow" : "storagewindow"), {});
        return;
    }
    if (action == "d") {
        object_method_imp(s, gensym("dblclick"));
        return;
    }
    if (action == "q") {
        typedmess(s, gensym(client ? "client_close" : "storage_close"), {});
        return;
    }
    Object* w = fuzz_window(s, client);
    Patcher* p = fuzz_window_patcher(w);
    if (!p) return;
    JDataview* dv = host::window_dataview(p);
    host::TableDrawing t = host::window_draw(p);
    long row = static_cast<long>(index_of(first, t.rows.size()));
    if (action == "x") {
        host::window_close(p);
    } else if (action == "e") {
        host::dataview_edit(dv, row, column_of(t, second), rest.size() > 2 ? rest.subspan(2) : Atoms{});
    } else if (action == "c") {
        host::dataview_choose(dv, row, column_of(t, second),
                              rest.size() > 2 ? static_cast<long>(index_of(&rest[2], 7)) : 0);
    } else if (action == "t") {
        host::dataview_tick(dv, row, column_of(t, second));
    } else if (action == "s") {
        host::dataview_sort(dv, column_of(t, first));
    } else if (action == "f") {
        host::window_search(w, first ? atom_gettext(Atoms(first, 1)) : "");
    } else if (action == "m" && rest.size() >= 4) {
        Rect r{atom_getfloat(&rest[0]), atom_getfloat(&rest[1]), atom_getfloat(&rest[2]),
               atom_getfloat(&rest[3])};
        patcherview_set_rect(jpatcher_get_firstview(p), &r);
    } else if (action == "p") {
        window_private(w, t, rest);
    }
}

}  // namespace vrex::fuzz
