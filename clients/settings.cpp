#include "clients/settings.h"

namespace vrex {

void aliases_resolve(Storage*) {}

}  // namespace vrex
