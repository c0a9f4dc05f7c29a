#include "files/box_state.h"

#include <functional>
#include <vector>

#include "clients/binding/names.h"
#include "clients/binding/vocab.h"
#include "clients/discovery.h"
#include "clients/items.h"
#include "clients/settings.h"
#include "files/file_ops.h"
#include "files/json.h"
#include "host/vocab.h"
#include "recall/interp.h"
#include "storage/lifecycle.h"
#include "storage/storage.h"
#include "windows/refresh.h"
#include "zolt/sched.h"

namespace vrex {

using namespace zolt;

namespace {

// ---- saving ---------------------------------------------------------------------

// Every record of the hierarchy below `list` that has a name, depth first, in list order.
void each_named(Linklist* list, const std::function<void(Item*)>& fn) {
    for (Item* r : records_of(list)) {
        if (has_name(r->full_name)) fn(r);
        if (r->children) each_named(r->children, fn);
    }
}

// Appends `child` under `key` when it holds anything; frees it otherwise.
void append_filled(Dictionary* d, Symbol* key, Dictionary* child) {
    if (!child) return;
    if (dictionary_getentrycount(child) == 0 ||
        dictionary_appenddictionary(d, key, child) != ERR_NONE)
        object_free(child);
}

// The alias table holds full names (symbols, not objects) as its values.
Dictionary* saved_aliases(Storage* x) {
    Dictionary* out = dictionary_new();
    if (!out) return nullptr;
    for (Symbol* alias : hashtab_getkeys(x->alias_table)) {
        Object* name = nullptr;
        if (hashtab_lookup(x->alias_table, alias, &name) == ERR_NONE && name)
            dictionary_appendsym(out, reinterpret_cast<Symbol*>(name), alias);
    }
    return out;
}

void save_client_settings(Storage* x, Dictionary* d) {
    Dictionary* priority = dictionary_new();
    Dictionary* interp = dictionary_new();
    Dictionary* active = dictionary_new();
    each_named(top_level(x), [&](Item* r) {
        if (priority && (r->priority || r->default_priority))
            dictionary_appendlong(priority, r->full_name, r->priority);
        if (interp &&
            (r->interp_mode != INTERP_LINEAR || r->default_interp_mode != INTERP_LINEAR)) {
            Atom mode[2] = {atom_long(r->interp_mode), r->interp_mode == INTERP_TABLE
                                                           ? atom_sym(r->interp_table)
                                                           : atom_float(r->interp_arg)};
            AtomArray* array = atomarray_new(Atoms(mode, 2));
            if (array && dictionary_appendatomarray(interp, r->full_name, array) != ERR_NONE)
                object_free(array);
        }
        if (active && (!r->active || r->active != r->default_active))
            dictionary_appendlong(active, r->full_name, r->active);
    });
    append_filled(d, voc.alias, saved_aliases(x));
    append_filled(d, voc.priority, priority);
    append_filled(d, voc.interp, interp);
    append_filled(d, voc.active, active);
}

void save_subscriptions(Storage* x, Dictionary* d) {
    std::vector<Atom> names;
    for (Symbol* s : hashtab_getkeys(x->subscriptions)) names.push_back(atom_sym(s));
    if (names.empty()) return;
    AtomArray* array = atomarray_new(names);
    if (array && dictionary_appendatomarray(d, voc.subscribe, array) != ERR_NONE)
        object_free(array);
}

void start_write(Object* x, Symbol* s, Atoms args) {
    file_write(static_cast<Storage*>(x), s, args);
}

// ---- restoring ------------------------------------------------------------------

// An entry's atoms: those of its one atom array, or the entry's own (a patch
// file gives a saved array back as plain atoms). Borrowed from `d`.
Atoms entry_atoms(Dictionary* d, Symbol* key) {
    Atoms atoms;
    if (dictionary_getatoms(d, key, &atoms) != ERR_NONE) return {};
    if (atoms.size() == 1 && atoms[0].a_type == AtomType::Obj)
        if (AtomArray* array = as_atomarray(atoms[0].a_w.w_obj)) return atomarray_getatoms(array);
    return atoms;
}

// A string object stands for the symbol of its text.
Atom plain(const Atom& a) {
    if (a.a_type == AtomType::Obj)
        if (String* s = as_string(a.a_w.w_obj)) return atom_sym(gensym(string_getptr(s)));
    return a;
}

bool is_number(const Atom& a) {
    return a.a_type == AtomType::Long || a.a_type == AtomType::Float;
}

// For each key of the sub-dictionary `key` of `d`: `apply` with the key
// followed by its value's atoms.
void each_setting(Dictionary* d, Symbol* key, const std::function<void(Atoms)>& apply) {
    Dictionary* settings = nullptr;
    if (dictionary_getdictionary(d, key, &settings) != ERR_NONE || !settings) return;
    std::vector<Symbol*> names;
    dictionary_getkeys(settings, names);
    for (Symbol* name : names) {
        std::vector<Atom> args{atom_sym(name)};
        for (const Atom& a : entry_atoms(settings, name)) args.push_back(plain(a));
        apply(args);
    }
    dictionary_freekeys(settings, names);
}

// With `subscribemode` on, the clients the other entries name join the
// hierarchy only through their subscriptions, so these are restored first
// and the hierarchy rebuilt at once (without `subscribemode` they take no part).
void restore_subscriptions(Storage* x, Dictionary* d) {
    bool any = false;
    for (const Atom& a : entry_atoms(d, voc.subscribe)) {
        Atom name = plain(a);
        if (name.a_type != AtomType::Sym) continue;
        hashtab_storeflags(x->subscriptions, name.a_w.w_sym, nullptr, OBJ_FLAG_DATA);
        any = true;
    }
    if (!any || x->initialising || !x->subscribemode) return;
    uint8_t held = x->outputmode;
    x->outputmode = 0;
    rebuild(x, false);
    x->outputmode = held;
}

}  // namespace

Err storage_appendtodictionary(Storage* x, Dictionary* d) {
    if (!d) return ERR_INVALID_PTR;
    if (x->initialising) {
        // The hierarchy is needed now: the scheduled start-up runs here instead.
        qelem_unset(x->startup_task);
        x->startup_scheduled = 0;
        storage_loadbang(x);
    }
    if (x->autorestore && has_name(x->filename) && x->filename != x->explicit_file_name)
        dictionary_appendsym(d, voc.autorestore, x->filename);
    save_client_settings(x, d);
    save_subscriptions(x, d);

    if (x->savemode == 2 && x->modified) {
        Symbol* s = has_name(x->filename) ? voc.writeagain : voc.write;
        if (x->initialising)
            defer_low(x, start_write, s, {});
        else
            defer(x, start_write, s, {});
    }
    return ERR_NONE;
}

void box_state_restore(Storage* x, Dictionary* d) {
    restore_subscriptions(x, d);
    Symbol* file = nullptr;
    if (dictionary_getsym(d, voc.autorestore, &file) == ERR_NONE)
        object_attr_setsym(x, voc.autorestore, file);
    each_setting(d, voc.alias, [x](Atoms args) { settings_alias(x, voc.alias, args); });
    each_setting(d, voc.priority, [x](Atoms args) {
        if (args.size() > 1 && is_number(args[1])) set_priority(x, args);
    });
    each_setting(d, voc.interp, [x](Atoms args) { interp_set(x, args); });
    each_setting(d, voc.active, [x](Atoms args) {
        if (args.size() > 1 && is_number(args[1])) settings_active(x, voc.active, args);
    });
}

void last_dictionary_load(Storage* x) {
    if (!x->last_dictionary) return;
    preset_dictionary_load(x, x->last_dictionary);
    windows_storage_rebuild_slots(x);
}

}  // namespace vrex
