// Shared by the patch model and the windows inside libzolt only: what a
// patcher needs to be shown as a window, and the host's window classes.
#pragma once

#include "zolt/dataview.h"

namespace zolt::detail {

// The jpatcher class's creation routine: a top-level patcher whose window
// attributes come from the dictionary argument.
Object* patcher_window_new(Symbol* s, Atoms args);
// Adds the window attributes and messages to the jpatcher class.
void patcher_window_members(Class* c);
// In a patcher's free routine, before its boxes go: closes its views and
// drops what it kept as a window.
void patcher_window_free(Patcher* p);

// Whether `x`'s class was set up with jbox_initclass (its instances start with JBox).
bool is_jbox(Object* x);
// Registers the views of patchers (register_window_classes).
void register_window_views();
// Posts the line that tells a window came to the front.
void announce_front(Patcher* p);
// Registers the views, data views, columns, colour links and the line box (host::init).
void register_window_classes();

// A view's data views follow the view: these keep both sides in step.
void view_add_dataview(PatcherView* v, JDataview* dv);
void view_remove_dataview(PatcherView* v, JDataview* dv);
// The data view forgets the view, which is going.
void dataview_view_gone(JDataview* dv);

}  // namespace zolt::detail
