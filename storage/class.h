// The storage object's class.
#pragma once

#include "zolt/object.h"

namespace vrex {

// Main thread, from ext_main: creates, equips and registers "vrexstorage".
zolt::Class* storage_class_register();

}  // namespace vrex
