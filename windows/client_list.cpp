// The client list ("vrexwin_client"): one row per client with its activity,
// name, priority, interpolation mode and argument, and current value.
#include <algorithm>
#include <cstdio>

#include "clients/binding/vocab.h"
#include "clients/items.h"
#include "host/locks.h"
#include "host/vocab.h"
#include "module/classes.h"
#include "recall/interp.h"
#include "recall/named.h"
#include "storage/storage.h"
#include "windows/list.h"
#include "windows/refresh.h"
#include "windows/vocab.h"
#include "windows/window.h"

namespace vrex {

using namespace zolt;

namespace {

// The column is held as the address of a vocabulary entry, so the symbol is read when a clue is
// asked for, not when this static table is initialised.
struct Clue {
    Symbol** column;
    const char* title;
    const char* text;
};

const Clue kClues[] = {
    {&voc.active, "Active", "Sets the 'active' state for client objects."},
    {&wsym.name, "Name", "Name of client objects."},
    {&voc.interp, "Interpolation Mode", "Interpolation mode of client objects."},
    {&voc.interp_arg, "Interpolation Extra Data",
     "Additional data used by some interpolation modes."},
    {&voc.priority, "Priority",
     "Recall priority of client objects. At any particular hierarchical level of the patcher, "
     "clients with lower priority values are recalled before those with higher."},
    {&voc.data, "Client Data", "Current value of the client object."},
};

// The menu entry of each mode (1 to 4 as they are, "exponential curve" for
// mode 5 too, "table" for 6), and the mode each entry chooses.
int64_t menu_entry_of(uint8_t mode) {
    // Modes and entries part ways after 4: the menu has no entry for mode 5, so it shows as entry
    // 4, and mode 6 moves up to entry 5. Modes not covered here show as entry 0.
    if (mode == INTERP_EXP) return 4;
    if (mode == INTERP_TABLE) return 5;
    return mode <= INTERP_POW ? mode : 0;
}
uint8_t mode_of_entry(int64_t entry) {
    // Not a full inverse of menu_entry_of: mode 5 shows as entry 4, but choosing entry 4 stores
    // mode 4. Entries outside 1 to 5 turn interpolation off.
    if (entry == 5) return INTERP_TABLE;
    return entry >= 1 && entry <= 4 ? static_cast<uint8_t>(entry) : INTERP_OFF;
}

// True for a group row while the storage shows its flat list. The component handlers give such
// cells no editor.
bool group_while_flat(const ClientList* l, const Item* r) {
    return r->autovrex_group && l->storage && l->storage->flat;
}

std::string last_value_text(Item* r) {
    // The text is built under the value lock and returned as a copy, so the caller needs no lock
    // to use it.
    Lock held(r->value_lock);
    std::string text = atom_gettext(r->last_value);
    if (text.size() > 2047) text.resize(2047);
    return text;
}

// The order of the tests matters. Names are handled first because node rows have them too; the
// node test then keeps mode, argument and value blank on those rows.
void client_getcelltext(ClientList* l, Symbol* column, void* row, char* text, int64_t size) {
    Item* r = row_item(row);
    std::string out;
    char buf[64];
    if (column == wsym.name) {
        out = list_name_text(l, r);
    } else if (is_node_row(r)) {
        // A node row shows its priority only when it isn't 0, while a plain client row shows 0 as
        // well.
        if (column == voc.priority && r->priority != 0) out = std::to_string(r->priority);
    } else if (column == voc.priority) {
        out = std::to_string(r->priority);
    } else if (column == voc.interp) {
        out = interp_mode_label(r->interp_mode)->s_name;
    } else if (column == voc.interp_arg) {
        // Tables are tested first because their argument is a symbol, not a number. Otherwise
        // modes from INTERP_THRESH up show two decimals, so 0.5 reads "0.50", and lower modes show
        // nothing.
        if (r->interp_mode == INTERP_TABLE) {
            out = r->interp_table ? r->interp_table->s_name : "";
        } else if (r->interp_mode >= INTERP_THRESH) {
            std::snprintf(buf, sizeof buf, "%.2f", r->interp_arg.load());
            out = buf;
        }
    } else if (column == voc.data) {
        out = last_value_text(r);
    }
    // Reached for every column, so one not handled above yields an empty string rather than an
    // untouched buffer.
    put_text(text, size, out);
}

// On entry *count is the room in atoms; on return it is the number written. A cell without a value
// leaves it at 0.
void client_getcellvalue(ClientList*, Symbol* column, void* row, int64_t* count, Atom* atoms) {
    int64_t room = *count;
    *count = 0;
    if (room < 1) return;
    Item* r = row_item(row);
    if (column == voc.active) {
        atoms[(*count)++] = atom_long(r->active);
    } else if (column == voc.priority) {
        atoms[(*count)++] = atom_long(r->priority);
    } else if (is_node_row(r)) {
        // 255 lies outside the menu's entries 0 to 5, so it can't be mistaken for a mode.
        if (column == voc.interp) atoms[(*count)++] = atom_long(255);
    } else if (column == voc.interp) {
        atoms[(*count)++] = atom_long(menu_entry_of(r->interp_mode));
    } else if (column == voc.interp_arg) {
        atoms[(*count)++] = r->interp_mode == INTERP_TABLE
                                ? atom_sym(r->interp_table ? r->interp_table : fam.empty)
                                : atom_float(r->interp_arg);
    } else if (column == voc.data) {
        // Held across both the size and the copy, so the value can't change between them under
        // another holder of the lock.
        Lock held(r->value_lock);
        // The host lends room for so many atoms: a longer value is cut there.
        int64_t n = std::min<int64_t>(room, static_cast<int64_t>(r->last_value.size()));
        // With room for 8 atoms and a value of 10, the first 8 are copied and the count becomes 8.
        std::copy_n(r->last_value.begin(), n, atoms);
        *count = n;
    }
}

void client_getcellmenu(ClientList*, Symbol*, void*, std::vector<JMenuEntry>* entries) {
    entries->clear();
    // The position in this list is the entry number that menu_entry_of and mode_of_entry use, so a
    // change here must be made there too. Mode 6 comes sixth and is therefore entry 5.
    for (int64_t mode : {0, 1, 2, 3, 4, 6}) entries->push_back({interp_mode_label(mode), true});
}

// For a column not in the table, title and text are left as the caller passed them.
void client_columnclue(ClientList*, Symbol* column, std::string* title, std::string* text) {
    for (const Clue& c : kClues) {
        if (*c.column != column) continue;
        *title = c.title;
        *text = c.text;
    }
}

void text_component(ClientList* l, Symbol*, void* row, int64_t* kind, int64_t* options) {
    *kind =
        group_while_flat(l, row_item(row)) ? JCOLUMN_COMPONENT_NONE : JCOLUMN_COMPONENT_TEXTEDITOR;
    *options = 0;
}

// JCOLUMN_MENU_INDEX goes with a cell value that is a menu position, which is why modes are
// converted on both reading and writing.
void interp_component(ClientList* l, Symbol*, void* row, int64_t* kind, int64_t* options) {
    bool none = group_while_flat(l, row_item(row));
    *kind = none ? JCOLUMN_COMPONENT_NONE : JCOLUMN_COMPONENT_MENU;
    *options = none ? 0 : JCOLUMN_MENU_INDEX;
}

// The edited value: its first atom, or `none` when it has none.
Atom first_or(Atoms value, Atom none) {
    return value.empty() ? none : value[0];
}

// The change is sent to the storage as a message of client name and number instead of being
// written to the row. An empty edit counts as 0.
void priority_setvalue(ClientList* l, Symbol*, void* row, Atoms value) {
    // The setters do nothing until client_setvsto has given the list its storage.
    if (!l->storage) return;
    Atom v = first_or(value, atom_long(0));
    Atom message[2] = {atom_sym(row_item(row)->full_name), atom_long(atom_getlong(&v))};
    typedmess(l->storage, voc.priority, Atoms(message, 2));
    jpatcher_set_dirty(l->storage->patcher, true);
}

// The interpolation setting is read by recalls on other threads under the
// client's data lock: it is written under it too.
void interp_setvalue(ClientList* l, Symbol*, void* row, Atoms value) {
    if (!l->storage) return;
    Item* r = row_item(row);
    Atom entry = first_or(value, atom_long(0));
    uint8_t mode = mode_of_entry(atom_getlong(&entry));
    {
        // The block ends the lock before the redraw, so it isn't held during calls into the host.
        Lock held(r->data_lock);
        r->interp_mode = mode;
    }
    // The argument cell depends on the mode: it may now have to show a table name, a number or
    // nothing.
    jdataview_redrawcell(l->dv, voc.interp_arg, r);
    jpatcher_set_dirty(l->storage->patcher, true);
}

void interp_arg_setvalue(ClientList* l, Symbol* column, void* row, Atoms value) {
    if (!l->storage) return;
    Item* r = row_item(row);
    Atom v = first_or(value, atom_float(0.0));
    {
        // The mode is tested and the argument written under one lock, so interp_setvalue can't
        // switch modes in between.
        Lock held(r->data_lock);
        // An edit made in a mode below INTERP_THRESH matches neither branch and is dropped; the
        // redraw then shows the cell blank again.
        if (r->interp_mode == INTERP_TABLE)
            r->interp_table = atom_getsym(&v);
        else if (r->interp_mode >= INTERP_THRESH)
            r->interp_arg = atom_getfloat(&v);
    }
    jdataview_redrawcell(l->dv, column, r);
    jpatcher_set_dirty(l->storage->patcher, true);
}

// The storage object's handler of messages addressed to objects by name sets
// the client, whatever its name (one spelled like a message of the object too).
void data_setvalue(ClientList* l, Symbol*, void* row, Atoms value) {
    // Passes on the whole edited value, not just its first atom, since a client's value can be a
    // list.
    if (l->storage) storage_anything(l->storage, row_item(row)->full_name, value);
}

void client_setvsto(ClientList* l, Object* storage) {
    l->storage = static_cast<Storage*>(storage);
    // Pairs with the object_detach_byptr call in list_free.
    object_attach_byptr_register(l, storage, ns_box());
}

// Called after list_init has added the active and name columns, so these follow them. Data must
// stay last, because the last column is the one that stretches.
void add_columns(JDataview* dv) {
    JColumn* c = jdataview_addcolumn(dv, voc.priority, nullptr, 1);
    jcolumn_setlabel(c, wsym.Priority);
    jcolumn_setrowcomponentmsg(c, wsym.priority_rowcomponent);
    jcolumn_setvaluemsg(c, wsym.priority_setvalue);

    c = jdataview_addcolumn(dv, voc.interp, nullptr, 1);
    jcolumn_setlabel(c, wsym.Interp);
    jcolumn_setwidth(c, 60);
    jcolumn_setmaxwidth(c, 130);
    jcolumn_setrowcomponentmsg(c, wsym.interp_rowcomponent);
    jcolumn_setvaluemsg(c, wsym.interp_setvalue);

    c = jdataview_addcolumn(dv, voc.interp_arg, nullptr, 1);
    jcolumn_setlabel(c, fam.empty);
    jcolumn_setrowcomponentmsg(c, wsym.interp_arg_rowcomponent);
    jcolumn_setvaluemsg(c, wsym.interp_arg_setvalue);

    c = jdataview_addcolumn(dv, voc.data, nullptr, 1);
    jcolumn_setlabel(c, wsym.Data);
    // -1 means no maximum; with one, the column would stop growing before it filled the box.
    jcolumn_setmaxwidth(c, -1);
    jcolumn_setrowcomponentmsg(c, wsym.data_rowcomponent);
    jcolumn_setvaluemsg(c, wsym.data_setvalue);
}

// Main thread, from the window's patcher (newobject_sprintf); the patcher owns the box.
Object* client_list_new(Symbol*, Atoms args) {
    if (!object_dictionaryarg(args)) return nullptr;
    auto* l = static_cast<ClientList*>(object_alloc(classes.client_list));
    if (!l) return nullptr;
    // list_init can fail before the data view exists. object_free then runs client_list_free,
    // which copes with a null data view.
    if (!list_init(l, args)) {
        object_free(l);
        return nullptr;
    }
    add_columns(l->dv);
    jdataview_setautosizerightcolumn(l->dv, 1);
    // Comes last because the box may be told of a shown window from here on, and
    // list_newpatcherview needs the finished data view.
    jbox_ready(l);
    return l;
}

void client_list_free(ClientList* l) {
    list_free(l);
}

}  // namespace

// The vocabulary must be filled before this runs, since message names are read from its symbols.
// The returned class has to be in classes.client_list before a box is made, as client_list_new
// allocates from there.
Class* client_list_class_register() {
    Class* c = class_new<ClientList>("vrexwin_client", client_list_new, client_list_free);
    list_class_setup<ClientList>(c);
    class_addmethod(c, "getcelltext", client_getcelltext, ArgKind::Cant);
    class_addmethod(c, "getcellmenu", client_getcellmenu, ArgKind::Cant);
    class_addmethod(c, "getcellvalue", client_getcellvalue, ArgKind::Cant);
    class_addmethod(c, "columnclue", client_columnclue, ArgKind::Cant);
    class_addmethod(c, "setvsto", client_setvsto, ArgKind::Cant);
    // The three text columns share one handler, as they differ only in how an edit is stored.
    for (Symbol* s :
         {wsym.priority_rowcomponent, wsym.interp_arg_rowcomponent, wsym.data_rowcomponent})
        class_addmethod(c, s->s_name, text_component, ArgKind::Cant);
    class_addmethod(c, wsym.interp_rowcomponent->s_name, interp_component, ArgKind::Cant);
    class_addmethod(c, wsym.priority_setvalue->s_name, priority_setvalue, ArgKind::Cant);
    class_addmethod(c, wsym.interp_setvalue->s_name, interp_setvalue, ArgKind::Cant);
    class_addmethod(c, wsym.interp_arg_setvalue->s_name, interp_arg_setvalue, ArgKind::Cant);
    class_addmethod(c, wsym.data_setvalue->s_name, data_setvalue, ArgKind::Cant);
    class_register(ns_box(), c);
    return c;
}

}  // namespace vrex
