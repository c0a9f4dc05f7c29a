// Client records ("vrexitem") and quick-lookup records ("vrexlookup").
#pragma once

#include "zolt/object.h"

namespace vrex {

struct Storage;

// A client record: one client, or one patcher level above clients.
struct Item : zolt::Object {
    Storage* owner = nullptr;
    zolt::Symbol* short_name = nullptr;
};

// The record that the lookup table keeps for one registered client.
struct Lookup : zolt::Object {
    Item* item = nullptr;
};

// Main thread, from ext_main: create and register the two classes ("nobox").
zolt::Class* item_class_register();
zolt::Class* lookup_class_register();

// Main thread. Frees the client hierarchy with every record in it.
void items_free(Storage* x);

}  // namespace vrex
