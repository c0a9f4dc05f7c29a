// Patcher windows and their views, colours by name, box objects that draw
// themselves, boxes made from text, and commands.
//
// All of it is main-thread only unless a call says otherwise. Windows, views
// and the boxes in them belong to their patcher: a call answering one hands
// out no reference unless it says the caller owns it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "zolt/containers.h"
#include "zolt/patcher.h"

namespace zolt {

struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
};
struct RGBA {
    double red = 0, green = 0, blue = 0, alpha = 0;
};
bool operator==(const RGBA& a, const RGBA& b);

// ---- patcher windows -------------------------------------------------------
// A patcher made with object_new_typed(ns_nobox(), "jpatcher", [dictionary])
// is a top-level patcher that can be shown as a window. The dictionary (the
// only argument) sets its attributes: "title", "defrect" (x y width height:
// where its window opens), "bgcolor" and "locked_bgcolor" (4 floats),
// "presentation", "noedit", "toolbarid", and the window flags named by
// sym_nosave() (a long: the window's patcher is never saved or asked about),
// sym_toolbar() and sym_statusbar() (chars: the window shows that bar).
// The caller owns the patcher; freeing it closes its window.
//
// Messages of such a patcher: "window" FLAG ("nomenu": the window has no menu
// bar; "exec": the flags given so far take effect), and sym_front(): show it
// as a window, making its view when it has none, and bring it to the front.
// A box whose object has the private "newpatcherview" (`void (T*, PatcherView*)`)
// hears it when a view of its patcher opens (or, for a box made later, once
// its object is ready, jbox_ready); "freepatcherview" (same signature) before
// the view goes.

// A patcher's view: the window showing it (class "jpatcherview"). It has the
// attribute "rect" (4 floats: x y width height; setting it notifies
// "attr_modified"), the object attribute sym_owner() (the object the window
// belongs to, none at first), and answers sym_front() and the private
// "getsaverect" (`Err (PatcherView*, Rect*)`: the rectangle to remember).
struct PatcherView : Object {};

Symbol* sym_front();
Symbol* sym_owner();
Symbol* sym_nosave();
Symbol* sym_toolbar();
Symbol* sym_statusbar();
Symbol* sym_rect();

PatcherView* jpatcher_get_firstview(Patcher* p);  // null while it shows no window
Patcher* patcherview_get_patcher(PatcherView* v);
Err patcherview_get_rect(PatcherView* v, Rect* r);
// Moves and resizes the window; its listeners hear "attr_modified" with "rect".
Err patcherview_set_rect(PatcherView* v, const Rect* r);

// ---- colours ---------------------------------------------------------------
// The host's colour scheme: named colours. Unknown names answer ERR_GENERIC.
Err jcolor_getcolor(Symbol* name, RGBA* out);
// Sets attribute `attr` of `x` (4 floats) to the colour and keeps it following
// the colour when the scheme changes, until `x` is freed or the attribute is
// linked to another colour.
Err jcolor_linkcolor(Object* x, Symbol* colour, Symbol* attr);
namespace detail {
Err attr_setrgba(Object* x, Attr* a, Atoms args);
}
// The setter of a colour attribute (4 "float64"): each component within 0 to
// 1, missing ones left as they are.
template <class T>
Err jgraphics_attr_setrgba(T* x, Attr* a, Atoms args) {
    return detail::attr_setrgba(x, a, args);
}

// ---- box objects that draw themselves --------------------------------------
// The instance struct of a class set up with jbox_initclass starts with this
// header instead of Object.
struct JBox : Object {
    Object* b_firstin = nullptr;  // the object the box's first inlet leads to
    Symbol* b_fontname = nullptr;
    double b_fontsize = 0;
    long b_flags = 0;      // as jbox_new was given them
    Box* b_box = nullptr;  // host: the box it draws in, null outside one
    bool b_ready = false;  // host: jbox_ready has run
};
// Before registering: makes a class whose instances start with JBox a box
// class of its own (CLASS_FLAG_BOXCLASS) and adds "patching_rect" (4 floats,
// the box's rectangle), "fontname" and "fontsize". `flags` chooses drawing
// options this host has none of.
Err jbox_initclass(Class* c, long flags);
// In the creation routine: binds the object to the box being made and gives
// that box the dictionary argument's "patching_rect", else the class's
// "default" of it. Outside a box's creation the object draws in no box.
Err jbox_new(JBox* x, long flags, Atoms args);
// The object is ready to be drawn: views of its patcher hear of it.
void jbox_ready(JBox* x);
// In the free routine: the object stops drawing.
void jbox_free(JBox* x);
// A box's rectangle in a view of its patcher, and its rectangle in the patch
// (this host shows every view as the patch: they are one rectangle).
Err jbox_set_rect_for_view(Box* b, PatcherView* v, const Rect* r);
Err jbox_get_rect_for_view(Box* b, PatcherView* v, Rect* r);
Err jbox_set_patching_rect(Box* b, const Rect* r);

// ---- boxes from text, dictionary arguments ---------------------------------
// Formats the text, whose "@zoltclass NAME" names the class, and makes a box
// of it at the end of `p`; the other "@name value ..." groups become the
// object's dictionary argument. Null when the text names no class or the
// object can't be made.
Box* newobject_sprintf(Patcher* p, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Any thread. The "@name value ..." groups of `args` as a dictionary the
// caller owns (empty when there are none); null when memory runs out.
Dictionary* attr_args_dictionary(Atoms args);
// Any thread. The first dictionary among the arguments, or null; the caller
// of the creation routine keeps owning it.
Dictionary* object_dictionaryarg(Atoms args);
// Sets each attribute of `x` that a key of `d` names to that key's atoms.
void attr_dictionary_process(Object* x, Dictionary* d);
// Any thread, as the message allows. Sends `s` with the atoms of `text`.
Err object_method_parse(Object* x, Symbol* s, const char* text);

// ---- commands --------------------------------------------------------------
// A command of a class (a menu or bar item of its windows): `run` carries it
// out, `enabler` says whether it is on offer. Both take the instance.
using CommandMethod = int64_t (*)(Object* x);
// Before registering.
Err class_addcommand(Class* c, Symbol* command, CommandMethod run, CommandMethod enabler);
// Any thread. Whether `x`'s class has the command and its enabler answers non-zero.
int64_t object_commandenabled(Object* x, Symbol* command);

}  // namespace zolt

namespace zolt::host {

// The patcher of the front window, or null when no window is open.
Patcher* window_front();
// Closes the window as its close button does: the patcher is freed.
Err window_close(Patcher* p);
// Types `text` into the search bar of the window that `controller` runs (the
// object that answers the window's "updatecommand" and "performsearch"):
// ERR_GENERIC when it offers no search bar ("sidebarsearchbarenabler").
Err window_search(Object* controller, std::string_view text);
// Changes a colour of the scheme; attributes linked to it follow.
Err color_set(Symbol* name, const RGBA& value);

}  // namespace zolt::host
