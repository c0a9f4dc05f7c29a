#include "recall/value.h"

namespace vrex {

void pending_value_apply(Storage*) {}

void registered_values_free(Storage*) {}

}  // namespace vrex
