/*
 * Handles the messages that read and change what a storage object keeps per client: priority,
 * activity, alias and subscriptions. Most handlers first try to requeue themselves while the
 * object initialises; "alias" and the subscription changes go straight to the tables instead.
 * Priority and activity live on the records, while an alias lives both on its record and in the
 * alias table, and the two must change together. An alias given during initialising waits in the
 * table alone until `aliases_resolve` puts it on a record.
 */
#include "clients/settings.h"

#include <string>
#include <string_view>
#include <vector>

#include "clients/binding/names.h"
#include "clients/binding/vocab.h"
#include "clients/items.h"
#include "host/int32.h"
#include "host/vocab.h"
#include "recall/modified.h"
#include "storage/defer.h"
#include "storage/output.h"
#include "storage/storage.h"
#include "windows/refresh.h"
#include "zolt/console.h"

namespace vrex {

using namespace zolt;

namespace {

// Starts from the empty symbol, so a missing argument reads as no name and callers can fetch it
// before they test `args`.
Symbol* sym_arg(Atoms args, long i) {
    Symbol* s = fam.empty;
    atom_arg_getsym(&s, i, args);
    return s;
}

// Starts from 0, so a message without a number sets priority 0 or turns a client off.
int64_t long_arg(Atoms args, long i) {
    int64_t v = 0;
    atom_arg_getlong(&v, i, args);
    return v;
}

// The alias table holds full names (symbols, not objects) as its values.
Symbol* aliased_name(Storage* x, Symbol* alias) {
    Object* found = nullptr;
    if (hashtab_lookup(x->alias_table, alias, &found) != ERR_NONE) return nullptr;
    return reinterpret_cast<Symbol*>(found);
}

void store_alias(Storage* x, Symbol* alias, Symbol* name) {
    hashtab_storeflags(x->alias_table, alias, reinterpret_cast<Object*>(name), OBJ_FLAG_DATA);
}

void mark_patcher_changed(Storage* x) {
    if (x->dirty) jpatcher_set_dirty(x->patcher, true);
}

void set_descendants_active(Storage* x, Linklist* list, uint8_t on) {
    for (Item* r : records_of(list)) {
        r->active = on;
        if (!x->building) windows_refresh_rows(x, r);
        if (r->children) set_descendants_active(x, r->children, on);
    }
}

// While initialising no client exists yet: the alias waits in the table for
// start-up, one per name, the latest given for it.
void alias_pending(Storage* x, Symbol* name, Symbol* alias) {
    // The keys are fetched before the loop, so removing entries does not disturb it. After "alias
    // a one" and then "alias a two", only `two` still stands for `a`.
    for (Symbol* key : hashtab_getkeys(x->alias_table))
        if (aliased_name(x, key) == name) hashtab_chuckkey(x->alias_table, key);
    if (alias != fam.empty) store_alias(x, alias, name);
}

// Posts the error when `alias` holds the separator's character.
bool separator_free(Storage* x, Symbol* alias) {
    // One ':' is enough to refuse the alias: `a:b` fails just as `a::b` does.
    if (std::string_view(alias->s_name).find(':') == std::string_view::npos) return true;
    object_error(x, "alias cannot contain separator ('%s')", "::");
    return false;
}

// Sorts each list it visits for good: the sort is stable, so records of equal
// priority keep their order.
void list_clients(Storage* x, Linklist* list) {
    sort_by_priority(list);
    for (Item* r : records_of(list)) {
        if (!item_bound(r)) continue;
        if (r->children) {
            // An autovrex group lists its members even without a name of its own.
            if (has_name(r->short_name) || r->autovrex_group) list_clients(x, r->children);
        } else if (has_name(r->short_name)) {
            Atom a = atom_sym(r->full_name);
            reply(x, voc.clientlist, Atoms(&a, 1));
        }
    }
}

// Whether the subscribed name `s` stands for a level that encloses `candidate`.
bool encloses(Symbol* s, std::string_view candidate) {
    std::string_view level = s->s_name;
    // The character after the level must be ':', or a mere prefix would match: `a::b` encloses
    // `a::b` and `a::b::c`, but not `a::bc`.
    return candidate.starts_with(level) &&
           (candidate.size() == level.size() || candidate[level.size()] == ':');
}

bool has_subpatcher(Object* o) {
    long i = 0;
    return object_subpatcher(o, &i) != nullptr;
}

}  // namespace

// A full name wins over an alias spelled the same. An alias whose name has no client gives null.
Item* find_with_alias(Storage* x, Symbol* name) {
    if (Item* r = find_by_name(x, name, false)) return r;
    if (!has_name(name)) return nullptr;
    Symbol* full = aliased_name(x, name);
    return full ? find_by_name(x, full, false) : nullptr;
}

Item* set_active(Storage* x, Symbol* name, int64_t value) {
    if (!has_name(name) || !x->client_list) return nullptr;
    Item* r = find_with_alias(x, name);
    if (!r) return nullptr;
    // Compared before narrowing: 256 gives 1, where a plain cast to `uint8_t` would give 0.
    uint8_t on = value != 0;
    r->active = on;
    if (r->children) set_descendants_active(x, r->children, on);
    return r;
}

void set_priority(Storage* x, Atoms args) {
    Symbol* name = sym_arg(args, 0);
    if (args.empty() || !has_name(name) || !x->client_list) return;
    Item* r = find_with_alias(x, name);
    if (!r) return;
    r->priority = clamp_to_int32(long_arg(args, 1));
    windows_refresh_cell(x, r, voc.priority);
    mark_patcher_changed(x);
    refresh_windows(x);
}

void settings_priority(Storage* x, Symbol* s, Atoms args) {
    if (requeued_while_initialising<settings_priority>(x, s, args)) return;
    set_priority(x, args);
}

void settings_active(Storage* x, Symbol* s, Atoms args) {
    if (requeued_while_initialising<settings_active>(x, s, args)) return;
    if (args.empty()) return;
    Item* r = set_active(x, sym_arg(args, 0), long_arg(args, 1));
    if (!r) return;
    mark_patcher_changed(x);
    if (x->activewritemode) slots_modified_core(x, true);
    // `set_active` has redrawn the descendants' rows but not those of `r` itself.
    if (!x->building) windows_refresh_rows(x, r);
}

void settings_getpriority(Storage* x, Symbol* s, Atoms args) {
    if (requeued_while_initialising<settings_getpriority>(x, s, args)) return;
    Symbol* name = sym_arg(args, 0);
    if (args.empty() || !has_name(name) || !x->client_list) return;
    Item* r = find_with_alias(x, name);
    if (!r) return;
    // Answers with the name that was asked for, so a client found by its alias is reported under
    // the alias.
    Atom a[2] = {atom_sym(name), atom_long(r->priority)};
    reply(x, voc.priority, Atoms(a, 2));
}

void settings_getactive(Storage* x, Symbol* s, Atoms args) {
    if (requeued_while_initialising<settings_getactive>(x, s, args)) return;
    Symbol* name = sym_arg(args, 0);
    if (args.empty() || !has_name(name) || !x->client_list) return;
    Item* r = find_with_alias(x, name);
    if (!r) return;
    Atom a[2] = {atom_sym(name), atom_long(r->active)};
    reply(x, voc.active, Atoms(a, 2));
}

void settings_alias(Storage* x, Symbol*, Atoms args) {
    Symbol* name = sym_arg(args, 0);
    Symbol* alias = sym_arg(args, 1);
    if (args.empty() || !has_name(name)) return;
    bool named = alias != fam.empty;
    if (x->initialising) {
        // The separator check needs no client: an alias that waits for start-up holds it too.
        if (!named || separator_free(x, alias)) alias_pending(x, name, alias);
        return;
    }
    if (!x->client_list) return;
    // Full names only: the client is not looked up by an alias it already has.
    Item* r = find_by_name(x, name, false);
    // Giving the same alias again ends here, before the uniqueness test, which would otherwise
    // find the client's own entry and post an error.
    if (!r || r->alias == alias) return;
    if (named) {
        if (!separator_free(x, alias)) return;
        if (aliased_name(x, alias)) {
            object_error(x, "alias must be unique");
            return;
        }
        if (r->alias) hashtab_chuckkey(x->alias_table, r->alias);
        store_alias(x, alias, name);
        r->alias = alias;
    } else {
        // A record without an alias holds null, not the empty symbol, so clearing nothing gets
        // past the comparison above and stops here.
        if (!r->alias) return;
        hashtab_chuckkey(x->alias_table, r->alias);
        r->alias = nullptr;
    }
    mark_patcher_changed(x);
    refresh_windows(x);
}

// Replies even when there is no such client or alias, with the empty symbol as the alias, where
// `settings_getpriority` stays silent.
void settings_getalias(Storage* x, Symbol* s, Atoms args) {
    if (requeued_while_initialising<settings_getalias>(x, s, args)) return;
    Symbol* name = sym_arg(args, 0);
    Item* r = x->client_list ? find_by_name(x, name, false) : nullptr;
    Atom a[2] = {atom_sym(name), atom_sym(r && r->alias ? r->alias : fam.empty)};
    reply(x, voc.alias, Atoms(a, 2));
}

void settings_resolvealias(Storage* x, Symbol* s, Atoms args) {
    if (requeued_while_initialising<settings_resolvealias>(x, s, args)) return;
    Symbol* alias = sym_arg(args, 0);
    Symbol* full = has_name(alias) ? aliased_name(x, alias) : nullptr;
    Atom a[2] = {atom_sym(alias), atom_sym(full ? full : fam.empty)};
    reply(x, voc.resolvealias, Atoms(a, 2));
}

// The table serves as a set: the names are keys with a null value. The rebuild is left to its task
// instead of running here.
void settings_subscribe(Storage* x, Symbol*, Atoms args) {
    if (args.empty()) return;
    for (const Atom& a : args)
        hashtab_storeflags(x->subscriptions, atom_getsym(&a), nullptr, OBJ_FLAG_DATA);
    qelem_set(x->rebuild_task);
}

void settings_unsubscribe(Storage* x, Symbol*, Atoms args) {
    if (args.empty()) return;
    for (const Atom& a : args) hashtab_chuckkey(x->subscriptions, atom_getsym(&a));
    qelem_set(x->rebuild_task);
}

void settings_getsubscriptionlist(Storage* x) {
    if (requeued_while_initialising<settings_getsubscriptionlist>(x)) return;
    for (Symbol* name : hashtab_getkeys(x->subscriptions)) {
        Atom a = atom_sym(name);
        reply(x, voc.subscriptionlist, Atoms(&a, 1));
    }
    reply_done(x, voc.subscriptionlist);
}

void settings_getclientlist(Storage* x) {
    if (requeued_while_initialising<settings_getclientlist>(x)) return;
    Linklist* list = top_level(x);
    if (!list) return;
    list_clients(x, list);
    reply_done(x, voc.clientlist);
}

Linklist* settings_getitemlist(Storage* x) {
    return top_level(x);
}

bool subscription_filter(Storage* x, Patcher**, Symbol** names, int64_t n) {
    if (!x->subscribemode) return false;
    // The levels below the one that ends the offer, outermost first: the
    // full name the client would get.
    std::string candidate;
    // The names run from the innermost level outwards, and the last one is left out: with `n` = 4
    // and names `c`, `b`, `a`, `top`, the loop starts at index 2 and builds `a::b::c`.
    for (int64_t i = n - 2; i >= 0; --i) {
        if (!candidate.empty()) candidate += "::";
        candidate += names[i]->s_name;
    }
    return subscription_filter_name(x, gensym(candidate));
}

// Accepts a subscribed name itself, or a name below a subscribed level that can hold clients. With
// no subscriptions at all, nothing is accepted.
bool subscription_filter_name(Storage* x, Symbol* full_name) {
    if (!x->subscribemode) return false;
    std::vector<Symbol*> subscribed = hashtab_getkeys(x->subscriptions);
    if (subscribed.empty()) return false;
    Symbol* attr = nullptr;
    Box* box = jpatcher_resolvebox_ex(x->patcher, full_name, &attr, nullptr);
    Object* object = box ? jbox_get_object(box) : nullptr;
    std::string_view candidate = full_name->s_name;
    for (Symbol* s : subscribed) {
        if (s == full_name) return true;
        if (!encloses(s, candidate)) continue;
        // A level already in the hierarchy is judged by its record alone: with children it lets
        // the name in, without them it is passed over and the patcher is not asked.
        if (Item* level = find_by_path(top_level(x), s->s_name, nullptr)) {
            if (level->children) return true;
            continue;
        }
        Object* o = jpatcher_resolveobj(x->patcher, s);
        // No record stands for `s`, so the patcher is asked: its object counts when it has a
        // subpatcher, or when it is the very object the full name resolved to with `attr` set.
        if (o && ((attr && o == object) || has_subpatcher(o))) return true;
    }
    return false;
}

Symbol* alias_of(Storage* x, Symbol* name) {
    Item* r = find_by_name(x, name, false);
    return r ? r->alias : nullptr;
}

void aliases_resolve(Storage* x) {
    for (Symbol* alias : hashtab_getkeys(x->alias_table)) {
        Symbol* name = aliased_name(x, alias);
        if (!name) continue;  // the alias a client held before this one replaced it
        Item* r = find_by_name(x, name, false);
        if (!r) {
            hashtab_chuckkey(x->alias_table, alias);
            continue;
        }
        // The alias from the table wins: if the client holds `one` and the table gives it `two`,
        // `one` leaves the table, so that it no longer resolves, and `two` goes on the record.
        if (r->alias && r->alias != alias) hashtab_chuckkey(x->alias_table, r->alias);
        r->alias = alias;
    }
}

}  // namespace vrex
