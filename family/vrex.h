// The `vrex` object: one named value of the patch that storage objects keep.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "family/naming.h"
#include "zolt/patcher.h"

namespace vrex {

struct Vrex : zolt::Object {
    zolt::Patcher* patcher = nullptr;
    FamilyName naming;
    std::mutex value_lock;          // values may be set and read on any thread
    // Longs, floats and symbols, or one dictionary, atom array or string
    // object of its own (registered under a fresh name); under value_lock.
    std::vector<zolt::Atom> value;
    zolt::Outlet* outlet = nullptr;
    int64_t default_active = 1;
    int64_t default_priority = 0;
    std::vector<zolt::Atom> default_interp;  // mode symbol, then a table name or a number
    std::vector<zolt::Atom> initial;         // the value it starts with
    uint8_t pullvalue = 0;                   // ask storage objects to read it before storing
};

// Main thread, from ext_main.
zolt::Class* vrex_class_register();

}  // namespace vrex
