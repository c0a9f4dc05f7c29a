#include "files/close.h"

namespace vrex {

void close_protect(Storage*) {}

}  // namespace vrex
