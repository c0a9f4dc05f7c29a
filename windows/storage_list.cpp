// The storage list ("vrexwin_storage"): the clients' rows with one column
// per used slot, the highlight of the current slot, and edits of stored values.
#include "windows/storage_list.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "clients/binding/vocab.h"
#include "clients/items.h"
#include "host/locks.h"
#include "host/vocab.h"
#include "module/classes.h"
#include "slots/access.h"
#include "slots/names.h"
#include "slots/slot.h"
#include "storage/storage.h"
#include "windows/list.h"
#include "windows/vocab.h"
#include "windows/window.h"

namespace vrex {

using namespace zolt;

namespace {

// The column's key in the data view is the slot number in decimal, so slot 12 is found under "12".
// Adding, removing and renaming all find the column by this key; the label is set apart from it
// and can change freely.
Symbol* column_name(int64_t slot) {
    char text[32];
    std::snprintf(text, sizeof text, "%ld", static_cast<long>(slot));
    return gensym(text);
}

bool is_fixed_column(Symbol* column) {
    return column == wsym.name || column == voc.active;
}

// The slot a column stands for; false for the fixed columns and unknown ones.
bool slot_of(StorageList* l, Symbol* column, int32_t* slot) {
    // The fixed columns are in the data view too, so without this test their reference would be
    // taken for a slot number.
    if (is_fixed_column(column)) return false;
    JColumn* c = jdataview_getnamedcolumn(l->dv, column);
    if (!c) return false;
    *slot = static_cast<int32_t>(jcolumn_getreference(c));
    return true;
}

// The used slots in ascending order, read through the slot store's own listing.
std::vector<int64_t> used_slots(Storage* x) {
    std::vector<int64_t> slots;
    int64_t count = 0;
    Atom* atoms = nullptr;
    // An error gives an empty list. On success the atoms are this function's to free, after their
    // numbers were copied out.
    if (access_usedslotlist(x, &count, &atoms) != ERR_NONE) return slots;
    for (int64_t i = 0; i < count; ++i) slots.push_back(atom_getlong(&atoms[i]));
    sysmem_freeptr(atoms);
    return slots;
}

int32_t current_slot_a(Storage* x) {
    std::lock_guard<std::mutex> lk(x->current_lock);
    return x->current_a;
}

// Node rows stand for groups and not for clients, so their slot cells stay blank.
bool client_row_with_entries(const Item* r) {
    return !is_node_row(r) && slot_entries_listed(r);
}

void storage_getcelltext(StorageList* l, Symbol* column, void* row, char* text, int64_t size) {
    Item* r = row_item(row);
    std::string out;
    int32_t slot;
    if (column == wsym.name) {
        out = list_name_text(l, r);
    } else if (client_row_with_entries(r) && slot_of(l, column, &slot)) {
        // The entry is only touched while the data lock is held. Its text is copied into `out`, so
        // put_text runs after the lock is released.
        Lock held(r->data_lock);
        if (Slot* e = slot_entry_lookup(r, slot)) out = atom_gettext(slot_entry_atoms(e));
        // Caps the text at 2047 bytes; put_text may cut it shorter still to fit the host's `size`.
        if (out.size() > 2047) out.resize(2047);
    }
    put_text(text, size, out);
}

void storage_getcellvalue(StorageList* l, Symbol* column, void* row, int64_t* count, Atom* atoms) {
    // `count` comes in as the room in `atoms` and goes out as the number written. The room is
    // saved before the zero is stored, so each path that finds nothing reports no atoms.
    int64_t room = *count;
    *count = 0;
    Item* r = row_item(row);
    int32_t slot;
    if (room < 1) return;
    if (column == voc.active) {
        atoms[(*count)++] = atom_long(r->active);
    } else if (client_row_with_entries(r) && slot_of(l, column, &slot)) {
        Lock held(r->data_lock);
        Atoms stored = slot_entry_atoms(slot_entry_lookup(r, slot));
        // The host lends room for so many atoms: a longer value is cut there.
        int64_t n = std::min<int64_t>(room, static_cast<int64_t>(stored.size()));
        // With room for 4 atoms and a stored value of 6, the first 4 are copied. The copy is made
        // under the data lock, since `stored` refers to the entry.
        std::copy_n(stored.begin(), n, atoms);
        *count = n;
    }
}

void storage_getcelltextstyle(StorageList* l, Symbol* column, void*, int64_t* style) {
    *style = JCOLUMN_STYLE_PLAIN;
    int32_t slot;
    if (!l->storage || !slot_of(l, column, &slot)) return;
    if (l->position != 0.0) {
        // At position 0.3 between slots 2 and 5 both columns are italic; at 1.0 neither is. At
        // exactly 0.0 the other branch applies, and slot A is italic only while access_isedited
        // answers true.
        bool between = l->position > 0.0 && l->position < 1.0;
        if (between && (slot == l->slot_a || slot == l->slot_b)) *style = JCOLUMN_STYLE_ITALIC;
    } else if (slot == l->slot_a && access_isedited(l->storage)) {
        *style = JCOLUMN_STYLE_ITALIC;
    }
}

RGBA rgba_of(const double (&v)[4]) {
    return {v[0], v[1], v[2], v[3]};
}

// The highlight `weight` of the way to the background colour "brgba".
RGBA mixed(const StorageList* l, double weight) {
    // A highlight component of 0.2 and a background of 1.0 at weight 0.25 give 0.4. The clamp
    // keeps a position outside 0 to 1 from producing an invalid colour.
    auto mix = [&](int i) {
        return std::clamp(l->highlight[i] + (l->background[i] - l->highlight[i]) * weight, 0.0,
                          1.0);
    };
    return {mix(0), mix(1), mix(2), 1.0};
}

void storage_getcellcolor(StorageList* l, Symbol* column, void*, int64_t stripe, RGBA* colour) {
    *colour = rgba_of(stripe ? l->background : l->background2);
    int32_t slot;
    if (!slot_of(l, column, &slot)) return;
    bool marked = true;
    // The two weights add up to 1: at position 0.25 slot A goes 0.25 of the way to the background
    // and slot B 0.75, so A stays the stronger one. Slot A is tested first and wins when both are
    // the same slot.
    if (l->position == 0.0 && slot == l->slot_a)
        *colour = rgba_of(l->highlight);
    else if (l->position != 0.0 && slot == l->slot_a)
        *colour = mixed(l, l->position);
    else if (l->position != 0.0 && slot == l->slot_b)
        *colour = mixed(l, 1.0 - l->position);
    else
        marked = false;
    // The highlight has replaced the colour that told the stripes apart, so striped rows get it at
    // 90 percent: a red of 0.8 becomes 0.72.
    if (marked && stripe) {
        colour->red *= 0.9;
        colour->green *= 0.9;
        colour->blue *= 0.9;
    }
}

void storage_columnclue(StorageList*, Symbol* column, std::string* title, std::string* text) {
    if (column == voc.active) {
        *title = "Active";
        *text = "Sets the 'active' state for client objects.";
    } else if (column == wsym.name) {
        *title = "Name";
        *text = "Name of client objects.";
    } else {
        *title = "Storage Slot";
        *text = "Data stored at numbered preset location.";
    }
}

void preset_rowcomponent(StorageList* l, Symbol*, void* row, int64_t* kind, int64_t* options) {
    // Only an autovrex group's row in the flat display goes without an editor. Without a storage
    // object the display counts as not flat.
    bool none = row_item(row)->autovrex_group && l->storage && l->storage->flat;
    *kind = none ? JCOLUMN_COMPONENT_NONE : JCOLUMN_COMPONENT_TEXTEDITOR;
    *options = 0;
}

// The stored value itself changes, under the client's data lock (waited
// for: a recall on another thread may be reading the entry); no one is told.
void preset_setvalue(StorageList* l, Symbol* column, void* row, Atoms value) {
    if (!l->storage) return;
    Item* r = row_item(row);
    int32_t slot;
    if (slot_entries_listed(r) && slot_of(l, column, &slot)) {
        Lock held(r->data_lock);
        // Only an existing entry is changed; a client with none in this slot doesn't gain one
        // here.
        if (Slot* e = slot_entry_lookup(r, slot)) slot_entry_set(value, e);
    }
    jpatcher_set_dirty(l->storage->patcher, true);
}

// Until this message arrives `storage` is null, which is why the methods that need it test it
// first.
void storage_setvsto(StorageList* l, Object* storage) {
    l->storage = static_cast<Storage*>(storage);
}

void link_colours(StorageList* l) {
    jcolor_linkcolor(l, wsym.vrexstorage_active, wsym.frgba3);
    jcolor_linkcolor(l, wsym.inspector_background, wsym.brgba);
    jcolor_linkcolor(l, wsym.refbar_stripe2, wsym.brgba2);
    jcolor_linkcolor(l, wsym.inspector_selectedrow, wsym.frgba2);
    // The other three colours are read from the instance whenever a cell is coloured, but the
    // selection colour has to be handed to the data view. So list_init must have made `dv` before
    // this runs.
    RGBA selection = rgba_of(l->selection);
    jdataview_setselectcolor(l->dv, &selection);
}

// Main thread, from the window's patcher (newobject_sprintf); the patcher owns the box.
Object* storage_list_new(Symbol*, Atoms args) {
    if (!object_dictionaryarg(args)) return nullptr;
    auto* l = static_cast<StorageList*>(object_alloc(classes.storage_list));
    if (!l) return nullptr;
    // The caller gets only null on failure, so the half-made box has to be freed here.
    if (!list_init(l, args)) {
        object_free(l);
        return nullptr;
    }
    link_colours(l);
    jbox_ready(l);
    return l;
}

void storage_list_free(StorageList* l) {
    list_free(l);
}

template <auto M>
void add_colour_attr(Class* c, Symbol* name) {
    class_addattr(c, attr_member_new<M>(name->s_name, 0, jgraphics_attr_setrgba<StorageList>));
    class_attr_addattr_parse(c, name->s_name, "paint", "1");
}

// `used`: the used slots in ascending order, read once for a whole rebuild.
void add_slot_column(StorageList* l, int64_t slot, bool visible, const std::vector<int64_t>& used) {
    // The caller must have checked `l->storage`, which is used below without a test.
    Symbol* name = column_name(slot);
    if (!jdataview_getnamedcolumn(l->dv, name)) {
        Symbol* before = nullptr;
        // Finds the next higher used slot, whose column this one goes before. With used slots 1, 3
        // and 7, slot 3 is placed before "7", while slot 7 has nothing above it and `before` stays
        // null.
        auto above = std::upper_bound(used.begin(), used.end(), slot);
        if (!used.empty() && slot <= used.back() && above != used.end())
            before = column_name(*above);
        JColumn* c = visible ? jdataview_addcolumn(l->dv, name, before, 1)
                             : jdataview_addcolumn_hidden(l->dv, name, before, 1);
        // slot_of reads this reference to get from a column back to its slot.
        jcolumn_setreference(c, slot);
        jcolumn_setrowcomponentmsg(c, wsym.preset_rowcomponent);
        jcolumn_setvaluemsg(c, wsym.preset_setvalue);
        jcolumn_setcelltextstylemsg(c, wsym.getcelltextstyle);
        // list_set_sortable only reaches columns that exist when it runs, so a new one takes the
        // current `flat` itself.
        jcolumn_setsortable(c, l->storage->flat);
    }
    // Done for an existing column too, so adding a slot twice makes no second column but brings
    // its label up to date.
    storage_list_slotname(l, slot, names_slotname_get(l->storage, slot),
                          slot_locked(l->storage, slot));
    l->position = 0.0;
    l->slot_a = current_slot_a(l->storage);
}

}  // namespace

void storage_list_addslot(StorageList* l, int64_t slot, bool visible) {
    if (l->storage) add_slot_column(l, slot, visible, used_slots(l->storage));
}

void storage_list_removeslot(StorageList* l, int64_t slot) {
    if (slot < 0) {
        // Counts down because deleting a column moves the later ones to lower indices; counting up
        // would skip some.
        for (long i = jdataview_getnumcolumns(l->dv) - 1; i >= 0; --i) {
            JColumn* c = jdataview_getnthcolumn(l->dv, i);
            if (!is_fixed_column(jcolumn_getname(c))) jdataview_deletecolumn(l->dv, c);
        }
        l->slot_a = -1;
        l->position = 0.0;
        return;
    }
    jdataview_deletecolumn(l->dv, jdataview_getnamedcolumn(l->dv, column_name(slot)));
    if (slot == l->slot_a || slot == l->slot_b) {
        l->slot_a = -1;
        l->position = 0.0;
    }
}

void storage_list_setslot(StorageList* l, int64_t a, int64_t b, double position) {
    l->slot_a = static_cast<int32_t>(a);
    l->slot_b = static_cast<int32_t>(b);
    l->position = position;
    // Colours and italics are worked out from these fields when a cell is drawn, so the rows must
    // be drawn again to show the change.
    jdataview_redrawrow(l->dv, nullptr);
}

void storage_list_slotname(StorageList* l, int64_t slot, Symbol* name, bool locked) {
    JColumn* c = jdataview_getnamedcolumn(l->dv, column_name(slot));
    if (!c) return;
    bool named = name && name != fam.empty;
    // A longer name is cut by snprintf, which leaves a label of at most 255 bytes.
    char label[256];
    std::snprintf(label, sizeof label, locked ? "[%ld]%s%s" : "%ld%s%s", static_cast<long>(slot),
                  named ? ": " : "", named ? name->s_name : "");
    jcolumn_setlabel(c, gensym(label));
}

void storage_list_rebuild_slots(StorageList* l) {
    if (!l->storage) return;
    // Removing the columns also clears the highlight. Each add_slot_column call below sets it from
    // the current slot again, so it stays cleared only when no slot is used.
    storage_list_removeslot(l, -1);
    std::vector<int64_t> used = used_slots(l->storage);
    // The columns are added hidden and one "showhidden" after the loop reveals them, instead of
    // each appearing on its own.
    for (int64_t slot : used) add_slot_column(l, slot, false, used);
    object_method_imp(l->dv, wsym.showhidden);
}

Class* storage_list_class_register() {
    Class* c = class_new<StorageList>("vrexwin_storage", storage_list_new, storage_list_free);
    add_colour_attr<&StorageList::highlight>(c, wsym.frgba3);
    add_colour_attr<&StorageList::background>(c, wsym.brgba);
    add_colour_attr<&StorageList::background2>(c, wsym.brgba2);
    add_colour_attr<&StorageList::selection>(c, wsym.frgba2);
    list_class_setup<StorageList>(c);
    class_addmethod(c, "columnclue", storage_columnclue, ArgKind::Cant);
    class_addmethod(c, "getcelltext", storage_getcelltext, ArgKind::Cant);
    class_addmethod(c, "getcellvalue", storage_getcellvalue, ArgKind::Cant);
    class_addmethod(c, wsym.getcelltextstyle->s_name, storage_getcelltextstyle, ArgKind::Cant);
    class_addmethod(c, "getcellcolor", storage_getcellcolor, ArgKind::Cant);
    // This name and the next come from the same symbols add_slot_column gives its columns; the two
    // must agree for the data view's messages to arrive here.
    class_addmethod(c, wsym.preset_rowcomponent->s_name, preset_rowcomponent, ArgKind::Cant);
    class_addmethod(c, wsym.preset_setvalue->s_name, preset_setvalue, ArgKind::Cant);
    class_addmethod(c, "setvsto", storage_setvsto, ArgKind::Cant);
    class_register(ns_box(), c);
    return c;
}

}  // namespace vrex
