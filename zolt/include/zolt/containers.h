// Hash tables, linked lists, dictionaries, atom arrays, string objects,
// binbufs and the registries of named dictionaries, arrays and strings.
// Every container is a host object (free it with object_free) and is safe to
// use from several threads at once; its calls lock it for their duration.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "zolt/object.h"

namespace zolt {

struct Hashtab;
struct Linklist;
struct Dictionary;
struct AtomArray;
struct String;
struct Binbuf;

// Entry flags of hash tables and linked lists.
inline constexpr long OBJ_FLAG_REF = 1;   // stored by reference: never freed by the container
inline constexpr long OBJ_FLAG_DATA = 2;  // plain data (may be null): never freed

// ---- hash table: keys are symbols or object pointers; insertion order kept ----
Hashtab* hashtab_new(long slotcount);  // slotcount is a size hint; 0 for the default
// Stores `value` (the table frees it on delete/clear/free unless flagged).
// Storing under an existing key replaces (and frees) the old value.
Err hashtab_store(Hashtab* h, Symbol* key, Object* value);
Err hashtab_store(Hashtab* h, Object* key, Object* value);
Err hashtab_storeflags(Hashtab* h, Symbol* key, Object* value, long flags);
Err hashtab_storeflags(Hashtab* h, Object* key, Object* value, long flags);
// ERR_GENERIC and `*value` null when the key is absent.
Err hashtab_lookup(Hashtab* h, Symbol* key, Object** value);
Err hashtab_lookup(Hashtab* h, Object* key, Object** value);
Err hashtab_delete(Hashtab* h, Symbol* key);      // removes and frees (unless flagged)
Err hashtab_delete(Hashtab* h, Object* key);
Err hashtab_chuckkey(Hashtab* h, Symbol* key);    // removes without freeing
Err hashtab_chuckkey(Hashtab* h, Object* key);
Err hashtab_clear(Hashtab* h);                    // removes all, freeing unflagged values
long hashtab_getsize(Hashtab* h);
// Symbol keys in insertion order (object keys are left out).
std::vector<Symbol*> hashtab_getkeys(Hashtab* h);
std::vector<Object*> hashtab_getobjkeys(Hashtab* h);
// Calls fn for every entry in insertion order on a snapshot of the table.
void hashtab_funall(Hashtab* h, const std::function<void(const void* key, Object* value)>& fn);
// With OBJ_FLAG_REF the table never frees its values.
void hashtab_flags(Hashtab* h, long flags);

// ---- linked list -----------------------------------------------------------
Linklist* linklist_new();
long linklist_append(Linklist* l, Object* o);              // index of the new entry, -1 on failure
long linklist_insertindex(Linklist* l, Object* o, long index);
Object* linklist_getindex(Linklist* l, long index);        // null when out of range
long linklist_getsize(Linklist* l);
long linklist_objptr2index(Linklist* l, Object* o);        // -1 when absent
// Index of the first entry for which `pred` answers true, with *found set; -1 and null when none.
long linklist_findfirst(Linklist* l, Object** found, const std::function<bool(Object*)>& pred);
// Stable sort: `before(a, b)` answers whether a goes before b.
void linklist_sort(Linklist* l, const std::function<bool(Object* a, Object* b)>& before);
Err linklist_deleteindex(Linklist* l, long index);         // removes and frees (unless flagged)
Err linklist_chuckindex(Linklist* l, long index);          // removes without freeing
Err linklist_deleteobject(Linklist* l, Object* o);
Err linklist_chuckobject(Linklist* l, Object* o);
void linklist_clear(Linklist* l);                          // removes all, freeing unless flagged
void linklist_flags(Linklist* l, long flags);              // OBJ_FLAG_REF: never free entries
std::vector<Object*> linklist_snapshot(Linklist* l);       // the entries as they are now

// ---- dictionary: ordered keys, each holding a list of atoms ------------------
// Object atoms in a dictionary (dictionaries, atom arrays, strings) are owned by it.
Dictionary* dictionary_new();
Err dictionary_appendlong(Dictionary* d, Symbol* key, int64_t v);
Err dictionary_appendfloat(Dictionary* d, Symbol* key, double v);
Err dictionary_appendsym(Dictionary* d, Symbol* key, Symbol* v);
Err dictionary_appendatom(Dictionary* d, Symbol* key, const Atom& a);
Err dictionary_appendatoms(Dictionary* d, Symbol* key, Atoms atoms);
Err dictionary_appenddictionary(Dictionary* d, Symbol* key, Dictionary* child);  // takes ownership
Err dictionary_appendatomarray(Dictionary* d, Symbol* key, AtomArray* child);    // takes ownership
Err dictionary_appendstring(Dictionary* d, Symbol* key, const char* text);
bool dictionary_hasentry(Dictionary* d, Symbol* key);
long dictionary_getentrycount(Dictionary* d);
// Keys in insertion order.
Err dictionary_getkeys(Dictionary* d, std::vector<Symbol*>& keys);
void dictionary_freekeys(Dictionary* d, std::vector<Symbol*>& keys);
Err dictionary_getlong(Dictionary* d, Symbol* key, int64_t* v);
Err dictionary_getfloat(Dictionary* d, Symbol* key, double* v);
Err dictionary_getsym(Dictionary* d, Symbol* key, Symbol** v);
Err dictionary_getstring(Dictionary* d, Symbol* key, std::string& v);
Err dictionary_getdeflong(Dictionary* d, Symbol* key, int64_t* v, int64_t def);
Err dictionary_getdefsym(Dictionary* d, Symbol* key, Symbol** v, Symbol* def);
Err dictionary_getdictionary(Dictionary* d, Symbol* key, Dictionary** v);  // borrowed
Err dictionary_getatomarray(Dictionary* d, Symbol* key, AtomArray** v);    // borrowed
// The key's atoms, borrowed: valid until the entry changes.
Err dictionary_getatoms(Dictionary* d, Symbol* key, Atoms* atoms);
// A copy of the key's atoms; object atoms stay owned by the dictionary.
Err dictionary_copyatoms(Dictionary* d, Symbol* key, std::vector<Atom>& atoms);
Err dictionary_deleteentry(Dictionary* d, Symbol* key);  // frees owned objects
Err dictionary_chuckentry(Dictionary* d, Symbol* key);   // removes without freeing
Err dictionary_clear(Dictionary* d);
// Replaces the contents of `dst` with a deep copy of `src`.
Err dictionary_clone_to_existing(Dictionary* src, Dictionary* dst);

// ---- atom array ------------------------------------------------------------
inline constexpr long ATOMARRAY_FLAG_FREECHILDREN = 1;  // the array frees its object atoms
AtomArray* atomarray_new(Atoms atoms);
void atomarray_flags(AtomArray* a, long flags);
long atomarray_getflags(AtomArray* a);
Atoms atomarray_getatoms(AtomArray* a);  // borrowed until the array changes
long atomarray_getsize(AtomArray* a);
Err atomarray_setatoms(AtomArray* a, Atoms atoms);
Err atomarray_appendatom(AtomArray* a, const Atom& atom);
Err atomarray_clone_to_existing(AtomArray* src, AtomArray* dst);

// ---- string object ---------------------------------------------------------
String* string_new(const char* text);
const char* string_getptr(String* s);
void string_append(String* s, const char* text);
void string_set(String* s, const char* text);
Err string_clone_to_existing(String* src, String* dst);

// ---- binbuf: an atom list and its text ---------------------------------------
Binbuf* binbuf_new();
Err binbuf_set(Binbuf* b, Atoms atoms);  // replaces the contents
Err binbuf_append(Binbuf* b, Atoms atoms);
Err binbuf_totext(Binbuf* b, std::string& text);
Atoms binbuf_getatoms(Binbuf* b);

// Sorts symbols by the bytes of their texts.
void symbolarray_sort(std::vector<Symbol*>& symbols);

// ---- registries of named dictionaries, atom arrays and string objects ---------
// Registering hands the caller's reference to the registry entry: the object
// stays registered until its last reference is dropped with object_free or
// the release call. `*name` empty or null gets a fresh unique name.
Dictionary* dictobj_register(Dictionary* d, Symbol** name);
Dictionary* dictobj_findregistered_retain(Symbol* name);  // adds a reference; null when none
Err dictobj_release(Dictionary* d);
AtomArray* arrayobj_register(AtomArray* a, Symbol** name);
AtomArray* arrayobj_findregistered_retain(Symbol* name);
Err arrayobj_release(AtomArray* a);
String* stringobj_register(String* s, Symbol** name);
String* stringobj_findregistered_retain(Symbol* name);
Err stringobj_release(String* s);
// One symbol naming a registered object, for sending it in a message.
Symbol* reg_object_singlesym(Symbol* ns, Symbol* name);

// Class names of the containers (also their registry name spaces).
Symbol* sym_dictionary();
Symbol* sym_atomarray();
Symbol* sym_string();

}  // namespace zolt
