// The patch model: patchers, boxes, scripting names, subpatchers, event
// contexts, value objects, patch files and the module loader.
// All of it is main-thread only unless a call says otherwise.
#pragma once

#include <string>
#include <vector>

#include "zolt/object.h"

namespace zolt {

struct Patcher;  // class "jpatcher"
struct Box;      // class "jbox"

// ---- traversal -------------------------------------------------------------
Box* jpatcher_get_firstobject(Patcher* p);       // first box in patcher order, or null
Box* jbox_get_nextobject(Box* b);                // next box, or null
Object* jbox_get_object(Box* b);                 // the box's object (null while it is being made)
Patcher* jbox_get_patcher(Box* b);               // patcher holding the box
Symbol* jbox_get_maxclass(Box* b);               // box class: the object's class, or "newobj" for plain objects
Symbol* jbox_get_varname(Box* b);                // scripting name, or null when it has none
// Sets the scripting name; a name taken by another box of the patcher gets the
// first free bracketed suffix ("a[1]"). The box notifies "attr_modified" for its
// "varname" attribute. ERR_GENERIC when the name can't be set.
Err jbox_set_varname(Box* b, Symbol* name);
Patcher* jpatcher_get_parentpatcher(Patcher* p); // null for a top-level patcher
Box* jpatcher_get_box(Patcher* p);               // the box holding p in its parent, or null
Symbol* jpatcher_get_name(Patcher* p);           // the patcher's title, or null when it has none
Err jpatcher_set_dirty(Patcher* p, bool dirty);
bool jpatcher_get_dirty(Patcher* p);
// Subpatchers of an object: `*index` counts from 0; null when there are no more.
Patcher* object_subpatcher(Object* x, long* index);
// The box holding object `x`, or null.
Box* object_get_box(Object* x);

// Resolves a scripting-name path "a::b::c" from patcher `p` through nested patchers.
Box* jpatcher_resolvebox(Patcher* p, Symbol* path);
// As jpatcher_resolvebox; when the last level names no box but an attribute of
// the previous level's object, answers that box with `*attr` the attribute
// name (else null); `*holder` (if given) is the patcher holding the box.
Box* jpatcher_resolvebox_ex(Patcher* p, Symbol* path, Symbol** attr, Patcher** holder);
Object* jpatcher_resolveobj(Patcher* p, Symbol* path);

// ---- event contexts (per thread) -------------------------------------------
struct EventContext;
inline constexpr long EVENTCONTEXT_LOADING = 8;  // a patch file is being loaded
inline constexpr long EVENTCONTEXT_STORAGE = 15; // a storage object is setting values
EventContext* eventcontext_get();                // innermost context of this thread, or null
long eventcontext_getkind(EventContext* c);
EventContext* eventcontext_getnext(EventContext* c);
EventContext* eventcontext_begin(long kind);     // any thread; pushes a context
// Pops `c`; ERR_GENERIC (and nothing popped) when it is not the innermost one.
Err eventcontext_end_checked(EventContext* c);

// ---- the value interface ---------------------------------------------------
// Any thread. Ask an object for its value, or set it, through its private
// "getvalueof" / "setvalueof" methods (signatures below).
Err object_getvalueof(Object* x, std::vector<Atom>& out);
Err object_setvalueof(Object* x, Atoms value);
// Signatures a class registers as ArgKind::Cant:
//   Err getvalueof(T*, std::vector<Atom>* out)
//   Err setvalueof(T*, Atoms value)

// A named table's values (from a "table" box); ERR_GENERIC when there is none.
Err table_get(Symbol* name, std::vector<int64_t>* values);

}  // namespace zolt

namespace zolt::host {

// ---- building patches ------------------------------------------------------
// A new top-level patcher; the caller frees it with patcher_free.
Patcher* patcher_new(Symbol* title);
// Creates a box of `classname` at the end of `p`, with the creation arguments
// (attribute arguments included), the saved value (set before "loadbang"),
// and a scripting name (null for none). Binds "#P", "#B" (in the object's
// extension record) and "#D" (when `saved` is given) around the creation.
// Null and a console error when the class is unknown or its creation fails.
Box* patcher_newbox(Patcher* p, Symbol* classname, Atoms args, Symbol* varname = nullptr,
                    Object* saved = nullptr);
// Frees the box and its object (listeners hear "free").
void box_free(Box* b);
// Frees every box (last first) and the patcher.
void patcher_free(Patcher* p);
// Sends "loadbang" to every object of the patcher and its subpatchers, depth first.
void patcher_loadbang(Patcher* p);

// Loads a patch file (the JSON form of the zolt command). On failure answers
// null and sets `error` to "FILE: line N: WHAT".
Patcher* patcher_load(const std::string& path, std::string& error);
// Writes the patch back to its file (scripting names, args and values).
Err patcher_save(Patcher* p, const std::string& path);
std::string patcher_path(Patcher* p);  // the file it was loaded from, or empty

// The path scripts write for a box: scripting names joined by "::" from the top
// patcher; a box without a scripting name shows its class name.
std::string box_path(Box* b);
// The name console and output lines show for an object: its box path, or its class name.
std::string object_display_name(Object* x);

// ---- modules ---------------------------------------------------------------
// Folders searched for modules (CLASS.so, or any module not loaded yet).
void module_path_add(const std::string& dir);
// Loads one module file and calls its ext_main once; a module already loaded
// is not loaded again. ERR_GENERIC (with `error` set) when it can't be loaded.
Err module_load(const std::string& file, std::string& error);
// Finds and loads the module providing `classname`; true when the class now exists.
bool module_load_for(Symbol* ns, Symbol* classname);

// Registers the host's own classes (patchers, boxes, value objects); idempotent.
void init();

}  // namespace zolt::host
