#include "slots/edit.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <unordered_set>
#include <vector>

#include "clients/binding/vocab.h"
#include "clients/discovery.h"
#include "clients/items.h"
#include "clients/settings.h"
#include "host/locks.h"
#include "host/vocab.h"
#include "recall/modified.h"
#include "slots/names.h"
#include "slots/slot.h"
#include "slots/slot_number.h"
#include "slots/store.h"
#include "storage/defer.h"
#include "storage/output.h"
#include "storage/storage.h"
#include "windows/refresh.h"
#include "zolt/console.h"
#include "zolt/patcher.h"

namespace vrex {

using namespace zolt;

namespace {

constexpr int32_t kLargestSlot = std::numeric_limits<int32_t>::max();

// Runs `fn` on every record of the list, depth first, that has a slot-entry
// list and whose data lock can be taken; a busy record's children still are.
template <class Fn>
void each_entry_list(Linklist* list, const Fn& fn) {
    for (Item* r : records_of(list)) {
        {
            TryLock data(r->data_lock);
            if (data.held() && slot_entries_listed(r)) fn(r);
        }
        if (r->children) each_entry_list(r->children, fn);
    }
}

// Takes the first entry of every number in `doomed` out of the record's
// entries, as one slot_entry_remove per number would, in one pass.
void drop_first_entries(Item* r, std::unordered_set<int32_t> doomed) {
    slot_entries_erase_if(r, [&doomed](const Slot& e) { return doomed.erase(e.number) > 0; });
}

// Where "renumber" takes each number: the used slots from 1 up become 1, 2,
// 3, ... in their order, a number above the largest used slot moves down by
// the gaps below it, and a number in a gap has no place (its name goes, its
// entries are detached), just as one "remove" per missing number from the
// top down would leave them. 0 and below stay.
class Renumbering {
public:
    explicit Renumbering(const std::map<int64_t, uint8_t>& used) {
        for (const auto& [slot, flags] : used)
            if (slot >= 1) used_.push_back(slot);
    }
    // Whether any number moves: not when the used slots are 1 to n already.
    bool moves() const {
        return !used_.empty() && used_.back() != static_cast<int64_t>(used_.size());
    }
    // The number's new place; none for a number in a gap.
    std::optional<int64_t> place(int64_t n) const {
        if (n < 1 || used_.empty()) return n;
        if (n > used_.back()) return n - used_.back() + static_cast<int64_t>(used_.size());
        auto it = std::lower_bound(used_.begin(), used_.end(), n);
        if (*it != n) return std::nullopt;
        return it - used_.begin() + 1;
    }
    // The same for numbers asked in ascending order, each found by walking on
    // from where the last one was (`*at`, 0 at first): a client's entries in
    // one pass over them and the used slots, without a search per entry.
    std::optional<int64_t> place_after(int64_t n, size_t* at) const {
        if (n < 1 || used_.empty() || n > used_.back()) return place(n);
        while (*at < used_.size() && used_[*at] < n) ++*at;
        if (*at == used_.size() || used_[*at] != n) return std::nullopt;
        return static_cast<int64_t>(*at) + 1;
    }
    // Where slot B of the current slot goes: the removes that close a gap
    // under it leave it at the place of the used slot above the gap.
    int64_t place_of_b(int64_t n) const {
        if (n < 1 || used_.empty() || n > used_.back()) return place(n).value_or(n);
        return std::lower_bound(used_.begin(), used_.end(), n) - used_.begin() + 1;
    }

private:
    std::vector<int64_t> used_;  // ascending
};

// Gives every entry of the record numbered 1 or more its place (detaching it
// when it has none), in one pass: the entries come in ascending order, so the
// gaps cost nothing.
void place_entries(Item* r, const Renumbering& places) {
    size_t at = 0;
    slot_entries_renumber(r, 1, [&places, &at](int32_t n) {
        return static_cast<int32_t>(places.place_after(n, &at).value_or(-1));
    });
}

// Slots A and B of the current slot after slot `slot` was removed; whether
// either moved. The atoms follow later (current_moved).
bool current_follows_removal(Storage* x, int64_t slot) {
    std::lock_guard<std::mutex> lk(x->current_lock);
    int32_t a = x->current_a;
    int32_t b = x->current_b;
    if (a == slot) {
        a = b = -1;
    } else {
        if (a > slot) --a;
        if (b > slot) --b;
    }
    bool moved = a != x->current_a || b != x->current_b;
    x->current_a = a;
    x->current_b = b;
    return moved;
}

// The current atoms follow slots A and B (the position stays); then the
// listeners and the storage window hear of it.
void current_moved(Storage* x) {
    int32_t a;
    int32_t b;
    double position;
    {
        std::lock_guard<std::mutex> lk(x->current_lock);
        a = x->current_a;
        b = x->current_b;
        atom_setlong(&x->current_atoms[0], a);
        atom_setlong(&x->current_atoms[1], b);
        x->current_count = b < 0 ? 1 : 3;
        position = b >= 0 ? atom_getfloat(&x->current_atoms[2]) : 0.0;
    }
    object_notify(x, com->s_modified, nullptr);
    windows_storage_setslot(x, a, b, position);
}

// No slot is current any more: the current atoms are the single -1.
void current_none(Storage* x) {
    std::lock_guard<std::mutex> lk(x->current_lock);
    x->current_a = x->current_b = -1;
    x->current_count = 1;
    atom_setlong(&x->current_atoms[0], -1);
}

// Whether slot A is `slot`; then no slot is current any more.
bool current_deleted(Storage* x, int64_t slot) {
    {
        std::lock_guard<std::mutex> lk(x->current_lock);
        if (x->current_a != slot) return false;
    }
    current_none(x);
    return true;
}

// The store handler's all-clients form into `slot`.
void store_all(Storage* x, int64_t slot) {
    Atom a = atom_long(slot);
    storage_store(x, nullptr, Atoms(&a, 1));
}

// The end of every edit that moved slots.
void slots_moved(Storage* x) {
    windows_storage_rebuild_slots(x);
    object_notify(x, voc.slot_modified, nullptr);
}

// The Clear path of "delete".
void clear_slots(Storage* x) {
    if (!x->client_list) return;
    delete_unlocked_slots(x, true);
    slots_modified_core(x, true);
    slots_moved(x);
}

bool used(Storage* x, int64_t slot) {
    return x->slot_maps.used(slot);
}

// A destination below 1 asks for the next free slot; -1 (and the error
// posted) when there is none.
int32_t destination_of(Storage* x, int32_t asked) {
    if (asked >= 1) return asked;
    int32_t next = next_free_slot(x);
    if (next < 0) object_error(x, "could not determine next available slot");
    return next;
}

// Step 4 of either "copy": whether a used destination could be made free.
bool free_destination(Storage* x, int32_t destination) {
    if (!used(x, destination)) return true;
    if (slot_locked(x, destination)) {
        object_error(x, "cannot overwrite locked slot");
        return false;
    }
    delete_slot(x, destination);
    return true;
}

void copy_local(Storage* x, Atoms args) {
    std::optional<int32_t> source = slot_number(x, args[0]);
    std::optional<int32_t> asked = source && args.size() >= 2 ? slot_number(x, args[1]) : 0;
    if (!source || !asked) return;
    int32_t destination = destination_of(x, *asked);
    if (destination < 0) return;
    if (!used(x, *source)) {
        object_error(x, "invalid source slot specified");
        return;
    }
    if (destination == *source) return;
    if (!free_destination(x, destination)) return;
    if (Linklist* list = top_level(x)) {
        copy_entries(list, *source, destination);
        mark_used(x, destination);
    }
    set_slot_name(x, destination, names_slotname_get(x, *source));
    slots_modified_core(x, true);
    windows_storage_addslot(x, destination);
}

// The object a "copy" path names: resolved from the object's patcher, else
// through the alias table.
Object* resolve_remote(Storage* x, Symbol* path) {
    if (Object* o = jpatcher_resolveobj(x->patcher, path)) return o;
    if (path == fam.empty) return nullptr;
    Item* r = find_with_alias(x, path);
    return r && r->registered_name ? jpatcher_resolveobj(x->patcher, r->registered_name) : nullptr;
}

void copy_remote(Storage* x, Symbol* path, Atoms args) {
    Object* other = resolve_remote(x, path);
    if (!other) return;
    if (!object_classname_compare(other, fam.vrexstorage)) {
        object_error(x, "path does not refer to a vrexstorage");
        return;
    }
    // Without a source atom no slot is named: -1 is never used.
    std::optional<int32_t> source = args.size() >= 2 ? slot_number(x, args[1]) : -1;
    std::optional<int32_t> asked = source && args.size() >= 3 ? slot_number(x, args[2]) : 0;
    if (!source || !asked) return;
    int32_t destination = destination_of(x, *asked);
    if (destination < 0) return;
    Symbol* isusedslot = gensym("isusedslot");
    if (!zgetfn(other, isusedslot)) return;
    if (object_method_imp(other, isusedslot, static_cast<int64_t>(*source)) == 0) {
        object_error(x, "invalid source slot in remote object specified");
        return;
    }
    if (!free_destination(x, destination)) return;
    Symbol* getitemlist = gensym("getitemlist");
    Linklist* ours = top_level(x);
    Linklist* theirs =
        zgetfn(other, getitemlist) ? object_method_obj<Linklist>(other, getitemlist) : nullptr;
    if (!ours || !theirs) return;
    copy_remote_entries(theirs, ours, *source, destination);
    mark_used(x, destination);
    Symbol* slotname_get = gensym("slotname_get");
    if (zgetfn(other, slotname_get)) {
        Symbol* name =
            object_method_obj<Symbol>(other, slotname_get, static_cast<int64_t>(*source));
        if (name && name != fam.empty) set_slot_name(x, destination, name);
    }
    slots_modified_core(x, true);
    windows_storage_addslot(x, destination);
}

// Adds to the record a copy of `e` (its objects cloned) numbered
// `destination`; the caller holds the record's data lock. The copy is whole
// before it is added: adding may move `e`.
void add_copy(Item* r, const Slot* e, int32_t destination) {
    std::optional<Slot> copy = slot_entry_new(destination);
    if (!copy || slot_entry_set(slot_entry_atoms(e), &*copy) != ERR_NONE) return;
    slot_entry_add(r, std::move(*copy));
}

// One local record's copy of the remote record's entry. Both data locks are
// only tried (a busy record is left out), so holding one while trying the
// other can't deadlock; copying from itself takes its one lock once.
void copy_remote_entry(Item* from, Item* to, int32_t source, int32_t destination) {
    TryLock ours(to->data_lock);
    if (!ours.held()) return;
    std::optional<TryLock> theirs;
    if (from != to && !theirs.emplace(from->data_lock).held()) return;
    slot_entries_make(to);
    if (const Slot* e = slot_entry_lookup(from, source)) add_copy(to, e, destination);
}

// A value whose objects are its own clones, freed with it.
class OwnedValue {
public:
    OwnedValue() = default;
    OwnedValue(const OwnedValue&) = delete;
    OwnedValue& operator=(const OwnedValue&) = delete;
    ~OwnedValue() { release(); }

    void assign(Atoms from) {
        release();
        atoms_.assign(from.begin(), from.end());
        for (Atom& a : atoms_)
            if (a.a_type == AtomType::Obj && a.a_w.w_obj) a.a_w.w_obj = object_clone(a.a_w.w_obj);
    }
    Atoms atoms() const { return atoms_; }
    bool empty() const { return atoms_.empty(); }

private:
    void release() {
        for (Atom& a : atoms_)
            if (a.a_type == AtomType::Obj && a.a_w.w_obj) object_free(a.a_w.w_obj);
        atoms_.clear();
    }
    std::vector<Atom> atoms_;
};

// Main thread (the "initial" attribute is main-thread state). What
// "fillempty" gives the record's empty entries: its vrex's initial value,
// else its last value, else 0.
void fill_value(Item* r, OwnedValue& out) {
    static Symbol* const initial = gensym("initial");
    Object* o = jbox_get_object(r->box);
    if (o && object_classname(o) == fam.vrex) {
        std::vector<Atom> value;
        if (object_attr_getvalueof(o, initial, value) == ERR_NONE && !value.empty()) {
            out.assign(value);
            return;
        }
    }
    {
        // Change reports and recalls replace the last value on other threads.
        Lock value(r->value_lock);
        out.assign(r->last_value);
    }
    if (out.empty()) {
        Atom zero = atom_long(0);
        out.assign(Atoms(&zero, 1));
    }
}

// Fills the record's empty entries of the unlocked used slots `unlocked`;
// whether any was filled. The caller holds the record's data lock.
bool fill_entries(Item* r, const std::vector<int64_t>& unlocked, Atoms value) {
    slot_entries_make(r);
    bool filled = false;
    std::vector<Slot> fresh;
    for (int64_t slot : unlocked) {
        auto number = static_cast<int32_t>(slot);
        Slot* e = slot_entry_lookup(r, number);
        if (!e) {
            if (number < 0) continue;
            // Out of memory: this slot stays empty, as any entry memory can't be had for.
            try {
                e = &fresh.emplace_back(number);
            } catch (const std::bad_alloc&) {
                continue;
            }
        }
        if (slot_entry_empty(e) && slot_entry_set(value, e) == ERR_NONE) filled = true;
    }
    // Added once every slot was looked up: adding moves the entries.
    for (Slot& e : fresh) slot_entry_add(r, std::move(e));
    return filled;
}

}  // namespace

void edit_insert(Storage* x, int64_t asked) {
    std::optional<int32_t> slot = slot_number(x, asked);
    int64_t largest = x->slot_maps.largest();
    if (!slot || *slot < 1 || largest < 0) return;
    if (*slot > largest) {
        store_all(x, *slot);
        slots_moved(x);
        return;
    }
    if (largest >= kLargestSlot) {
        object_error(x, "cannot insert slot: slot %d is in use", kLargestSlot);
        return;
    }
    if (x->client_list) {
        x->slot_maps.shift_names(*slot, 1);
        shift_entries_up(x->client_list, *slot);
        x->slot_maps.shift_used(*slot, 1);
        store_all(x, *slot);
    }
    slots_moved(x);
}

void edit_remove(Storage* x, int64_t asked) {
    std::optional<int32_t> slot = slot_number(x, asked);
    if (!slot || *slot < 1) return;
    if (slot_locked(x, *slot)) {
        object_error(x, "cannot remove locked slot");
        return;
    }
    if (!x->client_list) return;
    x->slot_maps.erase_name(*slot);
    x->slot_maps.shift_names(int64_t{*slot} + 1, -1);
    shift_entries_down(x->client_list, *slot);
    x->slot_maps.erase_used(*slot);
    x->slot_maps.shift_used(int64_t{*slot} + 1, -1);
    if (current_follows_removal(x, *slot)) current_moved(x);
    slots_moved(x);
}

void edit_renumber(Storage* x) {
    int32_t a;
    int32_t b;
    {
        std::lock_guard<std::mutex> lk(x->current_lock);
        a = x->current_a;
        b = x->current_b;
    }
    // Every number moves at once, whatever the gaps (a remove would do
    // nothing without a client list).
    Renumbering places(x->slot_maps.used_slots());
    if (x->client_list && places.moves()) {
        auto place = [&places](int64_t n) { return places.place(n); };
        x->slot_maps.place_names(place);
        each_entry_list(x->client_list, [&places](Item* r) { place_entries(r, places); });
        x->slot_maps.place_used(place);
        std::lock_guard<std::mutex> lk(x->current_lock);
        if (!places.place(x->current_a)) {
            x->current_a = x->current_b = -1;
        } else {
            x->current_a = static_cast<int32_t>(*places.place(x->current_a));
            x->current_b = static_cast<int32_t>(places.place_of_b(x->current_b));
        }
    }
    bool moved;
    {
        std::lock_guard<std::mutex> lk(x->current_lock);
        moved = x->current_a != a || x->current_b != b;
    }
    if (moved) current_moved(x);
    slots_moved(x);
}

void edit_delete(Storage* x, Symbol* s, Atoms args) {
    if (requeued_while_initialising<edit_delete>(x, s, args)) return;
    if (args.empty() || s == voc.clear)
        clear_slots(x);
    else if (std::optional<int32_t> slot = slot_number(x, args[0]))
        delete_slot(x, *slot);
}

void edit_clear(Storage* x) {
    if (requeued_while_initialising<edit_delete>(x, voc.clear, {})) return;
    clear_slots(x);
}

void delete_slot(Storage* x, int64_t slot) {
    if (!x->client_list || (slot != -1 && !used(x, slot))) return;
    if (slot_locked(x, slot)) {
        object_error(x, "cannot delete locked slot");
        return;
    }
    remove_entries(x->client_list, static_cast<int32_t>(slot));
    x->slot_maps.erase_used(slot);
    x->slot_maps.erase_name(slot);
    if (current_deleted(x, slot)) {
        object_notify(x, com->s_modified, nullptr);
        windows_storage_setslot(x, -1, -1, 0.0);
    }
    slots_modified_core(x, true);
    windows_storage_removeslot(x, slot);
    Atom a = atom_long(slot);
    reply(x, voc.del, Atoms(&a, 1));
    object_notify(x, voc.slot_modified, nullptr);
}

void delete_unlocked_slots(Storage* x, bool replies) {
    std::vector<int64_t> doomed = x->slot_maps.numbers(true);
    if (!doomed.empty()) {
        std::unordered_set<int32_t> numbers;
        for (int64_t slot : doomed) numbers.insert(static_cast<int32_t>(slot));
        each_entry_list(x->client_list, [&numbers](Item* r) { drop_first_entries(r, numbers); });
    }
    for (int64_t slot : doomed) {
        x->slot_maps.erase_name(slot);
        x->slot_maps.erase_used(slot);
        if (replies) {
            Atom a = atom_long(slot);
            reply(x, voc.del, Atoms(&a, 1));
        }
    }
    current_none(x);
    windows_storage_setslot(x, -1, -1, 0.0);
}

void edit_copy(Storage* x, Symbol*, Atoms args) {
    if (args.empty() || !x->client_list) return;
    switch (atom_gettype(&args[0])) {
        case AtomType::Long:
        case AtomType::Float:
            copy_local(x, args);
            break;
        case AtomType::Sym:
            copy_remote(x, atom_getsym(&args[0]), args);
            break;
        default:
            break;
    }
}

void edit_fillempty(Storage* x) {
    // Runs on the main thread, where a vrex's "initial" value can be read.
    defer(x,
          [](Object* o, Symbol*, Atoms) {
              auto* self = static_cast<Storage*>(o);
              Linklist* list = top_level(self);
              if (!list || !fill_empty_entries(self, list)) return;
              self->edited = 1;
              if (!self->building) windows_refresh_storage(self);
              object_notify(self, voc.slot_modified, nullptr);
              slots_modified_core(self, true);
          },
          nullptr, {});
}

void edit_purge(Storage* x) {
    // The client hierarchy's records are deleted on the main thread only.
    defer(x,
          [](Object* o, Symbol*, Atoms) {
              auto* self = static_cast<Storage*>(o);
              if (self->client_list) clean_up(self, self->client_list);
          },
          nullptr, {});
}

void shift_entries_up(Linklist* list, int32_t slot) {
    // An entry of the largest slot number has none to move to: it is detached.
    each_entry_list(list, [slot](Item* r) {
        slot_entries_renumber(r, slot, [](int32_t n) { return n == kLargestSlot ? -1 : n + 1; });
    });
}

void shift_entries_down(Linklist* list, int32_t slot) {
    each_entry_list(list, [slot](Item* r) {
        slot_entries_renumber(r, slot, [slot](int32_t n) { return n == slot ? -1 : n - 1; });
    });
}

void remove_entries(Linklist* list, int32_t slot) {
    each_entry_list(list, [slot](Item* r) { slot_entry_remove(r, slot); });
}

void copy_entries(Linklist* list, int32_t source, int32_t destination) {
    each_entry_list(list, [source, destination](Item* r) {
        if (const Slot* e = slot_entry_lookup(r, source)) add_copy(r, e, destination);
    });
}

void copy_remote_entries(Linklist* remote, Linklist* local, int32_t source, int32_t destination) {
    for (Item* theirs : records_of(remote)) {
        if (theirs->children) {
            copy_remote_entries(theirs->children, local, source, destination);
            continue;
        }
        if (!theirs->registered_name || theirs->registered_name == fam.empty) continue;
        if (Item* ours = find_by_path(local, theirs->registered_name->s_name, nullptr))
            copy_remote_entry(theirs, ours, source, destination);
    }
}

namespace {

bool fill_list(Linklist* list, const std::vector<int64_t>& unlocked) {
    bool filled = false;
    for (Item* r : records_of(list)) {
        if (!r->box) continue;
        OwnedValue value;
        fill_value(r, value);
        {
            TryLock data(r->data_lock);
            if (data.held() && fill_entries(r, unlocked, value.atoms())) filled = true;
        }
        if (r->children && fill_list(r->children, unlocked)) filled = true;
    }
    return filled;
}

}  // namespace

bool fill_empty_entries(Storage* x, Linklist* list) {
    if (x->slot_maps.empty()) return false;
    return fill_list(list, x->slot_maps.numbers(true));
}

}  // namespace vrex
