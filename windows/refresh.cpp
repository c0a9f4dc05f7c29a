#include "windows/refresh.h"

namespace vrex {

void windows_rebuild_lists(Storage*) {}

void windows_retitle(Storage*) {}

void windows_refresh_contents(Storage*) {}

void windows_refresh_storage(Storage*) {}

void windows_forget_row(Storage*, Item*) {}

void windows_refresh_rows(Storage*, Item*) {}

void windows_refresh_cell(Storage*, Item*, zolt::Symbol*) {}

}  // namespace vrex
