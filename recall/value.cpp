#include "recall/value.h"

#include <mutex>

#include "recall/typed.h"
#include "storage/storage.h"
#include "zolt/containers.h"

namespace vrex {

using namespace zolt;

void pending_value_apply(Storage*) {}

void registered_values_free(Storage* x) {
    if (!x->registered_values) return;
    std::lock_guard<std::mutex> lk(x->typed_registry.lock);
    for (Symbol* name : hashtab_getkeys(x->registered_values)) {
        Object* kind = nullptr;
        hashtab_lookup(x->registered_values, name, &kind);
        typed_value_release(name, reinterpret_cast<Symbol*>(kind));
    }
    object_free(x->registered_values);
    x->registered_values = nullptr;
}

}  // namespace vrex
