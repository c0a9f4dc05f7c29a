// Hash tables, linked lists, dictionaries, atom arrays, string objects,
// binbufs and the registries of named dictionaries, arrays and strings.
// Every container is a host object (free it with object_free) and is safe to
// use from several threads at once: every call here is any-thread and locks
// the container for its duration. Callbacks (funall, findfirst, sort) run
// without the lock, so they may call into the same container. Objects a
// container frees are freed after its lock is released, so their free
// routines may use the container too. Within one call an object held twice
// is freed once.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "zolt/object.h"

namespace zolt {

// The containers are host objects; what they hold lives behind these headers,
// in the host. A container pointer converts to Object* implicitly; the
// as_TYPE calls answer `o` as that container, or null when it is not an
// instance of it. Any thread; nothing changes owner.
struct Hashtab : Object {};
struct Linklist : Object {};
struct Dictionary : Object {};
struct AtomArray : Object {};
struct String : Object {};
struct Binbuf : Object {};
Hashtab* as_hashtab(Object* o);
Linklist* as_linklist(Object* o);
Dictionary* as_dictionary(Object* o);
AtomArray* as_atomarray(Object* o);
String* as_string(Object* o);
Binbuf* as_binbuf(Object* o);

// Entry flags of hash tables and linked lists.
inline constexpr long OBJ_FLAG_REF = 1;   // stored by reference: never freed by the container
inline constexpr long OBJ_FLAG_DATA = 2;  // plain data (may be null): never freed

// ---- hash table: keys are symbols or object pointers; insertion order kept ----
// The caller owns the new table; null when memory runs out.
Hashtab* hashtab_new(long slotcount);  // slotcount is a size hint; 0 for the default
// Stores `value` (the table frees it on delete/clear/free unless flagged).
// Storing under an existing key replaces (and frees) the old value, keeping the
// key's place in the order; storing the same value again frees nothing.
// `flags` belong to the entry: OBJ_FLAG_REF or OBJ_FLAG_DATA (a null value is
// valid then) mean the table never frees it.
Err hashtab_store(Hashtab* h, Symbol* key, Object* value);
Err hashtab_store(Hashtab* h, Object* key, Object* value);
Err hashtab_storeflags(Hashtab* h, Symbol* key, Object* value, long flags);
Err hashtab_storeflags(Hashtab* h, Object* key, Object* value, long flags);
// ERR_GENERIC and `*value` null when the key is absent. The value stays owned
// by the table.
Err hashtab_lookup(Hashtab* h, Symbol* key, Object** value);
Err hashtab_lookup(Hashtab* h, Object* key, Object** value);
Err hashtab_delete(Hashtab* h, Symbol* key);  // removes and frees (unless flagged)
Err hashtab_delete(Hashtab* h, Object* key);
Err hashtab_chuckkey(Hashtab* h, Symbol* key);  // removes without freeing
Err hashtab_chuckkey(Hashtab* h, Object* key);
Err hashtab_clear(Hashtab* h);  // removes all, freeing unflagged values
long hashtab_getsize(Hashtab* h);
// Symbol keys in insertion order (object keys are left out).
std::vector<Symbol*> hashtab_getkeys(Hashtab* h);
std::vector<Object*> hashtab_getobjkeys(Hashtab* h);
// Calls fn for every entry in insertion order on a snapshot of the table,
// without its lock (values freed meanwhile by another thread are the caller's
// concern).
void hashtab_funall(Hashtab* h, const std::function<void(const void* key, Object* value)>& fn);
// With OBJ_FLAG_REF the table never frees its values (checked when a value is
// removed, so it applies to the values already stored).
void hashtab_flags(Hashtab* h, long flags);

// ---- linked list -----------------------------------------------------------
// The list frees its entries on delete/clear/free unless linklist_flags says
// OBJ_FLAG_REF. Null entries are refused.
Linklist* linklist_new();                      // the caller owns it; null when memory runs out
long linklist_append(Linklist* l, Object* o);  // index of the new entry, -1 on failure
long linklist_insertindex(Linklist* l, Object* o, long index);  // 0..size; else -1
Object* linklist_getindex(Linklist* l, long index);             // null when out of range
long linklist_getsize(Linklist* l);
long linklist_objptr2index(Linklist* l, Object* o);  // -1 when absent
// Index of the first entry for which `pred` answers true, with *found set; -1 and null when none.
// `pred` runs on a snapshot, without the list's lock.
long linklist_findfirst(Linklist* l, Object** found, const std::function<bool(Object*)>& pred);
// Stable sort: `before(a, b)` answers whether a goes before b. The comparator
// runs on a snapshot without the lock; when the list changes meanwhile the
// sort starts again from its new contents.
void linklist_sort(Linklist* l, const std::function<bool(Object* a, Object* b)>& before);
Err linklist_deleteindex(Linklist* l, long index);  // removes and frees (unless flagged)
Err linklist_chuckindex(Linklist* l, long index);   // removes without freeing
Err linklist_deleteobject(Linklist* l, Object* o);  // the first entry that is `o`
Err linklist_chuckobject(Linklist* l, Object* o);
void linklist_clear(Linklist* l);                     // removes all, freeing unless flagged
void linklist_flags(Linklist* l, long flags);         // OBJ_FLAG_REF: never free entries
std::vector<Object*> linklist_snapshot(Linklist* l);  // the entries as they are now
// Appends the entries as they are now to `out`, whose room a caller may reuse
// from walk to walk; ERR_OUT_OF_MEM (and `out` unchanged) when it can't grow.
Err linklist_snapshot_append(Linklist* l, std::vector<Object*>& out);

// ---- dictionary: ordered keys, each holding a list of atoms ------------------
// Object atoms in a dictionary (dictionaries, atom arrays, strings) are owned by it:
// freed when their entry is replaced, deleted or cleared, or the dictionary is
// freed. Other object atoms are held by reference. Appending to an existing key
// replaces its atoms in place (the key keeps its position). A dictionary refuses
// to hold itself (ERR_GENERIC).
Dictionary* dictionary_new();  // the caller owns it; null when memory runs out
Err dictionary_appendlong(Dictionary* d, Symbol* key, int64_t v);
Err dictionary_appendfloat(Dictionary* d, Symbol* key, double v);
Err dictionary_appendsym(Dictionary* d, Symbol* key, Symbol* v);
Err dictionary_appendatom(Dictionary* d, Symbol* key, const Atom& a);
Err dictionary_appendatoms(Dictionary* d, Symbol* key, Atoms atoms);
// Appends each key with its atoms in order, as dictionary_appendatoms one
// after another would, under one lock. ERR_INVALID_PTR or ERR_GENERIC (and
// nothing appended) for a null key or atoms that hold `d` itself; on
// ERR_OUT_OF_MEM the entries before the one that failed are in.
Err dictionary_appendentries(Dictionary* d, std::span<const std::pair<Symbol*, Atoms>> entries);
// These two take ownership of `child` on success; on failure the caller keeps it.
Err dictionary_appenddictionary(Dictionary* d, Symbol* key, Dictionary* child);
Err dictionary_appendatomarray(Dictionary* d, Symbol* key, AtomArray* child);
// Stores a new string object holding a copy of `text`.
Err dictionary_appendstring(Dictionary* d, Symbol* key, const char* text);
bool dictionary_hasentry(Dictionary* d, Symbol* key);
long dictionary_getentrycount(Dictionary* d);
// Keys in insertion order (replacing the vector's contents); the caller owns the vector.
Err dictionary_getkeys(Dictionary* d, std::vector<Symbol*>& keys);
void dictionary_freekeys(Dictionary* d, std::vector<Symbol*>& keys);  // empties the vector
// The getters read an entry of exactly one atom and fail (ERR_GENERIC, `*v`
// untouched) when the key is missing or holds anything else. getlong and
// getfloat take either number kind (a float read as a long is truncated);
// getsym takes symbols only; getstring takes a string object or a symbol.
Err dictionary_getlong(Dictionary* d, Symbol* key, int64_t* v);
Err dictionary_getfloat(Dictionary* d, Symbol* key, double* v);
Err dictionary_getsym(Dictionary* d, Symbol* key, Symbol** v);
Err dictionary_getstring(Dictionary* d, Symbol* key, std::string& v);
// As the getters, but `*v` gets `def` when the key is missing or holds no
// value of that kind; 0 either way.
Err dictionary_getdeflong(Dictionary* d, Symbol* key, int64_t* v, int64_t def);
Err dictionary_getdeffloat(Dictionary* d, Symbol* key, double* v, double def);
Err dictionary_getdefsym(Dictionary* d, Symbol* key, Symbol** v, Symbol* def);
// Borrowed: still owned by the dictionary. `*v` null when there is none.
Err dictionary_getdictionary(Dictionary* d, Symbol* key, Dictionary** v);
Err dictionary_getatomarray(Dictionary* d, Symbol* key, AtomArray** v);
// The key's atoms, borrowed: valid until the entry changes.
Err dictionary_getatoms(Dictionary* d, Symbol* key, Atoms* atoms);
// A copy of the key's atoms; object atoms stay owned by the dictionary.
Err dictionary_copyatoms(Dictionary* d, Symbol* key, std::vector<Atom>& atoms);
// Every entry in order, each key with its atoms borrowed as getatoms lends
// them (replacing the vector's contents; the caller owns the vector).
Err dictionary_getentries(Dictionary* d, std::vector<std::pair<Symbol*, Atoms>>& entries);
// ERR_GENERIC when the key is missing.
Err dictionary_deleteentry(Dictionary* d, Symbol* key);  // frees owned objects
Err dictionary_chuckentry(Dictionary* d, Symbol* key);   // removes; the caller takes its objects
Err dictionary_clear(Dictionary* d);
// Replaces the contents of `dst` with a deep copy of `src`: owned dictionaries,
// atom arrays and strings are cloned, other object atoms copied as references.
// object_clone of a dictionary makes the same copy.
Err dictionary_clone_to_existing(Dictionary* src, Dictionary* dst);

// ---- atom array ------------------------------------------------------------
// With ATOMARRAY_FLAG_FREECHILDREN the array owns its object atoms: they are
// freed when setatoms replaces them or the array is freed. Without it the array
// never frees them.
inline constexpr long ATOMARRAY_FLAG_FREECHILDREN = 1;
AtomArray* atomarray_new(Atoms atoms);  // copies the atoms; the caller owns the array
void atomarray_flags(AtomArray* a, long flags);
long atomarray_getflags(AtomArray* a);
Atoms atomarray_getatoms(AtomArray* a);  // borrowed until the array changes
long atomarray_getsize(AtomArray* a);
Err atomarray_setatoms(AtomArray* a, Atoms atoms);
Err atomarray_appendatom(AtomArray* a, const Atom& atom);
// Makes `dst` a copy of `src`, its flags included: its old atoms go (freed when
// it owned them) and it gets src's atoms. When src owns its children, dst gets
// its own: clones, or, for objects without a clone routine, a new reference
// (object_retain) to the same object. object_clone of an atom array makes the
// same copy.
Err atomarray_clone_to_existing(AtomArray* src, AtomArray* dst);

// ---- string object ---------------------------------------------------------
String* string_new(const char* text);  // copies text (null: empty); the caller owns it
const char* string_getptr(String* s);  // borrowed until the string changes
void string_append(String* s, const char* text);
void string_set(String* s, const char* text);
Err string_clone_to_existing(String* src, String* dst);

// ---- binbuf: an atom list and its text ---------------------------------------
// A binbuf holds object atoms by reference and never frees them.
Binbuf* binbuf_new();                    // the caller owns it
Err binbuf_set(Binbuf* b, Atoms atoms);  // replaces the contents
Err binbuf_append(Binbuf* b, Atoms atoms);
Err binbuf_totext(Binbuf* b, std::string& text);  // atom_gettext of the contents
Atoms binbuf_getatoms(Binbuf* b);                 // borrowed until the binbuf changes

// Sorts symbols by the bytes of their texts.
void symbolarray_sort(std::vector<Symbol*>& symbols);

// ---- registries of named dictionaries, atom arrays and string objects ---------
// Each registry is the object registry's name space named after the class
// (sym_dictionary() etc.), so object_findregistered finds these objects too.
// Registering hands the caller's reference to the registry entry: the object
// stays registered until its last reference is dropped with object_free or
// the release call (the same thing). `name` or `*name` null or empty gets a
// fresh unique name, written back to `*name`. The call answers the registered
// object with the caller's reference: the object itself, or, when the name is
// already taken by another object of the same class, that object (retained)
// while the one given is released — so `d = dictobj_register(d, &name)` always
// leaves the caller one reference. Null when registering fails (the object is
// already registered under another name, or the name is taken by an object of
// another class); the caller then keeps its object.
Dictionary* dictobj_register(Dictionary* d, Symbol** name);
Dictionary* dictobj_findregistered_retain(Symbol* name);  // adds a reference; null when none
Err dictobj_release(Dictionary* d);
AtomArray* arrayobj_register(AtomArray* a, Symbol** name);
AtomArray* arrayobj_findregistered_retain(Symbol* name);
Err arrayobj_release(AtomArray* a);
String* stringobj_register(String* s, Symbol** name);
String* stringobj_findregistered_retain(Symbol* name);
Err stringobj_release(String* s);
// One symbol naming a registered object, for sending it in a message: the
// name itself (each registry is its own name space).
Symbol* reg_object_singlesym(Symbol* ns, Symbol* name);

// Class names of the containers (also their registry name spaces).
Symbol* sym_dictionary();
Symbol* sym_atomarray();
Symbol* sym_string();

}  // namespace zolt
