// Slot entries ("vrexslot"): one client's value in one slot.
#pragma once

#include <cstdint>

#include "zolt/object.h"

namespace vrex {

struct Slot : zolt::Object {
    int32_t number = 0;
};

// Main thread, from ext_main: create and register the class ("nobox").
zolt::Class* slot_class_register();

}  // namespace vrex
