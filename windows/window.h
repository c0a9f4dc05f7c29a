// The editor windows' classes: the two window objects and the two list boxes.
#pragma once

#include "zolt/object.h"

namespace vrex {

struct Storage;

// A client window ("vrexwin_cwin") or storage window ("vrexwin_swin").
struct Window : zolt::Object {
    Storage* storage = nullptr;
    zolt::Object* patcher = nullptr;  // the window's patcher; null once freed
    zolt::Object* view = nullptr;     // its first view; null once freed
    zolt::Object* list = nullptr;     // the list box inside the patcher
    zolt::Object* line = nullptr;     // the line along the top edge
};

// A list box ("vrexwin_client", "vrexwin_storage") shown in a window.
struct ListBox : zolt::Object {
    Storage* storage = nullptr;
    zolt::Symbol* search = nullptr;  // search filter; the empty symbol for none
};

// Main thread, from ext_main. Window classes go to "nobox", list boxes to "box".
zolt::Class* client_window_class_register();
zolt::Class* storage_window_class_register();
zolt::Class* client_list_class_register();
zolt::Class* storage_list_class_register();

}  // namespace vrex
