#include "clients/changes.h"

namespace vrex {

void client_changed(Storage*, zolt::Symbol*, zolt::Object*, void*) {}

void autovrex_member_new(Storage*, zolt::Object*, zolt::Symbol*) {}

void autovrex_member_free(Storage*, zolt::Object*, zolt::Symbol*) {}

void client_gone(Storage*, zolt::Object*, void*) {}

}  // namespace vrex
