// What the storage object asks of its open windows; each does nothing while
// its window is closed. Any thread: asked for on another thread than the
// main one, the work is carried to the main thread (windows_requests_init),
// where every window change happens.
#pragma once

#include <cstdint>

#include "zolt/atom.h"

namespace vrex {

struct Storage;
struct Item;

// Main thread, at creation and free: the task that carries requests of other
// threads to the main thread.
void windows_requests_init(Storage* x);
void windows_requests_free(Storage* x);

// Rebuild both windows' rows (the hierarchy's display changed: `flat`, `autovrex_vis`).
void windows_rebuild_lists(Storage* x);

// Give both windows the title made from the object's name.
void windows_retitle(Storage* x);

// Redraw every row of both windows.
void windows_refresh_contents(Storage* x);

// Redraw the storage window.
void windows_refresh_storage(Storage* x);

// Drop the rows of client record `r` from both windows ("delete1row").
void windows_forget_row(Storage* x, Item* r);

// Redraw the rows of client record `r` in the client window, then the storage window.
void windows_refresh_rows(Storage* x, Item* r);

// Redraw one cell of record `r`'s row in the client window ("data", "priority", ...).
void windows_refresh_cell(Storage* x, Item* r, zolt::Symbol* column);

// The storage window's slot columns: a slot came to exist ("addslot"), the
// current slot changed ("setslot" a b position), a slot's name or lock changed
// ("slotname" slot name locked).
void windows_storage_addslot(Storage* x, int64_t slot);
void windows_storage_setslot(Storage* x, int64_t a, int64_t b, double position);
void windows_storage_slotname(Storage* x, int64_t slot, zolt::Symbol* name, bool locked);
// A slot was deleted ("removeslot"; -1 drops every slot column), or the slot
// columns follow the used slots again after slots moved or went.
void windows_storage_removeslot(Storage* x, int64_t slot);
void windows_storage_rebuild_slots(Storage* x);

}  // namespace vrex
