/*
 * Keeps a table of the named value objects in one patcher and tells listeners when one comes or
 * goes. `autovrex_new` attaches to the patcher and fills the table; from then on the patcher's
 * notifications lead through `autovrex_notify` to `sync_members`, which compares the whole patcher
 * with the table each time. The table refers to boxes it does not own, so it is emptied when the
 * patcher is freed. `autovrex_class_register` must run before an object can be made, as it sets
 * the class used for allocation.
 */
#include "family/autovrex.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "clients/binding/bubble.h"
#include "clients/binding/host_object.h"
#include "clients/binding/layer.h"
#include "clients/binding/names.h"
#include "clients/binding/obex.h"
#include "clients/binding/vocab.h"
#include "family/naming.h"

namespace vrex {

using namespace zolt;

namespace {

Class* g_class = nullptr;

// Objects with a value of their own, other than the family's.
bool bindable(Autovrex* x, Object* o) {
    if (!o || o == x || !zgetfn(o, com->s_getvalueof) || zgetfn(o, fam.isvrex)) return false;
    Symbol* cls = object_classname(o);
    return cls != fam.vrexstorage && cls != fam.autovrex;
}

// Brings the members in line with the patcher's named value objects, leaving
// out `leaving` (a box on its way out), and tells the listeners what changed.
void sync_members(Autovrex* x, Box* leaving) {
    std::vector<std::pair<Symbol*, Box*>> named;
    for (Box* b = jpatcher_get_firstobject(x->patcher); b; b = jbox_get_nextobject(b)) {
        Symbol* varname = jbox_get_varname(b);
        if (b != leaving && has_name(varname) && bindable(x, jbox_get_object(b)))
            named.emplace_back(varname, b);
    }
    // Removals come first: when a name has moved to another box, its old entry must be gone before
    // the second pass, which skips names it already finds. A renamed box thus gives a free under
    // its old name and a new under the new one.
    for (Symbol* key : hashtab_getkeys(x->members)) {
        Object* box = nullptr;
        hashtab_lookup(x->members, key, &box);
        bool kept = std::any_of(named.begin(), named.end(),
                                [&](const auto& m) { return m.first == key && m.second == box; });
        if (kept) continue;
        // The table is changed before the listeners are told, so one that looks the member up then
        // sees the new state.
        hashtab_chuckkey(x->members, key);
        object_notify(x, fam.autovrex_notify_free, key);
    }
    for (auto [member, box] : named) {
        Object* known = nullptr;
        // This also settles duplicates: of two boxes with the same name, the one already in the
        // table stays.
        if (hashtab_lookup(x->members, member, &known) == ERR_NONE) continue;
        hashtab_store(x->members, member, box);
        object_notify(x, fam.autovrex_notify_new, member);
    }
}

Err autovrex_notify(Autovrex* x, Symbol*, Symbol* msg, Object* sender, void* data) {
    // Anything not sent by the attached patcher is ignored, as is every message once that patcher
    // has gone.
    if (!x->patcher || sender != x->patcher) return ERR_NONE;
    if (msg == com->s_free) {
        // The patcher goes with every member; an autovrex someone still holds keeps none.
        x->patcher = nullptr;
        hashtab_clear(x->members);
        return ERR_NONE;
    }
    if (msg == sym_box_added() || msg == sym_box_renamed())
        sync_members(x, nullptr);
    else if (msg == sym_box_removed())
        sync_members(x, static_cast<Box*>(data));
    return ERR_NONE;
}

Hashtab* autovrex_getattachtab(Autovrex* x) {
    return x->members;
}

Object* autovrex_resolvename(Autovrex* x, Symbol* member) {
    Object* box = nullptr;
    if (hashtab_lookup(x->members, member, &box) != ERR_NONE) return nullptr;
    return jbox_get_object(static_cast<Box*>(box));
}

Patcher* autovrex_getp(Autovrex* x) {
    return x->patcher;
}
Symbol* autovrex_getn(Autovrex* x) {
    return x->naming.name;
}

void autovrex_bubble_now(Autovrex* x, Symbol* selector) {
    bubble_now(x, selector ? selector : fam.autovrex_new);
}

Err set_name(Autovrex* x, Attr*, Atoms args) {
    Symbol* wanted = args.empty() ? fam.empty : atom_getsym(&args[0]);
    return family_set_name(x, x->patcher, x->naming, wanted, fam.autovrex_new);
}

Object* autovrex_new(Symbol*, Atoms args) {
    Symbol* name = leading_symbol(args, 0);

    auto* x = static_cast<Autovrex*>(object_alloc(g_class));
    if (!x) return nullptr;
    // The patcher and the starting name are set before the attributes are processed, because
    // "@name" runs `set_name`, which uses both.
    x->patcher = static_cast<Patcher*>(fam.pound_p->s_thing);
    family_name_init(x->naming, name);
    x->members = hashtab_new(0);
    if (!x->members) {
        object_free(x);
        return nullptr;
    }
    hashtab_flags(x->members, OBJ_FLAG_REF);
    attr_args_process(x, args);
    // Objects a patch file loads are found by the start-up scans of the storage
    // objects around them, except inside a box made at run time.
    x->naming.unannounced = !in_context(EVENTCONTEXT_LOADING) || host::loading_at_run_time();
    // Attached first, then synced: the sync picks up the objects already in the patcher, and
    // notifications bring in later ones. Without a patcher the table stays empty.
    if (x->patcher) {
        object_attach_byptr(x, x->patcher);
        sync_members(x, nullptr);
    }
    obex_attach(x, x->naming.name);  // with "@name" applied, which wins
    return x;
}

void autovrex_free(Autovrex* x) {
    // The pointer is null once the patcher has been freed, so there is no detaching from a dead
    // patcher.
    if (x->patcher) object_detach_byptr(x, x->patcher);
    release(x->members);
}

}  // namespace

Class* autovrex_class_register() {
    Class* c = class_new<Autovrex>("autovrex", autovrex_new, autovrex_free);
    class_addmethod(c, "notify", autovrex_notify, ArgKind::Cant);
    class_addmethod(c, "getattachtab", autovrex_getattachtab, ArgKind::Cant);
    class_addmethod(c, "resolvename", autovrex_resolvename, ArgKind::Cant);
    class_addmethod(c, "getp", autovrex_getp, ArgKind::Cant);
    class_addmethod(c, "getn", autovrex_getn, ArgKind::Cant);
    class_addmethod(c, "bubble_now", autovrex_bubble_now, ArgKind::Cant);
    class_addattr(c, attr_accessor_new<Autovrex>("name", AttrType::Sym, 1, 0,
                                                 family_name_get<Autovrex>, set_name));
    class_register(ns_box(), c);
    g_class = c;
    return c;
}

}  // namespace vrex
