// The storage object's attributes.
#pragma once

#include "zolt/object.h"

namespace vrex {

// Main thread, from ext_main: adds the twenty attributes to the class.
void storage_attributes_register(zolt::Class* c);

}  // namespace vrex
