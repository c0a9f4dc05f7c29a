// What the two list boxes share: their instance, creation and free, the
// fixed "active" and "name" columns, the rows they show, and the methods the
// host asks both of. Main thread, as everything the host asks a list.
#pragma once

#include <cstdint>
#include <string>

#include "zolt/dataview.h"

namespace vrex {

struct Storage;
struct Item;

// The instance both list classes start with.
struct ListBox : zolt::JBox {
    zolt::JDataview* dv = nullptr;   // attribute "dv"
    double rowheight = 18;           // attribute "rowheight"
    Storage* storage = nullptr;      // set by "setvsto"
    zolt::Symbol* search = nullptr;  // search filter; the empty symbol for none
};

// The client list ("vrexwin_client").
struct ClientList : ListBox {};

// The storage list ("vrexwin_storage").
struct StorageList : ListBox {
    double highlight[4] = {0, 0, 0, 1};    // "frgba3"
    double background[4] = {1, 1, 1, 1};   // "brgba"
    double background2[4] = {1, 1, 1, 1};  // "brgba2"
    double selection[4] = {0, 0, 0, 1};    // "frgba2"
    double position = 0;                   // of the highlight while interpolating; 0.0: none
    int32_t slot_a = -1;                   // the highlighted column's slot; -1: none
    int32_t slot_b = -1;                   // the second column while interpolating
};

inline Item* row_item(void* row) {
    return static_cast<Item*>(row);
}
// A patcher node or an autovrex group node.
bool is_node_row(const Item* r);

// The creation both lists share, after the dictionary argument was checked:
// the box, its attributes, the data view with the fixed columns and the
// shared colours. Answers false when the data view can't be made.
bool list_init(ListBox* l, zolt::Atoms args);
// The free both share: stops listening to the storage object, frees the data view.
void list_free(ListBox* l);
// Adds the attributes, fixed messages and class settings both share.
template <class L>
void list_class_setup(zolt::Class* c);

// The Name cell: the displayed name (the full name when `flat`), and the
// alias in parentheses when the client has one.
std::string list_name_text(const ListBox* l, const Item* r);
int64_t list_indent_level(ListBox* l, zolt::Symbol* column, void* row);
// The rows again: kept scroll values, the row collection of the storage
// object's clients with its `flat`, `autovrex_vis` and the search filter,
// the columns sortable exactly when `flat`.
void list_rebuild(ListBox* l);
// Every column sortable exactly when the storage object's `flat` is on.
void list_set_sortable(ListBox* l);
// "active_setvalue" (the Active cell of both lists): the storage object
// hears "active" with the client's full name and the value; the patch is
// marked changed.
void list_active_setvalue(ListBox* l, zolt::Symbol* column, void* row, zolt::Atoms value);
void list_active_rowcomponent(ListBox* l, zolt::Symbol* column, void* row, int64_t* kind,
                              int64_t* options);
// Writes a text no longer than `size` - 1 bytes (and its NUL), as the host lends it.
void put_text(char* text, int64_t size, const std::string& s);

}  // namespace vrex
