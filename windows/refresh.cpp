#include "windows/refresh.h"

namespace vrex {

void windows_rebuild_lists(Storage*) {}

void windows_retitle(Storage*) {}

void windows_refresh_contents(Storage*) {}

}  // namespace vrex
