/*
 * Keeps a tree of records for a storage object's clients, and three indexes into it: by name, by
 * alias, and by the box or attribute that identifies a client. A record is created, appended to a
 * list, bound to a box and then registered, which fills the indexes and reads the first value.
 * When its object goes, the record is unbound but stays in the tree; its index entries come out
 * separately before it is freed. The child lists own the records, so the indexes must let go
 * first. Lookups search the tables, or walk snapshots of the lists.
 */
#include "clients/items.h"

#include <algorithm>
#include <limits>
#include <string>

#include "clients/binding/host_object.h"
#include "clients/binding/names.h"
#include "clients/binding/vocab.h"
#include "clients/lifetime.h"
#include "host/locks.h"
#include "host/vocab.h"
#include "module/classes.h"
#include "slots/slot.h"
#include "storage/output.h"
#include "storage/storage.h"
#include "windows/refresh.h"
#include "zolt/console.h"
#include "zolt/params.h"

namespace vrex {

using namespace zolt;

namespace {

// The name fields start as the empty symbol, not null, so code that reads their text before
// binding has a symbol to read.
Object* item_create(Storage* owner, Symbol* short_name) {
    auto* r = static_cast<Item*>(object_alloc(classes.item));
    if (!r) return nullptr;
    r->owner = owner;
    r->short_name = short_name;
    r->full_name = fam.empty;
    r->interp_table = fam.empty;
    r->default_interp_table = fam.empty;
    return r;
}

// Runs for each record when its list is freed. Freeing the child list here frees the records below
// in turn, so a caller that has already freed that list must null the field first, as free_list
// does.
void item_free(Item* r) {
    {
        Lock lk(r->value_lock);
        value_free(r->last_value);
    }
    {
        Lock lk(r->data_lock);
        slot_entries_clear(r);
    }
    // Gives back the one this record added in item_refresh_pull, so the owner's count stays equal
    // to the number of living records with the flag set.
    if (r->pull_value && r->owner) r->owner->pull_clients.fetch_sub(1, std::memory_order_relaxed);
    if (Linklist* children = r->children) object_free(children);
}

Object* lookup_create(Item* item) {
    auto* r = static_cast<Lookup*>(object_alloc(classes.lookup));
    if (r) r->item = item;
    return r;
}

void detach_from_box(Storage* x, Item* r) {
    if (r->box && object_valid(r->box)) object_detach_byptr(x, r->box);
}

// Enters `r` under `key`, behind the records already chained there.
bool lookup_enter(Storage* x, Object* key, Item* r) {
    // Made before the table is searched, so running out of memory leaves the table and chain
    // untouched; the price is freeing it again when the record turns out to be entered.
    auto* entry = static_cast<Lookup*>(lookup_create(r));
    if (!entry) return false;
    Object* found = nullptr;
    if (hashtab_lookup(x->lookup_table, key, &found) != ERR_NONE) {
        hashtab_store(x->lookup_table, key, entry);
        return true;
    }
    auto* l = static_cast<Lookup*>(found);
    // Stops at the record's own entry or at the tail, whichever comes first. With A, B, C chained,
    // entering B stops at B and adds nothing; entering D stops at C and links D behind it.
    for (; l->next; l = l->next)
        if (l->item == r) break;
    if (l->item == r) {
        object_free(entry);  // entered already
        return true;
    }
    l->next = entry;
    return true;
}

// Takes `r` out of the chain under `key`. The lookup record taken out keeps
// its link onward, for a change report walking the chain now.
void lookup_remove(Storage* x, Object* key, Item* r) {
    Object* found = nullptr;
    if (hashtab_lookup(x->lookup_table, key, &found) != ERR_NONE) return;
    auto* head = static_cast<Lookup*>(found);
    if (head->item == r) {
        // The table holds just the head of a chain, so taking out the head means storing the
        // second entry under the key, or dropping the key when there is none.
        if (Lookup* rest = head->next)
            hashtab_store(x->lookup_table, key, rest);
        else
            hashtab_delete(x->lookup_table, key);
        retire(x, head);
        return;
    }
    for (Lookup *l = head, *next = l->next; next; l = next, next = l->next) {
        if (next->item != r) continue;
        // Bypasses the entry without touching its own link: with A, B, C and B taken out, A leads
        // to C, and a walk standing on B still reaches C.
        l->next = next->next.load();
        retire(x, next);
        return;
    }
}

bool has_children(const Item* r) {
    return r->children != nullptr;
}

Item* item_at(Linklist* list, long i) {
    return static_cast<Item*>(linklist_getindex(list, i));
}

}  // namespace

Class* item_class_register() {
    Class* c = class_new<Item>("vrexitem", item_create, item_free);
    class_register(ns_nobox(), c);
    return c;
}

Class* lookup_class_register() {
    Class* c =
        class_new<Lookup>("vrexlookup", lookup_create, static_cast<void (*)(Lookup*)>(nullptr));
    class_register(ns_nobox(), c);
    return c;
}

Item* item_new(Storage* x, Symbol* short_name) {
    // The two trailing arguments arrive in item_create as owner and short name. The new record is
    // in no list or table yet.
    return static_cast<Item*>(object_new_imp(ns_nobox(), voc.vrexitem, x, short_name));
}

// The box must be set before the last step, since item_refresh_pull asks the object through it.
// Entering the tables is left to item_register.
void item_bind(Item* r, Box* box, Symbol* full_name) {
    r->box = box;
    r->top = 0;
    r->full_name = full_name;
    // The record may have stood for another kind of object before.
    Object* o = jbox_get_object(box);
    r->nested_storage = o && object_classname(o) == fam.vrexstorage;
    r->autovrex_member = 0;
    item_refresh_pull(r);
}

void item_bind_top(Item* r) {
    r->box = nullptr;
    r->top = 1;
    r->full_name = fam.empty;
}

void item_refresh_pull(Item* r) {
    Object* o = jbox_get_object(r->box);
    uint8_t pull =
        o && object_getmethod(o, voc.vrexpullvalue) && object_method_imp(o, voc.vrexpullvalue) != 0;
    // The exchange yields the old flag, so the count moves on a change alone: 0 to 1 adds one,
    // asking again and getting 1 adds nothing, 1 to 0 takes one off.
    uint8_t was = r->pull_value.exchange(pull);
    if (was != pull && r->owner)
        r->owner->pull_clients.fetch_add(pull ? 1 : -1, std::memory_order_relaxed);
}

bool item_is_vrex(Item* r) {
    Object* o = jbox_get_object(r->box);
    return o && zgetfn(o, fam.isvrex) && object_method_imp(o, fam.isvrex) != 0;
}

// The output is cleared without freeing objects in it, so pass a vector that owns none. It stays
// empty when the box has no object or the object lacks the attribute.
void item_read_value(Item* r, std::vector<Atom>& out) {
    out.clear();
    // Holds the box for the whole read: item_gone on another thread clears the field, then waits
    // in box_uses_wait until this use ends.
    BoxUse use(r);
    Object* o = jbox_get_object(use.box());
    if (!o) return;
    if (r->attr_name) {
        if (!object_attr_get(o, r->attr_name)) return;
        object_attr_getvalueof(o, r->attr_name, out);
        // An attribute's atoms are the object's: the value keeps clones.
        for (Atom& a : out)
            if (a.a_type == AtomType::Obj && a.a_w.w_obj) a.a_w.w_obj = object_clone(a.a_w.w_obj);
        return;
    }
    // The host's value interface hands out a copy the caller owns.
    object_getvalueof(o, out);
}

// Only for values whose objects are clones. Emptying the vector makes a second call harmless.
void value_free(std::vector<Atom>& value) {
    for (Atom& a : value)
        if (a.a_type == AtomType::Obj && a.a_w.w_obj) object_free(a.a_w.w_obj);
    value.clear();
}

// The old value is moved out under the lock and freed after it is released, so readers of the
// value don't wait for object destructors.
void item_set_last_value(Item* r, std::vector<Atom> value) {
    std::vector<Atom> old;
    {
        Lock lk(r->value_lock);
        old.swap(r->last_value);
        r->last_value = std::move(value);
        last_value_moved(r);
    }
    value_free(old);
}

// Frees nothing: the caller's vector comes back with the old atoms and must go through value_free
// or be kept. The address note is renewed because the swap exchanges the buffers too.
void item_swap_last_value(Item* r, std::vector<Atom>& value) {
    Lock lk(r->value_lock);
    value.swap(r->last_value);
    last_value_moved(r);
}

// The root is skipped, and a full name the host can't resolve to a box leaves the record out of
// the tables. The lookup key is the box itself, or the attribute object for a client that is an
// attribute.
void item_register(Storage* x, Item* r, bool read_value, bool is_client) {
    if (r->top) return;
    Symbol* attr = nullptr;
    Box* box = jpatcher_resolvebox_ex(x->patcher, r->full_name, &attr, nullptr);
    if (!box) return;
    Object* key = r->box;
    if (attr) {
        r->attr_name = attr;
        // May yield null, in which case the record gets no lookup or name entry below, though its
        // value is still read and it can still be announced.
        if (Object* o = jbox_get_object(r->box)) key = object_attr_get(o, attr);
    }
    // Remembered apart from the full name, which a later binding may change: removal needs the key
    // the entry was stored under.
    r->registered_name = r->full_name;
    if (read_value) {
        std::vector<Atom> value;
        item_read_value(r, value);
        item_set_last_value(r, std::move(value));
    }
    if (key) {
        // Registered again under another key, the record must leave the old chain first, or a
        // lookup by the old key would still find it. The field is cleared before the chain is
        // changed, as in item_unregister_entries.
        if (Object* old = r->lookup_key; old && old != key) {
            r->lookup_key = nullptr;
            lookup_remove(x, old, r);
        }
        if (!lookup_enter(x, key, r)) {
            object_error(x, "could not create quick-lookup object for this item %s",
                         r->full_name->s_name);
        } else {
            r->lookup_key = key;
            // Stored as a reference: the record belongs to its list, and the table must not free
            // it.
            hashtab_storeflags(x->name_table, r->registered_name, r, OBJ_FLAG_REF);
        }
    }
    if (read_value && x->outputmode && !x->initialising) {
        // Held while sending, so another thread can't swap the atoms away during the output.
        Lock lk(r->value_lock);
        send_client_value(x, r->full_name, r->last_value);
    }
    Object* o = r->box ? jbox_get_object(r->box) : nullptr;
    if (o && object_valid(o) && object_attach_byptr_register(x, r->box, ns_box()) == ERR_NONE &&
        object_parameter_is_parameter(o) && object_parameter_is_in_zolttilde(o)) {
        // Host calls: main thread.
        r->priority = static_cast<int32_t>(
            std::clamp<int64_t>(object_parameter_get_order(o), std::numeric_limits<int32_t>::min(),
                                std::numeric_limits<int32_t>::max()));
    }
    // Set even with notifymode off, so a client registered silently still reports its removal if
    // the mode is on by then.
    if (is_client) r->removal_due = 1;
    if (is_client && x->notifymode) {
        Atom a = atom_sym(r->registered_name);
        object_obex_dumpout(x, voc.client_add, Atoms(&a, 1));
    }
}

void item_report_remove(Storage* x, Item* r) {
    if (!r->removal_due) return;
    // Cleared before the mode is tested: a removal that happens while notifymode is off is used
    // up, not reported later.
    r->removal_due = 0;
    if (!x->notifymode) return;
    Atom a = atom_sym(r->full_name ? r->full_name : fam.empty);
    object_obex_dumpout(x, voc.client_remove, Atoms(&a, 1));
}

// Unbinds but leaves the record in its list and tables, with its slots, so the client can come
// back. Detaching needs the box, so it precedes the clearing.
void item_gone(Storage* x, Item* r) {
    windows_forget_row(x, r);
    if (item_bound(r)) {
        if (!r->top) detach_from_box(x, r);
        if (!has_children(r)) item_report_remove(x, r);
        // Must be cleared before the wait: a use that starts afterwards then reads null, and the
        // wait covers those that may have read the old box.
        r->box = nullptr;
        r->top = 0;
        box_uses_wait(r);
        item_set_last_value(r, {});
    }
    // Children are visited even when this record was unbound already, since they may still be
    // bound.
    for (Item* child : records_of(r->children)) item_gone(x, child);
}

void item_unregister_entries(Storage* x, Item* r) {
    if (r->alias) hashtab_chuckkey(x->alias_table, r->alias);
    if (!r->lookup_key) return;
    Object* found = nullptr;
    // The entry is removed only if it is this record's own; another record may have been stored
    // under the same name since.
    if (r->registered_name && hashtab_lookup(x->name_table, r->registered_name, &found) == ERR_NONE &&
        found == r)
        hashtab_chuckkey(x->name_table, r->registered_name);
    // Not named the key any more before it leaves the table (see client_changed).
    Object* key = r->lookup_key;
    r->lookup_key = nullptr;
    lookup_remove(x, key, r);
}

void item_unregister_tree(Storage* x, Item* r) {
    item_unregister_entries(x, r);
    if (!r->top) detach_from_box(x, r);
    if (r->children) {
        // A record with a child list is a patcher level and reports nothing itself; the clients
        // below it do.
        for (Item* child : records_of(r->children)) item_unregister_tree(x, child);
    } else {
        item_report_remove(x, r);
    }
}

namespace {

void free_list(Storage* x, Linklist* list) {
    for (Item* r : records_of(list)) {
        // Noted now because the child list is nulled below, after which a patcher level would look
        // like a client and report a removal.
        bool had_children = r->children != nullptr;
        if (had_children) {
            free_list(x, r->children);
            // The recursive call freed the list, and item_free would free it a second time if the
            // pointer stayed.
            r->children = nullptr;
        }
        item_unregister_entries(x, r);
        if (!r->top) detach_from_box(x, r);
        if (!had_children) item_report_remove(x, r);
    }
    object_free(list);  // frees each record
}

}  // namespace

void items_free(Storage* x) {
    if (!x->client_list) return;
    free_list(x, x->client_list);
    x->client_list = nullptr;
}

Linklist* top_level(Storage* x) {
    if (!x->client_list) return nullptr;
    Item* root = item_at(x->client_list, 0);
    return root ? root->children.load() : nullptr;
}

// The tables are tried first, so a placeholder is found before the host is asked to resolve a
// path. Without adoption the placeholder stays in its table.
Item* find_by_name(Storage* x, Symbol* name, bool adopt) {
    if (!name) return nullptr;
    Object* found = nullptr;
    if (hashtab_lookup(x->name_table, name, &found) == ERR_NONE) return static_cast<Item*>(found);
    if (x->placeholders && hashtab_lookup(x->placeholders, name, &found) == ERR_NONE) {
        if (adopt) hashtab_chuckkey(x->placeholders, name);
        return static_cast<Item*>(found);
    }
    if (std::string_view(name->s_name).starts_with("::")) {
        Box* box = jpatcher_resolvebox(x->patcher, name);
        Linklist* list = top_level(x);
        if (!box || !list) return nullptr;
        // No attribute is given, so this answers the first record bound to the box, even if that
        // record stands for one of the object's attributes.
        return find_by_box(list, box, nullptr, nullptr);
    }
    return nullptr;
}

namespace {

// The list of the hierarchy below `list` (or `list` itself) that holds `r`.
Linklist* list_holding(Linklist* list, Item* r) {
    if (!list) return nullptr;
    if (linklist_objptr2index(list, r) >= 0) return list;
    for (Item* record : records_of(list))
        if (Linklist* found = list_holding(record->children, r)) return found;
    return nullptr;
}

// A client known under `full`, or the placeholder of that name, taken out of
// where it stands into `list`; null when there is none or `list` can't take it.
Item* taken_over(Storage* x, Linklist* list, Symbol* full) {
    Object* found = nullptr;
    if (hashtab_lookup(x->name_table, full, &found) == ERR_NONE) {
        auto* r = static_cast<Item*>(found);
        if (r->children) return nullptr;  // a patcher level is no client to take over
        if (item_bound(r)) return r;
        Linklist* from = list_holding(x->client_list, r);
        // Already in the right list: nothing to move. In no list at all: null, and item_for_client
        // makes a new record.
        if (!from || from == list) return from ? r : nullptr;
        // Appended before it leaves the old list, so a failed append loses nothing and the record
        // is never outside the hierarchy. The chuck removes it without freeing it.
        if (linklist_append(list, r) < 0) return nullptr;
        linklist_chuckobject(from, r);
        return r;
    }
    if (!x->placeholders || hashtab_lookup(x->placeholders, full, &found) != ERR_NONE)
        return nullptr;
    // Same order as above: if the append fails, the placeholder is still in its table.
    if (linklist_append(list, found) < 0) return nullptr;
    return find_by_name(x, full, true);  // the placeholder, out of its table now
}

}  // namespace

Item* item_for_client(Storage* x, Linklist* list, Symbol* short_name, Symbol* full) {
    if (Item* r = taken_over(x, list, full)) return r;
    Item* r = item_new(x, short_name);
    if (!r) return nullptr;
    if (linklist_append(list, r) >= 0) return r;
    // No list took the record, so nobody else would free it.
    object_free(r);
    return nullptr;
}

// This level is searched in full before deeper ones, so a shallower match wins.
Item* find_by_box(Linklist* list, Box* box, Symbol* attr, Item** parent) {
    // A snapshot: a recall on another thread may sort the list meanwhile.
    std::vector<Item*> records = records_of(list);
    for (Item* r : records)
        if (r->box == box && (!attr || r->attr_name == attr)) return r;
    for (Item* r : records) {
        if (!r->children) continue;
        if (Item* found = find_by_box(r->children, box, attr, parent)) {
            // The innermost level sets it first and outer ones leave it alone, so the caller must
            // pass it in as null. A match in the starting list leaves it null.
            if (parent && !*parent) *parent = r;
            return found;
        }
    }
    return nullptr;
}

Item* find_by_key(Storage* x, Object* key, Box* box) {
    Object* found = nullptr;
    if (!key || hashtab_lookup(x->lookup_table, key, &found) != ERR_NONE) return nullptr;
    auto* l = static_cast<Lookup*>(found);
    // A key with one entry answers without comparing boxes; the box matters only to tell chained
    // clients apart.
    if (!l->next) return l->item;
    for (; l; l = l->next)
        if (l->item->box == box) return l->item;
    return nullptr;
}

// A run of colons counts as one separator: "a::b::c" gives "a" and the rest "b::c", found at index
// 3. With trailing colons, as in "a::", the rest is empty and the record "a" itself is the answer.
Item* find_by_path(Linklist* list, std::string_view path, Item** parent) {
    if (!list) return nullptr;
    size_t cut = path.find(':');
    std::string_view first = path.substr(0, cut);
    if (first.size() > 2047) first = first.substr(0, 2047);
    std::string_view rest;
    if (cut != std::string_view::npos) {
        size_t next = path.find_first_not_of(':', cut);
        rest = next == std::string_view::npos ? std::string_view() : path.substr(next);
    }
    std::vector<Item*> records = records_of(list);
    for (Item* r : records) {
        if (first != r->short_name->s_name) continue;
        if (rest.empty()) return r;
        if (r->children) {
            // Set before descending and overwritten by deeper levels, so on success it is the
            // direct parent. After a failed search it may hold a leftover, so trust it only with a
            // record returned.
            if (parent) *parent = r;
            if (Item* found = find_by_path(r->children, rest, parent)) return found;
        }
        // Only the first record of that short name is followed; if it leads nowhere, the groups
        // below are still tried.
        break;
    }
    for (Item* r : records) {
        if (!r->autovrex_group || !r->children) continue;
        if (parent) *parent = r;
        // The whole path is passed on, not the rest, because a group uses up no part of it.
        if (Item* found = find_by_path(r->children, path, parent)) return found;
    }
    return nullptr;
}

void refresh_windows(Storage* x) {
    if (!x->building) windows_refresh_contents(x);
}

std::vector<Item*> records_of(Linklist* list) {
    std::vector<Item*> out;
    if (!list) return out;
    for (Object* o : linklist_snapshot(list)) out.push_back(static_cast<Item*>(o));
    return out;
}

namespace {

thread_local std::vector<Object*> t_walks;

// Starts comparing at the second record of this walk, since those below `first` belong to outer
// walks. Equal neighbours count as ordered, and so do lists of none or one.
bool in_priority_order(const std::vector<Object*>& records, size_t first) {
    for (size_t i = first + 1; i < records.size(); ++i)
        if (static_cast<Item*>(records[i])->priority < static_cast<Item*>(records[i - 1])->priority)
            return false;
    return true;
}

}  // namespace

Records::Records(Linklist* list, bool by_priority) : buffer_(&t_walks), first_(t_walks.size()) {
    if (list && linklist_snapshot_append(list, *buffer_) == ERR_NONE && by_priority &&
        !in_priority_order(*buffer_, first_)) {
        sort_by_priority(list);
        // Drops this walk's unsorted part and takes it again: with 4 outer records and a list of
        // 3, the buffer goes from 7 back to 4 and to 7 again, the outer 4 untouched.
        buffer_->resize(first_);
        linklist_snapshot_append(list, *buffer_);
    }
    last_ = buffer_->size();
}

// Cuts the buffer back to where this walk began, which is right only if inner walks have ended
// before. The capacity stays for the next walk.
Records::~Records() {
    buffer_->resize(first_);
}

void sort_by_priority(Linklist* list) {
    linklist_sort(list, [](Object* a, Object* b) {
        return static_cast<Item*>(a)->priority < static_cast<Item*>(b)->priority;
    });
}

}  // namespace vrex
