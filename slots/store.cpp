/*
 * Handles the store messages, which write clients' last values into numbered slots. storage_store
 * refreshes the clients that ask to be pulled, settles the slot number, and refuses a locked slot
 * before anything is written. It then walks the client tree with capture_slot, or stores just the
 * one client the message names. Both routes reach store_one, which takes the data lock while its
 * caller holds the client's value lock. Marking the slot used and updating the windows come after
 * the values are in.
 */
#include "slots/store.h"

#include <cinttypes>
#include <cstdio>
#include <limits>
#include <optional>
#include <vector>

#include "clients/binding/vocab.h"
#include "clients/items.h"
#include "clients/lifetime.h"
#include "clients/settings.h"
#include "host/locks.h"
#include "host/vocab.h"
#include "recall/modified.h"
#include "recall/recall.h"
#include "slots/names.h"
#include "slots/slot.h"
#include "slots/slot_number.h"
#include "storage/defer.h"
#include "storage/storage.h"
#include "windows/refresh.h"
#include "zolt/console.h"

namespace vrex {

using namespace zolt;

namespace {

// Replaces the client's entry for `slot` with its last value; the caller
// holds the last-value lock. A busy data lock leaves the old entry.
void store_one(Item* r, int32_t slot) {
    TryLock data(r->data_lock);
    if (!data.held()) return;
    // The slot's one entry takes the new value in place, in its own storage.
    Slot* e = slot_entry_lookup(r, slot);
    // SlotStore lets a number have two entries, so both searches must give the same one before it
    // is reused. With two entries, or none, the code below removes and adds afresh.
    if (e && e == slot_entry_find(r, slot)) {
        if (slot_entry_set(r->last_value, e) != ERR_NONE) slot_entry_remove(r, slot);
        return;
    }
    // The old entry goes before the new one is built, so running out of memory below does not
    // bring the old value back.
    slot_entry_remove(r, slot);
    std::optional<Slot> fresh = slot_entry_new(slot);
    if (!fresh || slot_entry_set(r->last_value, &*fresh) != ERR_NONE) return;
    slot_entry_add(r, std::move(*fresh));
}

// The name a store message gives its slot from its second atom.
Symbol* name_from_atom(const Atom& a) {
    char text[64];
    switch (a.a_type) {
        case AtomType::Long:
            std::snprintf(text, sizeof text, "%" PRId64, a.a_w.w_long);
            return gensym(text);
        case AtomType::Float:
            // Six decimals are written, so 2.5 gives the name "2.500000".
            std::snprintf(text, sizeof text, "%f", a.a_w.w_float);
            return gensym(text);
        case AtomType::Sym:
            return a.a_w.w_sym;
        case AtomType::Obj:
            return a.a_w.w_obj ? object_classname(a.a_w.w_obj) : fam.empty;
        default:
            return fam.empty;
    }
}

// The slot a store message names: -1 (and the error posted) when negative.
int64_t slot_arg(Storage* x, const Atom& a) {
    // A float counts by its whole part: 3.9 means slot 3, and -0.5 means slot 0, which passes the
    // test below.
    std::optional<int32_t> slot = slot_number(x, a);
    if (!slot) return -1;
    if (*slot < 0) {
        object_error(x, "invalid slot number");
        return -1;
    }
    return *slot;
}

}  // namespace

int32_t next_free_slot(Storage* x) {
    return x->slot_maps.next_free();
}

void refresh_last_values(Storage* x, Linklist* list, bool pulled_only) {
    if (pulled_only && x->pull_clients.load(std::memory_order_relaxed) <= 0) return;
    for (Item* r : Records(list)) {
        if (!item_bound(r)) continue;
        if ((r->short_name == fam.top || r->autovrex_group) && r->children) {
            refresh_last_values(x, r->children, pulled_only);
            continue;
        }
        // Skips an unnamed item with everything below it. The top item and autovrex groups that
        // have children were walked above, before this test.
        if (r->short_name == fam.empty) continue;
        if (r->children) {
            refresh_last_values(x, r->children, pulled_only);
        } else if (!pulled_only || r->pull_value) {
            std::vector<Atom> value;
            item_read_value(r, value);
            item_set_last_value(r, std::move(value));
        }
    }
}

void capture_slot(Storage* x, Linklist* list, int32_t slot) {
    for (Item* r : Records(list)) {
        {
            // The lock covers one client and is released before the descent, so no parent's value
            // lock is held while its children are stored. A client with an empty last value keeps
            // any entry it already has.
            Lock value(r->value_lock);
            if (r->box && !r->last_value.empty()) store_one(r, slot);
        }
        if (r->children) capture_slot(x, r->children, slot);
    }
}

void mark_used(Storage* x, int32_t slot) {
    x->slot_maps.mark_used(slot);
}

void storage_store(Storage* x, Symbol* s, Atoms args) {
    if (requeued_while_initialising<storage_store>(x, s, args)) return;
    if (!x->client_list) return;
    Walk walk(x);
    // Must come before the capture, because store_one copies last_value and does not ask the
    // client's object.
    refresh_last_values(x, x->client_list, true);

    int64_t slot = -1;
    if (s == voc.storenext) {
        slot = next_free_slot(x);
        if (slot < 0) {
            object_error(x, "could not determine next available slot");
            return;
        }
    } else if (s == voc.storeagain) {
        slot = x->last_stored;
        if (slot < 0) return;
    } else if (args.empty()) {
        return;
    }
    // A number as first atom gives the empty symbol and selects the whole-tree form, as in "store
    // 3 verse". A symbol names one client, as in "store slider 3".
    Symbol* first = args.empty() ? fam.empty : atom_getsym(&args[0]);

    if (first == fam.empty) {
        if (s != voc.storenext && s != voc.storeagain && (slot = slot_arg(x, args[0])) < 0) return;
        if (slot_locked(x, slot)) {
            object_error(x, "cannot overwrite locked slot");
            return;
        }
        auto n = static_cast<int32_t>(slot);
        capture_slot(x, x->client_list, n);
        x->edited = 0;
        x->last_stored = n;
        set_current(x, n, -1, 0, false);
        mark_used(x, n);
        windows_storage_addslot(x, n);
        if (args.size() >= 2) set_slot_name(x, n, name_from_atom(args[1]));
    } else {
        if (args.size() < 2) return;
        if (s != voc.storenext && s != voc.storeagain && (slot = slot_arg(x, args[1])) < 0) return;
        if (slot_locked(x, slot)) {
            object_error(x, "cannot overwrite locked slot");
            return;
        }
        auto n = static_cast<int32_t>(slot);
        Item* r = find_with_alias(x, first);
        if (!r || !r->box) return;
        bool node;  // a patcher node's last value is empty: every client below it
        {
            // Whether the client is a node is decided under its lock, but capture_slot runs after
            // the release since it locks each child in turn.
            Lock value(r->value_lock);
            node = r->last_value.empty();
            if (!node) store_one(r, n);
        }
        if (node) capture_slot(x, r->children, n);
        mark_used(x, n);
        windows_storage_addslot(x, n);
        x->last_stored = n;
    }
    if (!x->building) windows_refresh_storage(x);
    object_notify(x, voc.slot_modified, nullptr);
    slots_modified_core(x, true);
}

}  // namespace vrex
