/*
 * Holds what the client list and the storage list have in common: a box that owns a data view and
 * fills it with rows from a storage object. list_class_setup registers the shared handlers,
 * list_init builds the data view with its first two columns, and list_rebuild fills it once a
 * storage is set. The data view then asks the box for names, indents and checkboxes, and edits go
 * back to the storage as messages. The storage's flat flag decides between full names that can be
 * sorted and short names indented by level.
 */
#include "windows/list.h"

#include <cstdio>
#include <cstring>

#include "clients/binding/vocab.h"
#include "clients/items.h"
#include "clients/settings.h"
#include "host/vocab.h"
#include "storage/storage.h"
#include "windows/rows.h"
#include "windows/vocab.h"

namespace vrex {

using namespace zolt;

namespace {

// The colours both lists' data views take from the host's scheme.
void link_shared_colours(JDataview* dv) {
    jcolor_linkcolor(dv, wsym.inspector_selectedrow, wsym.selectcolor);
    jcolor_linkcolor(dv, wsym.inspector_background, wsym.rowcolor1);
    jcolor_linkcolor(dv, wsym.refbar_stripe2, wsym.rowcolor2);
    jcolor_linkcolor(dv, wsym.zoltwindow_posttext, wsym.headertextcolor);
    jcolor_linkcolor(dv, wsym.inspector_header_background, wsym.headerbgcolor);
    jcolor_linkcolor(dv, wsym.inspector_headerline, wsym.headerlinecolor);
}

// Run from list_init, so these two columns stand left of those a particular list adds later.
void add_fixed_columns(JDataview* dv) {
    JColumn* c = jdataview_addcolumn(dv, voc.active, nullptr, 1);
    jcolumn_setlabel(c, fam.empty);
    // Width, minimum and maximum are equal, which fixes the checkbox column at 20.
    jcolumn_setwidth(c, 20);
    jcolumn_setminwidth(c, 20);
    jcolumn_setmaxwidth(c, 20);
    jcolumn_setindentspacing(c, 15.0);
    jcolumn_setrowcomponentmsg(c, wsym.active_rowcomponent);
    jcolumn_setvaluemsg(c, wsym.active_setvalue);

    c = jdataview_addcolumn(dv, wsym.name, nullptr, 1);
    jcolumn_setlabel(c, wsym.Name);
    jcolumn_setwidth(c, 120);
    jcolumn_setmaxwidth(c, 768);
    jcolumn_setindentspacing(c, 15.0);
}

// The data view is attached to a window when the box appears in it; list_freepatcherview undoes
// this for the same view.
template <class L>
void list_newpatcherview(L* l, PatcherView* v) {
    jdataview_patchervis(l->dv, v, l);
}

template <class L>
void list_freepatcherview(L* l, PatcherView* v) {
    jdataview_patcherinvis(l->dv, v);
}

template <class L>
void* list_getrowobject(L*, void* row) {
    return row;
}

template <class L>
void list_selected(L*) {}

// Like the two templates below, this only forwards. The handlers are registered with the concrete
// list type, while the logic is written once for ListBox.
template <class L>
int64_t list_getcellindentlevel(L* l, Symbol* column, void* row) {
    return list_indent_level(l, column, row);
}

template <class L>
void list_active_rowcomponent_t(L* l, Symbol* column, void* row, int64_t* kind, int64_t* options) {
    list_active_rowcomponent(l, column, row, kind, options);
}

template <class L>
void list_active_setvalue_t(L* l, Symbol* column, void* row, Atoms value) {
    list_active_setvalue(l, column, row, value);
}

template <class L>
Err list_dv_get(L* l, Attr*, std::vector<Atom>& out) {
    out.push_back(atom_obj(l->dv));
    return ERR_NONE;
}

// The data view is the list's own.
template <class L>
Err list_dv_set(L*, Attr*, Atoms) {
    return ERR_GENERIC;
}

// The runs of ":" in a full name: "a::b:c" has two.
int64_t separator_runs(const char* s) {
    int64_t runs = 0;
    // A colon counts only if it starts the text or follows another character, so "::" is one run.
    // The p == s test also keeps p[-1] from reading before the string.
    for (const char* p = s; *p; ++p)
        if (*p == ':' && (p == s || p[-1] != ':')) ++runs;
    return runs;
}

}  // namespace

// Rows that stand for a level rather than a single client: groups, and items with children.
bool is_node_row(const Item* r) {
    return r->autovrex_group || r->children;
}

// Copies at most size - 1 bytes and then terminates the text: "hello" with size 4 becomes "hel". A
// null buffer or a size of 0 or less writes nothing.
void put_text(char* text, int64_t size, const std::string& s) {
    if (!text || size <= 0) return;
    size_t n = std::min(s.size(), static_cast<size_t>(size - 1));
    std::memcpy(text, s.data(), n);
    text[n] = '\0';
}

// Returns false if the data view can't be made; the caller must then free the box.
bool list_init(ListBox* l, Atoms args) {
    jbox_new(l, 71, args);
    l->b_firstin = l;
    l->search = fam.empty;
    l->dv = jdataview_new();
    if (!l->dv) return false;
    // Makes the list the data view's client, the object that answers its cell messages.
    jdataview_setclient(l->dv, l);
    add_fixed_columns(l->dv);
    // Has to come before jdataview_setheight, which reads the rowheight these attributes may set.
    if (Dictionary* d = object_dictionaryarg(args)) attr_dictionary_process(l, d);
    jdataview_setautosizeright(l->dv, 1);
    jdataview_setautosizebottom(l->dv, 1);
    jdataview_setheight(l->dv, static_cast<long>(l->rowheight));
    jdataview_setcolumnheadercluemsg(l->dv, wsym.columnclue);
    link_shared_colours(l->dv);
    return true;
}

void list_free(ListBox* l) {
    // Leaves the storage before tearing anything down, so no notification reaches a half-freed
    // list. The data view goes next, and the box itself last.
    if (l->storage) object_detach_byptr(l, l->storage);
    if (l->dv) object_free(l->dv);
    l->dv = nullptr;
    jbox_free(l);
}

template <class L>
void list_class_setup(Class* c) {
    jbox_initclass(c, 8192);
    // Adds one flag to those jbox_initclass has set instead of replacing them.
    class_setflags(c, class_getflags(c) | 4);
    class_addattr(c, attr_member_new<&ListBox::rowheight, L>("rowheight"));
    class_addattr(c, attr_accessor_new<L>("dv", AttrType::Atom, 1, ATTR_SET_OPAQUE_USER,
                                          list_dv_get<L>, list_dv_set<L>));
    class_attr_addattr_parse(c, "patching_rect", "default", "0. 0. 200. 200.");
    class_attr_addattr_parse(c, "rowheight", "default", "18");
    class_addmethod(c, "newpatcherview", list_newpatcherview<L>, ArgKind::Cant);
    class_addmethod(c, "freepatcherview", list_freepatcherview<L>, ArgKind::Cant);
    class_addmethod(c, "getrowobject", list_getrowobject<L>, ArgKind::Cant);
    class_addmethod(c, "selected", list_selected<L>, ArgKind::Cant);
    class_addmethod(c, "getcellindentlevel", list_getcellindentlevel<L>, ArgKind::Cant);
    class_addmethod(c, wsym.active_rowcomponent->s_name, list_active_rowcomponent_t<L>,
                    ArgKind::Cant);
    class_addmethod(c, wsym.active_setvalue->s_name, list_active_setvalue_t<L>, ArgKind::Cant);
}

// The template's body is in this source file, so each list class set up from another file needs an
// instantiation here, or the program won't link.
template void list_class_setup<ClientList>(Class* c);
template void list_class_setup<StorageList>(Class* c);

// Gives "name (alias)" when the storage knows an alias for the item, otherwise the name alone.
// Aliases are looked up by full name even when the short one is shown.
std::string list_name_text(const ListBox* l, const Item* r) {
    Symbol* shown = l->storage && l->storage->flat ? r->full_name : r->short_name;
    std::string name = shown ? shown->s_name : "";
    Symbol* alias = l->storage ? alias_of(l->storage, r->full_name) : nullptr;
    if (!alias || alias == fam.empty) return name;
    char text[2048];
    std::snprintf(text, sizeof text, "%s (%s)", name.c_str(), alias->s_name);
    return text;
}

// Example: "a::b:c" has two separator runs and so level 2. If the last part is an attribute name,
// the level drops to 1; a group member gains one while groups are visible. Other columns and the
// flat list aren't indented.
int64_t list_indent_level(ListBox* l, Symbol* column, void* row) {
    if (column != wsym.name || !l->storage || l->storage->flat) return 0;
    const Item* r = row_item(row);
    int64_t level = r->full_name ? separator_runs(r->full_name->s_name) : 0;
    if (r->attr_name && r->attr_name != fam.empty) --level;
    if (l->storage->autovrex_vis && r->autovrex_member) ++level;
    return level;
}

// Sorting is offered only in the flat list; in the nested one the order of the rows carries the
// hierarchy.
void list_set_sortable(ListBox* l) {
    bool on = l->storage && l->storage->flat;
    for (long i = 0; i < jdataview_getnumcolumns(l->dv); ++i) {
        JColumn* c = jdataview_getnthcolumn(l->dv, i);
        jcolumn_setsortable(c, on);
        jcolumn_update(c, sym_sortable());
    }
}

void list_rebuild(ListBox* l) {
    if (!l->storage) return;
    // Clearing the rows can lose the scroll position, so it is read first and put back once the
    // new rows are in.
    double h = 0, v = 0;
    jdataview_getscrollvalues(l->dv, &h, &v);
    jdataview_clear(l->dv);
    std::vector<void*> rows;
    rows_collect(l->storage, settings_getitemlist(l->storage), l->search, rows);
    jdataview_addrows(l->dv, static_cast<long>(rows.size()), rows.data());
    // The flat setting may have changed since the last rebuild, so the columns are brought into
    // line each time.
    list_set_sortable(l);
    jdataview_setscrollvalues(l->dv, h, v);
}

// Unlike the client list's other editable columns, this one keeps its checkbox on group rows in
// the flat list.
void list_active_rowcomponent(ListBox*, Symbol*, void*, int64_t* kind, int64_t* options) {
    *kind = JCOLUMN_COMPONENT_CHECKBOX;
    *options = 0;
}

void list_active_setvalue(ListBox* l, Symbol*, void* row, Atoms value) {
    if (!l->storage) return;
    // The message holds the full name and the new state; an edit without a value switches the
    // client off.
    Atom message[2] = {atom_sym(row_item(row)->full_name),
                       atom_long(value.empty() ? 0 : atom_getlong(&value[0]))};
    typedmess(l->storage, voc.active, Atoms(message, 2));
    jpatcher_set_dirty(l->storage->patcher, true);
}

}  // namespace vrex
