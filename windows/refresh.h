// What the storage object asks of its open windows; each does nothing while
// its window is closed.
#pragma once

namespace vrex {

struct Storage;

// Rebuild both windows' rows (the hierarchy's display changed: `flat`, `autovrex_vis`).
void windows_rebuild_lists(Storage* x);

// Give both windows the title made from the object's name.
void windows_retitle(Storage* x);

// Redraw every row of both windows.
void windows_refresh_contents(Storage* x);

}  // namespace vrex
