#include "recall/named.h"

#include <string_view>
#include <vector>

#include "clients/binding/vocab.h"
#include "clients/items.h"
#include "host/vocab.h"
#include "recall/compare.h"
#include "recall/typed.h"
#include "slots/store.h"
#include "storage/defer.h"
#include "storage/output.h"
#include "storage/storage.h"
#include "zolt/console.h"
#include "zolt/sched.h"

namespace vrex {

using namespace zolt;

namespace {

// Whether the call came on another thread than the main one, in which case
// the message `s` `args` was handed to the main thread for `Handler`: the
// objects these messages reach are main-thread state.
template <void (*Handler)(Storage*, Symbol*, Atoms)>
bool carried_to_main(Storage* x, Symbol* s, Atoms args) {
    if (systhread_ismainthread()) return false;
    defer(
        x, [](Object* o, Symbol* sel, Atoms a) { Handler(static_cast<Storage*>(o), sel, a); }, s,
        args);
    return true;
}

template <void (*Handler)(Storage*)>
bool carried_to_main(Storage* x) {
    if (systhread_ismainthread()) return false;
    defer(x, [](Object* o, Symbol*, Atoms) { Handler(static_cast<Storage*>(o)); }, nullptr, {});
    return true;
}

// The box `name` names relative to the storage object's patcher, else the
// box of the client that the alias `name` stands for; `*attr` the attribute
// named after it, `*holder` (when given) the patcher holding the box.
Box* resolve(Storage* x, Symbol* name, Symbol** attr, Patcher** holder = nullptr) {
    *attr = nullptr;
    if (holder) *holder = nullptr;
    if (!x->patcher) return nullptr;
    if (Box* b = jpatcher_resolvebox_ex(x->patcher, name, attr, holder)) return b;
    if (name == fam.empty) return nullptr;
    Object* full = nullptr;
    if (hashtab_lookup(x->alias_table, name, &full) != ERR_NONE) return nullptr;
    return jpatcher_resolvebox_ex(x->patcher, reinterpret_cast<Symbol*>(full), attr, holder);
}

// The value of `o` (its attribute `attr`, when given); false when it has none
// to give. `owned`: the value's first object is the caller's copy.
bool read_value(Object* o, Symbol* attr, std::vector<Atom>& out, bool* owned) {
    *owned = false;
    if (attr) return object_attr_get(o, attr) && object_attr_getvalueof(o, attr, out) == ERR_NONE;
    *owned = true;
    return object_getvalueof(o, out) == ERR_NONE;
}

// Sends the value of what `name` names out under `name`, a dictionary, atom
// array or string as its kind and the name it is registered under.
void value_output(Storage* x, Symbol* name) {
    Symbol* attr = nullptr;
    Object* o = jbox_get_object(resolve(x, name, &attr));
    if (!o) return;
    std::vector<Atom> value;
    bool owned = false;
    if (read_value(o, attr, value, &owned)) reply(x, name, typed_value(x, name, value));
    if (owned) value_free(value);
}

void set_named(Storage* x, Symbol* s, Atoms args) {
    Symbol* attr = nullptr;
    Object* target = jbox_get_object(resolve(x, s, &attr));
    if (!target) return;
    // An attribute path names one the object has, or none at all.
    if (attr && !object_attr_get(target, attr)) return;

    uint8_t mode = x->outputmode;
    if (mode >= 3) x->outputmode = 0;
    uint8_t force = x->force_send;
    x->force_send = 0;

    bool set = !args.empty();
    std::vector<Atom> current;
    bool owned = false;
    if (set && x->changemode && read_value(target, attr, current, &owned) &&
        values_equal(current, args))
        set = false;
    if (set) {
        EventContext* c = eventcontext_begin(EVENTCONTEXT_STORAGE, x);
        if (attr)
            object_attr_setvalueof(target, attr, args);
        else
            object_setvalueof(target, args);
        if (c) eventcontext_end_checked(c);
    }

    x->outputmode = mode;
    x->force_send = force;
    if (owned) value_free(current);
}

void dump_list(Storage* x, Linklist* list) {
    for (Item* r : Records(list, true)) {
        if (!item_bound(r)) continue;
        if (r->short_name == fam.top || r->autovrex_group) {
            if (r->children) dump_list(x, r->children);
        } else if (r->short_name != fam.empty) {
            if (r->children)
                dump_list(x, r->children);
            else
                value_output(x, r->full_name);
        }
    }
}

// Asks every vrex client below `list` whether it is to be pulled before stores.
void ask_pull(Linklist* list) {
    for (Item* r : Records(list)) {
        if (!item_bound(r)) continue;
        if (r->children)
            ask_pull(r->children);
        else if (item_is_vrex(r))
            item_refresh_pull(r);
    }
}

}  // namespace

void storage_anything(Storage* x, Symbol* s, Atoms args) {
    if (carried_to_main<storage_anything>(x, s, args)) return;
    if (requeued_while_initialising<storage_anything>(x, s, args)) return;
    std::string_view selector = s->s_name;
    if (selector.starts_with("get")) {
        value_output(x, gensym(selector.substr(3)));
        return;
    }
    set_named(x, s, args);
}

void storage_dump(Storage* x) {
    if (carried_to_main<storage_dump>(x)) return;
    if (requeued_while_initialising<storage_dump>(x)) return;
    Linklist* clients = top_level(x);
    if (!clients || linklist_getsize(clients) == 0) return;
    dump_list(x, clients);
    reply_done(x, voc.dump);
}

void storage_grab(Storage* x) {
    if (carried_to_main<storage_grab>(x)) return;
    Linklist* clients = top_level(x);
    if (!clients) return;
    ask_pull(clients);
    refresh_last_values(x, x->client_list, false);
    refresh_windows(x);
}

void storage_locate(Storage* x, Symbol* s, Atoms args) {
    if (carried_to_main<storage_locate>(x, s, args)) return;
    if (args.empty() || atom_gettype(&args[0]) != AtomType::Sym) return;
    Symbol* attr = nullptr;
    Patcher* holder = nullptr;
    resolve(x, atom_getsym(&args[0]), &attr, &holder);
    if (!holder) {
        object_post(x, "no parent patcher found");
        return;
    }
    typedmess(holder, voc.front, {});
}

}  // namespace vrex
