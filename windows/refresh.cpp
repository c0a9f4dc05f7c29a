#include "windows/refresh.h"

namespace vrex {

void windows_rebuild_lists(Storage*) {}

void windows_retitle(Storage*) {}

void windows_refresh_contents(Storage*) {}

void windows_refresh_storage(Storage*) {}

void windows_forget_row(Storage*, Item*) {}

void windows_refresh_rows(Storage*, Item*) {}

void windows_refresh_cell(Storage*, Item*, zolt::Symbol*) {}

void windows_storage_addslot(Storage*, int64_t) {}

void windows_storage_setslot(Storage*, int64_t, int64_t, double) {}

void windows_storage_slotname(Storage*, int64_t, zolt::Symbol*, bool) {}

void windows_storage_removeslot(Storage*, int64_t) {}

void windows_storage_rebuild_slots(Storage*) {}

}  // namespace vrex
