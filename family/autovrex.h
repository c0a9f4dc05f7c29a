// The `autovrex` object: binds the named value objects of its patcher, so that
// storage objects keep each of them as a client.
#pragma once

#include <cstdint>

#include "family/naming.h"
#include "zolt/containers.h"
#include "zolt/patcher.h"

namespace vrex {

struct Autovrex : zolt::Object {
    zolt::Patcher* patcher = nullptr;
    FamilyName naming;
    zolt::Hashtab* members = nullptr;  // member name -> its box (not owned)
};

// Main thread, from ext_main.
zolt::Class* autovrex_class_register();

}  // namespace vrex
