#include "clients/discovery.h"

#include <string>
#include <unordered_map>
#include <vector>

#include "clients/binding/names.h"
#include "clients/binding/vocab.h"
#include "clients/items.h"
#include "clients/lifetime.h"
#include "clients/settings.h"
#include "host/int32.h"
#include "host/vocab.h"
#include "recall/interp.h"
#include "recall/modified.h"
#include "storage/lifecycle.h"
#include "storage/storage.h"
#include "windows/refresh.h"
#include "zolt/console.h"

namespace vrex {

using namespace zolt;

namespace {

bool is_family(Object* o) {
    if (zgetfn(o, fam.isvrex)) return true;
    Symbol* c = object_classname(o);
    return c == fam.vrexstorage || c == fam.autovrex;
}

}  // namespace

// While a rebuild offers every client, each offer looks for its record in
// every list on its way: walking the lists would make a start-up quadratic
// in the clients of one patcher. The first record of each short name, for
// clients and for levels apart, per list; a list whose size is not the one
// the index last saw (something else added or took a record) is indexed
// afresh before it is used.
struct ShortNames {
    struct List {
        long size = -1;
        std::unordered_map<Symbol*, Item*> clients, levels;
    };
    std::unordered_map<Linklist*, List> lists;

    List& synced(Linklist* list) {
        List& l = lists[list];
        long size = linklist_getsize(list);
        if (l.size == size) return l;
        l.clients.clear();
        l.levels.clear();
        for (Item* r : records_of(list)) (r->children ? l.levels : l.clients).try_emplace(r->short_name, r);
        l.size = size;
        return l;
    }
};

namespace {

// The record of `list` named `name` that is a patcher level (it has a child
// list) when `level`, else a client. A client and a level of one name stay
// records of their own when an object of one kind takes the other's name.
Item* find_short(Storage* x, Linklist* list, Symbol* name, bool level) {
    if (x->short_names) {
        ShortNames::List& l = x->short_names->synced(list);
        auto& names = level ? l.levels : l.clients;
        auto it = names.find(name);
        return it == names.end() ? nullptr : it->second;
    }
    for (Item* r : records_of(list))
        if (r->short_name == name && (r->children != nullptr) == level) return r;
    return nullptr;
}

// `r` was just appended to `list` under `name`, which no record of it had.
void appended_to(Storage* x, Linklist* list, Item* r, Symbol* name, bool level) {
    if (!x->short_names) return;
    auto it = x->short_names->lists.find(list);
    if (it == x->short_names->lists.end()) return;
    ShortNames::List& l = it->second;
    if (l.size + 1 != linklist_getsize(list)) return;  // indexed afresh when next used
    (level ? l.levels : l.clients).try_emplace(name, r);
    ++l.size;
}

// A new record for a patcher level, appended to `list`; null when memory runs out.
Item* level_new(Storage* x, Linklist* list, Symbol* name) {
    Item* r = item_new(x, name);
    if (!r) return nullptr;
    if (linklist_append(list, r) >= 0) {
        appended_to(x, list, r, name, true);
        return r;
    }
    object_free(r);
    return nullptr;
}

// A client's record by item_for_client, noted where it was appended (not a
// client bound elsewhere, which stays where it is).
Item* client_for(Storage* x, Linklist* list, Symbol* name, Symbol* full) {
    Item* r = item_for_client(x, list, name, full);
    if (r && !item_bound(r)) appended_to(x, list, r, name, false);
    return r;
}

bool ensure_children(Item* r) {
    if (!r->children) r->children = linklist_new();
    return r->children != nullptr;
}

// The patcher level the offer must end with: the storage object's parent
// patcher, or the top marker (null) when its patcher is a top-level one.
Patcher* end_level(Storage* x) {
    return jpatcher_get_parentpatcher(x->patcher);
}

// Steps of "vrex_new" and "autovrex_new" that refuse an offer outright: 0 to
// refuse, 1 to take it further.
// While subscribing, the subscription filter decides instead of `greedy`.
bool offer_admitted(Storage* x, Patcher** levels, int64_t offered) {
    if (x->initialising && !x->building) return false;
    if (x->subscribemode) return true;
    if (offered && x->greedy != 1) return false;
    if (x->greedy == 2 && levels[0] != x->patcher) return false;
    return true;
}

std::string joined(const std::string& path, Symbol* name) {
    return path.empty() ? std::string(name->s_name) : path + "::" + name->s_name;
}

// The default settings a new vrex client asks for.
void apply_vrex_defaults(Storage* x, Item* r) {
    Object* o = jbox_get_object(r->box);
    r->default_active = object_attr_getlong(o, voc.default_active) != 0;
    if (set_active(x, r->full_name, r->default_active)) {
        if (x->dirty) jpatcher_set_dirty(x->patcher, true);
        if (x->activewritemode) slots_modified_core(x, true);
        if (!x->building) windows_refresh_rows(x, r);
    }
    r->default_priority = clamp_to_int32(object_attr_getlong(o, voc.default_priority));
    Atom args[2] = {atom_sym(r->full_name), atom_long(r->default_priority)};
    set_priority(x, Atoms(args, 2));

    std::vector<Atom> interp;
    object_attr_getvalueof(o, voc.default_interp, interp);
    if (interp.empty() || interp[0].a_type != AtomType::Sym) return;
    r->default_interp_mode = interp_mode_from_symbol(atom_getsym(&interp[0]));
    if (interp.size() > 1 && interp[1].a_type == AtomType::Sym)
        r->default_interp_table = atom_getsym(&interp[1]);
    else if (interp.size() > 1)
        r->default_interp_arg = atom_getfloat(&interp[1]);
    interp.insert(interp.begin(), atom_sym(r->full_name));
    interp_set(x, interp);
}

// Before a rebuild unbinds them, records remember their boxes. A rebuild
// inside a rebuild (a nested storage client's) finds the records the outer
// one has not reached yet unbound: they keep the box remembered then.
void remember_boxes(Item* r) {
    if (Box* box = r->box) r->box_before_rebuild = box;
    for (Item* child : records_of(r->children)) remember_boxes(child);
}

void forget_boxes(Item* r) {
    r->box_before_rebuild = nullptr;
    for (Item* child : records_of(r->children)) forget_boxes(child);
}

}  // namespace

void scan(Storage* x, Patcher* p) {
    for (Box* b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b)) {
        Object* o = jbox_get_object(b);
        if (!o || o == x || !is_family(o)) continue;
        object_method_imp(o, voc.bubble_now, static_cast<Symbol*>(nullptr));
    }
    if (x->greedy == 2) return;
    for (Box* b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b)) {
        Object* o = jbox_get_object(b);
        if (!o) continue;
        long i = 0;
        while (Patcher* sub = object_subpatcher(o, &i)) scan(x, sub);
    }
}

void rebuild(Storage* x, bool with_clean_up) {
    if (!x->client_list) {
        x->client_list = linklist_new();
        if (!x->client_list) return;
    } else {
        for (Item* r : records_of(x->client_list)) {
            remember_boxes(r);
            item_gone(x, r);
        }
    }
    // A nested storage client rebuilds from inside a scan: the outer scan
    // is still building, and still needs the boxes, when the inner one ends.
    uint8_t was_building = x->building;
    x->building = 1;
    // The outermost rebuild indexes the lists for the offers (an inner one,
    // a nested storage client's, uses the same).
    if (!was_building) x->short_names = new ShortNames;
    scan(x, x->patcher);
    x->building = was_building;
    if (!was_building) {
        delete x->short_names;
        x->short_names = nullptr;
    }
    if (!was_building)
        for (Item* r : records_of(x->client_list)) forget_boxes(r);
    if (with_clean_up) clean_up(x, x->client_list);
    refresh_both_windows(x);
}

bool clean_up(Storage* x, Linklist* list) {
    std::vector<Item*> records = records_of(list);
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        Item* r = *it;
        if (item_bound(r)) {
            if (r->children) clean_up(x, r->children);
            continue;
        }
        item_unregister_entries(x, r);
        if (r->children) {
            for (Item* child : records_of(r->children)) item_unregister_tree(x, child);
        } else {
            item_report_remove(x, r);
        }
        linklist_chuckobject(list, r);
        retire(x, r);
    }
    return linklist_getsize(list) == 0;
}

int64_t offer_vrex(Storage* x, Patcher** levels, Symbol** names, int64_t n, int64_t offered) {
    if (!offer_admitted(x, levels, offered)) return 0;
    if (x->subscribemode && !subscription_filter(x, levels, names, n)) return 1;
    if (n == 0) {
        refresh_both_windows(x);
        return pass_on_answer(x);
    }
    Patcher* top = end_level(x);
    if (!x->client_list || levels[n - 1] != top) return pass_on_answer(x);

    Linklist* list = x->client_list;
    std::string path;
    Item* r = nullptr;
    Box* box = nullptr;
    bool changed = false;
    for (int64_t i = n - 1; i >= 0; --i) {
        bool at_top = i == n - 1;
        Symbol* name = at_top ? fam.top : names[i];
        box = at_top ? nullptr : jpatcher_resolvebox(levels[i], name);
        if (!at_top) path = joined(path, name);
        if (!at_top && !box) {
            refresh_both_windows(x);
            return pass_on_answer(x);
        }
        bool appended = false;
        r = find_short(x, list, name, i != 0);
        if (!r) {
            r = i == 0 ? client_for(x, list, name, gensym(path)) : level_new(x, list, name);
            if (!r) {
                object_error(x, "could not allocate internal patcher storage item");
                return 0;
            }
            appended = true;
        }
        if (i == 0) {
            // The client of that full name stands elsewhere, bound: it stays so.
            if (appended && item_bound(r)) break;
            Object* o = jbox_get_object(box);
            if (object_classname(o) == fam.vrexstorage && levels[0] == x->patcher) {
                object_warn(x,
                            "potential feedback routing detected. vrexstorage cannot manage "
                            "other vrexstorage objects in the same patcher.");
                return 0;
            }
            // A record unbound only by this rebuild is the same client again: its
            // settings survive the rebuild, so its defaults are not applied again.
            Box* before = r->box ? r->box : r->box_before_rebuild;
            changed = appended || before != box;
            // An offer for a client already bound to that box changes nothing.
            bool bound_now = r->box != box || !r->lookup_key;
            if (bound_now) {
                item_bind(r, box, gensym(path));
                item_register(x, r, true, true);
            }
            if (object_classname(o) == fam.vrexstorage) {
                // A nested storage object that offers itself again (as it does
                // when its own start-up ends) is a client already: no rebuild.
                if (bound_now && !x->nested_rebuild_guard) {
                    x->nested_rebuild_guard = 1;
                    rebuild(x, false);
                    x->nested_rebuild_guard = 0;
                }
                changed = false;
            }
            break;
        }
        if (at_top)
            item_bind_top(r);
        else
            item_bind(r, box, gensym(path));
        item_register(x, r, false, false);
        if (!ensure_children(r)) {
            object_error(x, "could not iterate patcher tree.");
            return pass_on_answer(x);
        }
        list = r->children;
    }
    if (changed && item_is_vrex(r)) apply_vrex_defaults(x, r);
    refresh_both_windows(x);
    return pass_on_answer(x);
}

int64_t offer_autovrex(Storage* x, Patcher** levels, Symbol** names, int64_t n, int64_t offered) {
    if (!offer_admitted(x, levels, offered)) return 0;
    if (n == 0) {
        refresh_both_windows(x);
        return pass_on_answer(x);
    }
    Patcher* top = end_level(x);
    if (!x->client_list || levels[n - 1] != top) return pass_on_answer(x);

    Linklist* list = x->client_list;
    std::string prefix;  // ends in "::" below the storage object's own level
    Item* group = nullptr;
    for (int64_t i = n - 1; i >= 0; --i) {
        bool at_top = i == n - 1;
        Symbol* name = at_top ? fam.top : names[i];
        Box* box = at_top ? nullptr : jpatcher_resolvebox(levels[i], name);
        if (!at_top && !box) {
            refresh_both_windows(x);
            return pass_on_answer(x);
        }
        Item* r = find_short(x, list, name, true);
        if (!r && !(r = level_new(x, list, name))) {
            object_error(x, "could not allocate internal patcher storage item");
            return 0;
        }
        if (at_top)
            item_bind_top(r);
        else
            item_bind(r, box, gensym(prefix + name->s_name));
        item_register(x, r, false, false);
        if (!ensure_children(r)) {
            object_error(x, "could not iterate patcher tree.");
            return pass_on_answer(x);
        }
        if (i == 0) {
            group = r;
            break;
        }
        if (!at_top) prefix += std::string(name->s_name) + "::";
        list = r->children;
    }

    group->autovrex_group = 1;
    group->autovrex_member = 1;
    Hashtab* members = object_method_obj<Hashtab>(jbox_get_object(group->box), voc.getattachtab);
    std::vector<Symbol*> keys = members ? hashtab_getkeys(members) : std::vector<Symbol*>{};
    if (keys.empty()) {
        refresh_both_windows(x);
        return pass_on_answer(x);
    }
    symbolarray_sort(keys);
    for (Symbol* k : keys) {
        Symbol* full = gensym(prefix + k->s_name);
        if (x->subscribemode && !subscription_filter_name(x, full)) continue;
        Item* r = find_short(x, group->children, k, false);
        if (!r) {
            r = client_for(x, group->children, k, full);
            if (!r) {
                object_error(x, "vrexstorage: error allocating autovrex contents");
                return 0;
            }
            if (item_bound(r)) continue;  // the client of that name stands elsewhere
        }
        Object* member = nullptr;
        if (hashtab_lookup(members, k, &member) != ERR_NONE || !member) continue;
        auto* box = static_cast<Box*>(member);
        if (r->box == box && r->lookup_key) continue;  // offered again: bound already
        item_bind(r, box, full);
        r->autovrex_member = 1;
        item_register(x, r, true, true);
    }
    refresh_both_windows(x);
    return pass_on_answer(x);
}

int64_t pass_on_answer(Storage* x) {
    if (x->subscribemode) return 1;
    if (!x->patcher) return 0;
    for (Patcher* q = jpatcher_get_parentpatcher(x->patcher); q;
         q = jpatcher_get_parentpatcher(q)) {
        for (Box* b = jpatcher_get_firstobject_of_class(q, fam.vrexstorage); b;
             b = jbox_get_nextobject_of_class(b)) {
            Object* other = jbox_get_object(b);
            if (!other || object_classname(other) != fam.vrexstorage) continue;
            if (has_name(jbox_get_varname(b)) && object_method_imp(other, voc.isgreedy)) return 1;
        }
    }
    return 0;
}

}  // namespace vrex
