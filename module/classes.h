// The classes the storage module registers, written only by ext_main.
#pragma once

#include "zolt/object.h"

namespace vrex {

struct ModuleClasses {
    zolt::Class* client_window;   // "vrexwin_cwin"
    zolt::Class* storage_window;  // "vrexwin_swin"
    zolt::Class* client_list;     // "vrexwin_client"
    zolt::Class* storage_list;    // "vrexwin_storage"
    zolt::Class* item;            // "vrexitem"
    zolt::Class* lookup;          // "vrexlookup"
    zolt::Class* slot;            // "vrexslot"
    zolt::Class* storage;         // "vrexstorage"
};

extern ModuleClasses classes;

}  // namespace vrex
