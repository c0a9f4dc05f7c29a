// The "vrex_obex" record: a family object's identity (patcher, box, name) and
// the deferred task that gives the object's name to its box once the box exists.
#pragma once

#include <cstdint>

#include "zolt/patcher.h"
#include "zolt/sched.h"

namespace vrex {

struct Obex : zolt::Object {
    zolt::Object* owner = nullptr;
    zolt::Symbol* name = nullptr;
    zolt::Patcher* patcher = nullptr;
    zolt::Box* box = nullptr;
    zolt::Qelem* naming_task = nullptr;
    zolt::Symbol* pending_name = nullptr;
    uint8_t retries = 0;
};

// Further runs of the naming task, after the first, that may look for the box.
inline constexpr uint8_t kObexRetries = 10;

// Main thread. Creation and free routines of the "vrex_obex" class.
zolt::Object* obex_new(zolt::Object* owner, zolt::Patcher* p, zolt::Box* b, zolt::Symbol* name);
void obex_free(Obex* r);

// Main thread. The layer's entry for family objects: gives `owner` its record
// (kept in the owner's extension record, which frees it) or reuses the one it
// has, sets the record's pending name to `name` (when given) and schedules the
// naming task, which sets the owner's "name" attribute once its box is known.
// Answers the record, or null when it can't be made.
Obex* obex_attach(zolt::Object* owner, zolt::Symbol* name);

// The owner's record, or null.
Obex* obex_of(zolt::Object* owner);

}  // namespace vrex
