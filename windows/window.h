// The editor windows: the client window ("vrexwin_cwin") and the storage
// window ("vrexwin_swin"), each a patcher window holding one list box, and
// the storage object's messages that open, close and find them. Main thread.
#pragma once

#include "zolt/windows.h"

namespace vrex {

struct Storage;
struct ListBox;

struct Window : zolt::Object {
    Storage* storage = nullptr;
    zolt::Patcher* patcher = nullptr;   // the window's patcher; null once freed
    zolt::PatcherView* view = nullptr;  // its first view; null once freed
    zolt::Box* list = nullptr;          // the list box inside the patcher, or null
    zolt::Box* line = nullptr;          // the line along the top edge, or null
};

// The window's list, or null when it has none.
ListBox* window_list(Window* w);
// Formats the window's title again from the storage object's name.
void window_retitle(Window* w);

// Main thread, from ext_main. Window classes go to "nobox", list boxes to "box".
zolt::Class* client_window_class_register();
zolt::Class* storage_window_class_register();
zolt::Class* client_list_class_register();
zolt::Class* storage_list_class_register();

// Messages of the storage object. "clientwindow" (also "dblclick") and
// "storagewindow" open the window, or bring the open one to the front;
// "client_close" and "storage_close" free it; the private
// "clientwindow_get" and "storagewindow_get" answer it, or null.
void storage_clientwindow(Storage* x, zolt::Symbol* s, zolt::Atoms args);
void storage_dblclick(Storage* x);
void storage_storagewindow(Storage* x, zolt::Symbol* s, zolt::Atoms args);
void storage_client_close(Storage* x);
void storage_storage_close(Storage* x);
zolt::Object* storage_clientwindow_get(Storage* x);
zolt::Object* storage_storagewindow_get(Storage* x);

}  // namespace vrex
