#include "clients/changes.h"

#include <string>
#include <vector>

#include "clients/binding/layer.h"
#include "clients/binding/vocab.h"
#include "clients/items.h"
#include "clients/lifetime.h"
#include "clients/settings.h"
#include "host/locks.h"
#include "host/vocab.h"
#include "recall/compare.h"
#include "recall/send.h"
#include "storage/output.h"
#include "storage/storage.h"
#include "windows/refresh.h"
#include "zolt/console.h"

namespace vrex {

using namespace zolt;

namespace {

Symbol* changed_attr(Symbol* msg, void* data) {
    return msg == com->s_attr_modified && data ? attr_name(static_cast<Attr*>(data)) : nullptr;
}

bool holds_vrex(Box* b) {
    Object* o = jbox_get_object(b);
    return o && zgetfn(o, fam.isvrex);
}

// Whether a client's own change may go out now, per `outputmode`; modes 2, 4
// and 6 then ask whether its value differs.
bool may_report(Storage* x) {
    switch (x->outputmode) {
        case 1:
        case 2:
        case 3:
        case 4:
            return true;
        case 5:
        case 6:
            return !in_context(EVENTCONTEXT_STORAGE);
        default:
            return false;
    }
}

// Whether the client's own change goes out, per `outputmode`.
bool reported(Storage* x, Item* r, Atoms value) {
    if (!may_report(x)) return false;
    switch (x->outputmode) {
        case 2:
        case 4:
        case 6: {
            Lock lk(r->value_lock);
            return !values_equal(r->last_value, value);
        }
        default:
            return true;
    }
}

// The room of the values change reports read, which the next report on this
// thread reuses (a report inside a report makes its own).
thread_local std::vector<Atom> t_report_room;

// The change report: the client's new value becomes its last value and,
// per `outputmode`, goes out under its full name.
void change_report(Storage* x, Item* r) {
    std::vector<Atom> value;
    value.swap(t_report_room);
    item_read_value(r, value);
    bool out = reported(x, r, value);
    item_swap_last_value(r, value);
    value_free(value);
    t_report_room.swap(value);
    if (!out) return;
    Lock lk(r->value_lock);
    send_client_value(x, r->full_name, r->last_value);
}

Item* child_named(Item* node, Symbol* name) {
    if (!node || !node->children) return nullptr;
    for (Item* r : records_of(node->children))
        if (r->short_name == name) return r;
    return nullptr;
}

bool no_child_bound(Item* r) {
    for (Item* child : records_of(r->children))
        if (child->box) return false;
    return true;
}

}  // namespace

void client_changed(Storage* x, Symbol* msg, Object* sender, void* data) {
    Walk walk(x);
    auto* box = static_cast<Box*>(sender);
    Symbol* attr = changed_attr(msg, data);
    Item* r = attr ? find_by_key(x, static_cast<Attr*>(data), box) : nullptr;
    // The report of a value a recall is setting now: its record is known.
    if (!r && !attr) r = client_being_set(x, box);
    if (!r) r = find_by_key(x, sender, box);
    if (!r) return;
    // Whether a store pulls a vrex's value is asked when that changes, not at every store.
    static Symbol* const pullvalue = gensym("pullvalue");
    if (attr == pullvalue) {
        Item* v = find_by_key(x, sender, box);
        if (v && item_is_vrex(v)) item_refresh_pull(v);
    }

    if (x->recalling) {
        if (attr && attr != (holds_vrex(box) ? r->short_name : r->attr_name)) return;
        // The recall replaces the last value with its entry right after: only
        // a report that goes out needs the value read.
        if (!may_report(x) && keeping_value(r)) return;
        change_report(x, r);
        return;
    }
    if (!x->client_list) return;
    bool value_change = msg == com->s_modified || msg == com->s_valueset ||
                        (attr && attr == r->attr_name) ||
                        (attr && attr == r->short_name && jbox_get_maxclass(box) == com->s_newobj &&
                         !holds_vrex(box));
    if (value_change) {
        change_report(x, r);
        windows_refresh_cell(x, r, voc.data);
        if (!x->edited) {
            x->edited = 1;
            if (!x->building) windows_refresh_storage(x);
        }
    } else if (attr == com->s_varname) {
        qelem_set(x->rebuild_task);
    }
}

void autovrex_member_new(Storage* x, Object* sender, Symbol* member) {
    if (!x->client_list || !member) return;
    Item* node = find_by_key(x, sender, static_cast<Box*>(sender));
    if (!node || !node->children) return;
    std::string prefix = node->full_name->s_name;
    size_t colon = prefix.rfind(':');
    prefix = colon == std::string::npos ? std::string() : prefix.substr(0, colon + 1);
    Symbol* full = gensym(prefix + member->s_name);
    Object* group = jbox_get_object(static_cast<Box*>(sender));
    Object* bound = group ? object_method_obj(group, fam.resolvename, member) : nullptr;
    if (!bound) return;
    if (x->subscribemode && !subscription_filter_name(x, full)) return;
    Item* r = child_named(node, member);
    if (!r) {
        r = item_for_client(x, node->children, member, full);
        if (!r) {
            object_error(x, "error allocating autovrex contents");
            return;
        }
        if (item_bound(r)) return;  // the client of that name stands elsewhere
    }
    Box* box = object_get_box(bound);
    if (r->box && r->box == box) return;
    item_bind(r, box, full);
    r->autovrex_member = 1;
    item_register(x, r, true, true);
    qelem_set(x->refresh_task);
}

void autovrex_member_free(Storage* x, Object* sender, Symbol* member) {
    if (!x->client_list || !member) return;
    Item* node = find_by_key(x, sender, static_cast<Box*>(sender));
    if (Item* r = child_named(node, member)) item_gone(x, r);
}

void client_gone(Storage* x, Object* sender, void* data) {
    auto* box = static_cast<Box*>(sender);
    Item* parent = nullptr;
    Item* r = find_by_box(top_level(x), box, nullptr, &parent);
    if (!r) return;
    if (r->children && data) {
        if (Item* child = child_named(r, static_cast<Symbol*>(data))) item_gone(x, child);
    } else {
        item_gone(x, r);
    }
    Object* o = jbox_get_object(box);
    if (o && object_valid(o)) {
        long first = 0;
        bool rebuild = jbox_get_maxclass(box) == fam.bpatcher || object_subpatcher(o, &first) ||
                       (parent && (parent->autovrex_group || no_child_bound(parent))) ||
                       object_classname(o) == fam.vrexstorage;
        if (rebuild) qelem_set(x->rebuild_task);
    }
    refresh_windows(x);
}

}  // namespace vrex
