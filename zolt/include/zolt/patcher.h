// The patch model: patchers, boxes, scripting names, subpatchers, event
// contexts, value objects, patch files and the module loader.
// All of it is main-thread only unless a call says otherwise. Patchers,
// boxes and the objects in them belong to the patch: a call answering one
// hands out no reference (the patch frees them with their box or patcher),
// unless it says the caller owns what it answers.
#pragma once

#include <string>
#include <vector>

#include "zolt/object.h"

namespace zolt {

// Patchers and boxes are host objects (so they convert to Object* for
// attaching, notifying and attributes); what they hold lives in the host.
// A patcher has the symbol attribute "title" (jpatcher_get_name); a box has
// "varname" (its scripting name) and "patching_rect" (4 floats).
struct Patcher : Object {};  // class "jpatcher"
struct Box : Object {};      // class "jbox"

// ---- traversal -------------------------------------------------------------
Box* jpatcher_get_firstobject(Patcher* p);  // first box in patcher order, or null
Box* jbox_get_nextobject(Box* b);           // next box, or null
// A patcher's boxes of one class (the class each was made with) in patcher
// order, without walking the others: the first, or null; the next after `b`
// of its class, or null. Main thread.
Box* jpatcher_get_firstobject_of_class(Patcher* p, Symbol* classname);
Box* jbox_get_nextobject_of_class(Box* b);
// Any thread: the box's object (null while it is being made, and once the
// main thread freed it: the box may outlive it while someone holds the box).
Object* jbox_get_object(Box* b);
Patcher* jbox_get_patcher(Box* b);          // patcher holding the box
Symbol* jbox_get_maxclass(Box* b);  // box class: the object's class, or "newobj" for plain objects
// Class flag (class_setflags): the class is a box class of its own, so
// jbox_get_maxclass answers its name; every other class is a plain object
// ("newobj"). The host's number, flonum, toggle, message and bpatcher carry it.
inline constexpr long CLASS_FLAG_BOXCLASS = 0x1000;
Symbol* jbox_get_varname(Box* b);  // scripting name, or null when it has none
// Sets the scripting name; a name taken by another box of the patcher gets the
// first free bracketed suffix ("a[1]"). The box notifies "attr_modified" for its
// "varname" attribute. Any non-empty symbol without "::" is a valid name,
// blanks included (the atom text form quotes them); ERR_GENERIC for an empty
// name or one holding "::" (paths could not resolve it), and nothing changes.
// Null clears the name; asking for the name the box already has (or was
// handed for it) changes and notifies nothing. The box's "varname" attribute
// follows the same rules. A name check costs the same in a patcher of any size.
Err jbox_set_varname(Box* b, Symbol* name);
// Null for a top-level patcher. A poly~ voice's parent is the patcher holding
// the poly~ object; the voice has no box: its patcher answers the private
// "getassoc" (`Object* (Patcher*)`) with the poly~ object, which answers the
// private "getindex" (`int64_t (T*, Patcher*)`) with the voice's index from 1.
Patcher* jpatcher_get_parentpatcher(Patcher* p);
Box* jpatcher_get_box(Patcher* p);      // the box holding p in its parent, or null
Symbol* jpatcher_get_name(Patcher* p);  // the patcher's title, or null when it has none
// Marking an inline subpatcher changed marks the patchers holding it too, up to
// the one that has a file of its own. Any thread: off the main thread the
// mark is queued for the main thread (the patch is its state).
Err jpatcher_set_dirty(Patcher* p, bool dirty);
bool jpatcher_get_dirty(Patcher* p);
// Subpatchers of an object: `*index` counts from 0; null when there are no more.
// Answers subpatcher `*index` and moves `*index` past it, so
// `long i = 0; while ((p = object_subpatcher(x, &i))) ...` visits them all.
// Objects provide them through a private method "subpatcher",
// `Patcher* (T*, int64_t index)`, null past the end.
Patcher* object_subpatcher(Object* x, long* index);
// Any thread. The box holding object `x` (its extension record's "#B"), or null.
Box* object_get_box(Object* x);

// A patcher notifies its listeners (object_attach_byptr on the patcher) with
// "box_added" and "box_removed" (data: the box) when boxes come and go, and
// with "box_renamed" (data: the box) when a box's scripting name changes.
Symbol* sym_box_added();
Symbol* sym_box_removed();
Symbol* sym_box_renamed();

// Resolves a scripting-name path "a::b::c" from patcher `p` through nested
// patchers: each level but the last names a box whose object's first
// subpatcher (index 0; a poly~'s first voice) holds the next level. A level
// "NAME.N" that names no box stands for voice N (from 1) of the box NAME, as
// the binding layer names poly~ voices: "synth.2::k" is k in the second
// voice. A leading "::" changes nothing ("::a::b" is "a::b"). Null when a
// level is missing (a path ending in an attribute included). Each level costs the same however many boxes its patcher holds.
Box* jpatcher_resolvebox(Patcher* p, Symbol* path);
// As jpatcher_resolvebox; when the last level names no box but an attribute of
// the previous level's object, answers that box with `*attr` the attribute
// name (else null); `*holder` (if given) is the patcher holding the box.
Box* jpatcher_resolvebox_ex(Patcher* p, Symbol* path, Symbol** attr, Patcher** holder);
Object* jpatcher_resolveobj(Patcher* p, Symbol* path);

// ---- event contexts (per thread) -------------------------------------------
struct EventContext;
inline constexpr long EVENTCONTEXT_LOADING = 8;   // a patch file is being loaded
inline constexpr long EVENTCONTEXT_STORAGE = 15;  // a storage object is setting values
EventContext* eventcontext_get();                 // innermost context of this thread, or null
long eventcontext_getkind(EventContext* c);
EventContext* eventcontext_getnext(EventContext* c);
// Any thread; pushes a context (null: no memory). `source` is the object the
// context attributes what happens inside it to (a storage object setting
// values), or null; it is not retained.
EventContext* eventcontext_begin(long kind, Object* source = nullptr);
Object* eventcontext_getobject(EventContext* c);  // its source, or null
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
// ERR_GENERIC (and nothing posted) for an object without them. The objects
// in a value got from the host's value objects are the caller's, to free
// with object_free; a value object keeps its own copies of what it is set to.
//
// The host's value objects (box classes, one outlet each) print every change
// of value on their outlet and then notify their listeners, and their box's,
// with the common "modified"; "set" changes without output (but notifies):
//   number  a long: "int", "float" (truncated), "set", "bang" (outputs it)
//   flonum  a float: "float", "int", "set", "bang"
//   toggle  0 or 1 (any non-zero number is 1): "int", "float", "set", "bang" (flips it)
//   message any list: "list", numbers and any other message set it ("hello 1"
//           keeps its selector), "set" sets it, "bang" outputs it; it goes out
//           with its first symbol as selector, or as "int", "float" or "list";
//           an object atom in it is a copy of a dictionary, atom array or
//           string (a reference to any other object), and getvalueof answers
//           copies (references) of the caller's own
//   dict [NAME]   one dictionary, registered as NAME (or a fresh name), which
//           boxes of one name share: "dictionary NAME" copies that registered
//           dictionary in, "clear", "bang"; it goes out as "dictionary NAME".
//           Its value is one object atom: getvalueof answers a copy the
//           caller owns, setvalueof copies the dictionary given.
//   table [NAME]  longs, found by name with table_get: "list", "set", "bang";
//           it goes out as a list.

// Any thread. A named table's values (from a "table" box; the first made of
// that name) copied into `*values`; ERR_GENERIC when there is none.
Err table_get(Symbol* name, std::vector<int64_t>* values);

}  // namespace zolt

namespace zolt::host {

// ---- building patches ------------------------------------------------------
// A new top-level patcher; the caller frees it with patcher_free.
Patcher* patcher_new(Symbol* title);
// Creates a box of `classname` at the end of `p`, with the creation arguments
// (attribute arguments included), the saved value (set before "loadbang"),
// and a scripting name (null for none). Binds "#P", "#B" (in the object's
// extension record) and "#D" (when `saved` is given) around the creation,
// and restores "#X", which the object may bind while it is made.
// Null and a console error when the class is unknown or its creation fails,
// or the scripting name is one jbox_set_varname refuses.
// The box is in `p` (its object null) while the object is made; then it gets
// its scripting name (a taken one with a bracketed suffix), `p` notifies
// "box_added", and `value` is applied with object_setvalueof quietly: the
// host's value objects neither output nor notify it. `saved` stays the
// caller's. Subpatcher classes: "patcher" holds an inline patcher (untitled
// unless a patch file gives its "title"); "bpatcher FILE" loads FILE, found
// beside the patch file holding the box, as a patcher titled by the file's
// name; "poly~ FILE N" loads it N times (default 1) as voices, each titled by
// the file's name. They answer the private "subpatcher"; their patchers go
// with them.
Box* patcher_newbox(Patcher* p, Symbol* classname, Atoms args, Symbol* varname = nullptr,
                    Object* saved = nullptr, Atoms value = {});
// Whether the patch file being loaded now belongs to a box made at run time
// (a bpatcher or poly~ made outside any load): what it holds is made after
// the patches around it have started, so nothing scans it for them.
bool loading_at_run_time();
// Frees the box and its object: the object hears the private "freebang"
// (`void (T*)`) first, when it has it; then the object's listeners and the box's hear
// "free" (the box's from the box), then the patcher notifies "box_removed",
// then the box goes; its listeners hear "free" once, so when the object was
// not freed with it (someone still holds it) they hear it from the box now. An object that someone
// still holds (object_retain) outlives the box without it: object_get_box
// answers null, and its subpatchers have neither box nor parent any more.
void box_free(Box* b);
// Frees the patcher: first every object of it and of its subpatchers (depth
// first, in box order) hears "freebang" while the whole patch is still there,
// then every box goes (last first, without a second "freebang"), then the
// patcher.
void patcher_free(Patcher* p);
// Closes the patcher as a user does: every object of it and of its
// subpatchers (depth first) that has the private "forbidclose"
// (`int64_t (T*)`) is asked in turn; the first that answers non-zero keeps
// it open, and then every object that has "close_canceled" (`void (T*)`)
// hears it and the patcher stays (false). Otherwise the patcher is freed
// (true).
bool patcher_close(Patcher* p);
// Sends "loadbang" to every object of the patcher and its subpatchers, depth
// first: a box's object, then its subpatchers, then the next box.
void patcher_loadbang(Patcher* p);

// Loads a patch file (the JSON form of the zolt command). On failure answers
// null and sets `error` to "FILE: line N: WHAT" (FILE as given; line 1 for a
// file that can't be read; a failure inside a bpatcher's or poly~'s file
// names that file). The boxes are made in file order inside a loading event
// context; "loadbang" is the caller's to send. The title is the file's
// "title", else the file name. The caller frees the patcher with patcher_free.
// Besides the command's fields a box may hold "saved" (an object: the box's
// saved dictionary, bound to "#D" while its object is made; objects become
// dictionaries, arrays atom lists) and "rect" (4 numbers: "patching_rect").
Patcher* patcher_load(const std::string& path, std::string& error);
// Writes the patch to `path` in the same form (scripting names, args, the
// values of the value objects, inline subpatchers, rectangles, and as "saved"
// what an object's private "appendtodictionary" (`Err (T*, Dictionary*)`)
// puts in a dictionary), replacing the file atomically. The patcher's file
// becomes `path` and it is no longer dirty. ERR_GENERIC when it can't be written.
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
// Loads one module file and calls its `extern "C" void ext_main(void*)` once
// (with null); a module already loaded (the same real path, so through any
// link) is not loaded again. Modules stay loaded. ERR_GENERIC (with `error`
// set) when it can't be loaded.
Err module_load(const std::string& file, std::string& error);
// Finds and loads the module providing `classname`: DIR/CLASSNAME.so in each
// folder, then any module not tried yet; true when the class now exists.
// Modules that fail to load are posted to the console and not tried again.
bool module_load_for(Symbol* ns, Symbol* classname);

// Registers the host's own classes (patchers, boxes, value objects,
// subpatcher objects); idempotent and thread-safe. patcher_new and
// patcher_load call it.
void init();

}  // namespace zolt::host
