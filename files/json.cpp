#include "files/json.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

#include "clients/binding/host_object.h"
#include "clients/binding/names.h"
#include "clients/binding/vocab.h"
#include "clients/items.h"
#include "clients/settings.h"
#include "host/locks.h"
#include "host/vocab.h"
#include "slots/edit.h"
#include "slots/names.h"
#include "slots/slot.h"
#include "slots/store.h"
#include "storage/storage.h"
#include "windows/refresh.h"
#include "zolt/console.h"

namespace vrex {

using namespace zolt;

namespace {

// The key of a slot dictionary that holds the slot's number: the writer and
// the reader order slots by it (the keys of "slots" are only labels).
Symbol* number_key() {
    return com->s_number;
}

// ---- building -------------------------------------------------------------------

// The clients whose values a slot's data holds, in the order they are written:
// each list sorted by priority, depth first; a patcher level (an autovrex
// group too) adds its clients and no key of its own. With `writefilter` on,
// a record whose object is missing is left out with everything below it.
void written_clients(Storage* x, Linklist* list, std::vector<Item*>& out) {
    sort_by_priority(list);
    for (Item* r : records_of(list)) {
        if (x->writefilter && !item_bound(r)) continue;
        if (r->children)
            written_clients(x, r->children, out);
        else
            out.push_back(r);
    }
}

void free_objects(Atoms atoms) {
    for (const Atom& a : atoms)
        if (a.a_type == AtomType::Obj && a.a_w.w_obj) object_free(a.a_w.w_obj);
}

// `atoms` with a copy of each object among them in `out`; false (and nothing
// in `out`) when memory runs out.
bool copy_with_objects(Atoms atoms, std::vector<Atom>& out) {
    out.assign(atoms.begin(), atoms.end());
    bool cloned = true;
    for (Atom& a : out) {
        if (a.a_type != AtomType::Obj || !a.a_w.w_obj) continue;
        a.a_w.w_obj = object_clone(a.a_w.w_obj);
        cloned = cloned && a.a_w.w_obj;
    }
    if (cloned) return true;
    free_objects(out);
    out.clear();
    return false;
}

// A value of one atom array goes inside one more: the reader takes an entry
// of one atom array for the atoms it holds.
Err append_wrapped(Dictionary* data, Symbol* key, Atoms value) {
    AtomArray* wrapper = atomarray_new(value);
    if (!wrapper) return ERR_OUT_OF_MEM;
    atomarray_flags(wrapper, ATOMARRAY_FLAG_FREECHILDREN);
    Err err = dictionary_appendatomarray(data, key, wrapper);
    if (err != ERR_NONE) {
        atomarray_flags(wrapper, 0);
        object_free(wrapper);
    }
    return err;
}

// A slot the file holds, and the values of its data, gathered client by
// client before they go into its dictionary: each value is a key and a run
// of `atoms` ending at its `ends`. The objects among the atoms are owned.
struct WrittenSlot {
    int64_t number = 0;
    uint8_t flags = 0;
    std::vector<Symbol*> keys;
    std::vector<size_t> ends;
    std::vector<Atom> atoms;

    void add(Symbol* key, Atoms value) {
        keys.push_back(key);
        atoms.insert(atoms.end(), value.begin(), value.end());
        ends.push_back(atoms.size());
    }
};

// Where `number` is among `slots` (ascending), or slots.size().
size_t position(const std::vector<WrittenSlot>& slots, int32_t number) {
    auto it = std::lower_bound(
        slots.begin(), slots.end(), number,
        [](const WrittenSlot& s, int32_t n) { return s.number < static_cast<int64_t>(n); });
    return it != slots.end() && it->number == number ? static_cast<size_t>(it - slots.begin())
                                                     : slots.size();
}

// The client's value in each of `slots` (none where it holds no entry),
// found in one walk of its entries rather than one lookup per slot; for a
// slot it holds two entries of, the one a lookup finds. The caller holds the
// data lock.
void entries_of(Item* r, const std::vector<WrittenSlot>& slots, std::vector<Atoms>& found) {
    found.assign(slots.size(), Atoms());
    size_t next = 0;  // the entries come in the order of their slots
    slot_entries_each(r, [&](int32_t number, Atoms atoms) {
        size_t k = next < slots.size() && slots[next].number == number ? next
                                                                        : position(slots, number);
        if (k == slots.size()) return;
        found[k] = atoms;
        next = k + 1;
    });
}

// The client's value in an entry under its full name, its objects copies of
// its own, or an empty list when it has none but its object exists.
void gather_value(WrittenSlot& slot, Item* r, Atoms atoms) {
    if (atoms.empty()) {
        if (item_bound(r)) slot.add(r->full_name, {});
        return;
    }
    bool plain = std::none_of(atoms.begin(), atoms.end(),
                              [](const Atom& a) { return a.a_type == AtomType::Obj; });
    if (plain) {
        slot.add(r->full_name, atoms);
        return;
    }
    std::vector<Atom> value;
    if (copy_with_objects(atoms, value)) slot.add(r->full_name, value);
}

// Every client's values of every slot, client by client: each client's
// entries are read in one go under its data lock. A client busy then (a
// recall or store on another thread) is read slot by slot, each slot's value
// left out only while its entries are busy, so a passing recall costs the
// file no more than that.
void gather_values(const std::vector<Item*>& clients, std::vector<WrittenSlot>& slots) {
    std::vector<Atoms> found;
    for (Item* r : clients) {
        TryLock lock(r->data_lock);
        if (lock.held()) {
            entries_of(r, slots, found);
            for (size_t k = 0; k < slots.size(); ++k) gather_value(slots[k], r, found[k]);
            continue;
        }
        for (WrittenSlot& slot : slots) {
            TryLock one(r->data_lock);
            if (!one.held()) continue;
            gather_value(slot, r,
                         slot_entry_atoms(slot_entry_lookup(r, static_cast<int32_t>(slot.number))));
        }
    }
}

// The slot's gathered values as its "data" dictionary, which owns their
// objects then; null when there are none (or memory runs out). Runs of
// values without objects go in at once.
Dictionary* slot_data(WrittenSlot& slot) {
    Dictionary* data = slot.keys.empty() ? nullptr : dictionary_new();
    std::vector<std::pair<Symbol*, Atoms>> plain;
    plain.reserve(slot.keys.size());
    auto append_plain = [&]() {
        if (data) dictionary_appendentries(data, plain);
        plain.clear();
    };
    size_t start = 0;
    for (size_t i = 0; i < slot.keys.size(); ++i) {
        Atoms value(slot.atoms.data() + start, slot.ends[i] - start);
        start = slot.ends[i];
        if (std::none_of(value.begin(), value.end(),
                         [](const Atom& a) { return a.a_type == AtomType::Obj; })) {
            plain.emplace_back(slot.keys[i], value);
            continue;
        }
        append_plain();
        bool one_array = value.size() == 1 && as_atomarray(value[0].a_w.w_obj);
        Err err = !data       ? ERR_OUT_OF_MEM
                  : one_array ? append_wrapped(data, slot.keys[i], value)
                              : dictionary_appendatoms(data, slot.keys[i], value);
        if (err != ERR_NONE) free_objects(value);
    }
    append_plain();
    if (dictionary_getentrycount(data) == 0) release(data);
    return data;
}

Dictionary* slot_dictionary(Storage* x, WrittenSlot& slot) {
    Dictionary* data = slot_data(slot);
    Dictionary* sd = dictionary_new();
    if (!sd) {
        release(data);
        return nullptr;
    }
    dictionary_appendlong(sd, number_key(), slot.number);
    if (slot.flags & SLOT_LOCKED) dictionary_appendlong(sd, voc.lock, 1);
    Symbol* name = x->slot_maps.name(slot.number);
    if (has_name(name)) dictionary_appendsym(sd, fam.name, name);
    if (data && dictionary_appenddictionary(sd, voc.data, data) != ERR_NONE) object_free(data);
    return sd;
}

// The active states of the clients whose object exists, as full name -> 0
// or 1: every inactive one, and every active one below a level that is off
// (`inherited` false), which the level's entry before would turn off (an
// entry gives its state to everything below it). Each list sorted by
// priority, every patcher level descended into.
void collect_active(Linklist* list, Dictionary* out, bool inherited) {
    sort_by_priority(list);
    for (Item* r : records_of(list)) {
        bool bound = item_bound(r);
        if (bound && !(r->active && inherited)) dictionary_appendlong(out, r->full_name, r->active);
        if (r->children) collect_active(r->children, out, bound ? r->active != 0 : inherited);
    }
}

// "clientstate" / "active", when any client is inactive.
void append_client_state(Dictionary* body, Linklist* top) {
    Dictionary* states = dictionary_new();
    if (!states) return;
    collect_active(top, states, true);
    Dictionary* state = dictionary_getentrycount(states) > 0 ? dictionary_new() : nullptr;
    if (!state || dictionary_appenddictionary(state, voc.active, states) != ERR_NONE) {
        release(states);
        release(state);
        return;
    }
    if (dictionary_appenddictionary(body, voc.clientstate, state) != ERR_NONE) object_free(state);
}

// ---- loading --------------------------------------------------------------------

struct SlotDictionary {
    int64_t number;
    Dictionary* d;
};

// The dictionaries among the values of "slots", by ascending slot number (a
// missing number counts as 0); those of one number keep their order.
std::vector<SlotDictionary> slot_dictionaries(Dictionary* slots) {
    std::vector<SlotDictionary> out;
    std::vector<Symbol*> keys;
    dictionary_getkeys(slots, keys);
    for (Symbol* key : keys) {
        Dictionary* sd = nullptr;
        if (dictionary_getdictionary(slots, key, &sd) != ERR_NONE || !sd) continue;
        int64_t number = 0;
        dictionary_getdeflong(sd, number_key(), &number, 0);
        out.push_back({number, sd});
    }
    dictionary_freekeys(slots, keys);
    std::stable_sort(out.begin(), out.end(), [](const SlotDictionary& a, const SlotDictionary& b) {
        return a.number < b.number;
    });
    return out;
}

// A data entry's value: its atoms, or those of the one atom array it holds
// (the writer's wrapper of a value of one atom array; files made elsewhere
// may hold every value so).
Atoms stored_value(Atoms atoms) {
    if (atoms.size() == 1 && atoms[0].a_type == AtomType::Obj)
        if (AtomArray* array = as_atomarray(atoms[0].a_w.w_obj)) return atomarray_getatoms(array);
    return atoms;
}

// A client record for a full name that names no client, kept in the
// placeholder table until discovery adopts it for a client of that name.
Item* placeholder_new(Storage* x, Symbol* full_name) {
    if (!x->placeholders) x->placeholders = hashtab_new(0);
    if (!x->placeholders) return nullptr;
    std::string_view text = full_name->s_name;
    size_t cut = text.rfind("::");
    Symbol* short_name = cut == std::string_view::npos ? full_name : gensym(text.substr(cut + 2));
    Item* r = item_new(x, short_name);
    if (r && hashtab_store(x->placeholders, full_name, r) != ERR_NONE) release(r);
    return r;
}

// Placeholders are clients too: deleting the unlocked slots takes their
// entries of those slots, or a client adopting one later would bring back
// values of slots that are gone.
void drop_placeholder_entries(Storage* x) {
    if (!x->placeholders) return;
    for (Symbol* key : hashtab_getkeys(x->placeholders)) {
        Object* found = nullptr;
        if (hashtab_lookup(x->placeholders, key, &found) != ERR_NONE) continue;
        auto* r = static_cast<Item*>(found);
        TryLock lock(r->data_lock);
        if (!lock.held()) continue;
        slot_entries_erase_if(r, [x](const Slot& e) { return !x->slot_maps.used(e.number); });
    }
}

// Whether the client took a new entry for `slot` holding a copy of `value`.
bool load_value(Item* r, int32_t slot, Atoms value) {
    TryLock lock(r->data_lock);
    if (!lock.held()) return false;
    std::optional<Slot> e = slot_entry_new(slot);
    if (!e || slot_entry_set(value, &*e) != ERR_NONE) return false;
    return slot_entry_add(r, std::move(*e)) != nullptr;
}

// The clients the keys of slot data name, by their place in the data: the
// data of every slot mostly names the same clients in the same order, so
// each is looked for once.
struct KnownClients {
    std::vector<Symbol*> keys;
    std::vector<Item*> items;
};

Item* client_named(Storage* x, KnownClients& known, size_t place, Symbol* key) {
    if (place < known.keys.size() && known.keys[place] == key) return known.items[place];
    Item* r = find_by_name(x, key, false);
    if (!r) r = placeholder_new(x, key);
    if (!r) return nullptr;
    if (place >= known.keys.size()) {
        known.keys.resize(place + 1);
        known.items.resize(place + 1);
    }
    known.keys[place] = key;
    known.items[place] = r;
    return r;
}

void load_slot(Storage* x, const SlotDictionary& slot, KnownClients& known) {
    if (slot.number < 1 || slot.number > INT32_MAX) {
        object_error(x, "bad preset slot number while parsing JSON file");
        return;
    }
    auto number = static_cast<int32_t>(slot.number);
    int64_t lock = 0;
    dictionary_getdeflong(slot.d, voc.lock, &lock, 0);
    Symbol* name = fam.empty;
    dictionary_getdefsym(slot.d, fam.name, &name, fam.empty);
    Dictionary* data = nullptr;
    if (dictionary_getdictionary(slot.d, voc.data, &data) != ERR_NONE || !data) return;

    bool stored = false;
    std::vector<std::pair<Symbol*, Atoms>> entries;
    dictionary_getentries(data, entries);
    for (size_t i = 0; i < entries.size(); ++i) {
        Atoms value = stored_value(entries[i].second);
        // A client without a value gets an empty entry, as a store gives it;
        // that makes the slot even while the client is busy.
        Item* r = client_named(x, known, i, entries[i].first);
        if ((r && load_value(r, number, value)) || value.empty()) stored = true;
    }
    // A slot comes to exist only through the values listed for it, and so do
    // its name and lock.
    if (!stored) return;
    mark_used(x, number);
    if (has_name(name)) set_slot_name(x, number, name);
    if (lock) set_lock(x, number, true);
}

// Client state applies whatever `activewritemode` says; an alias names its client.
void load_client_state(Storage* x, Dictionary* body) {
    Dictionary* state = nullptr;
    Dictionary* active = nullptr;
    if (dictionary_getdictionary(body, voc.clientstate, &state) != ERR_NONE || !state ||
        dictionary_getdictionary(state, voc.active, &active) != ERR_NONE || !active)
        return;
    std::vector<Symbol*> keys;
    dictionary_getkeys(active, keys);
    for (Symbol* key : keys) {
        int64_t on = 0;
        if (dictionary_getlong(active, key, &on) == ERR_NONE) set_active(x, key, on);
    }
    dictionary_freekeys(active, keys);
}

void keep_as_last(Storage* x, Dictionary* d) {
    if (d == x->last_dictionary) return;
    auto* copy = static_cast<Dictionary*>(object_clone(d));
    release(x->last_dictionary);
    x->last_dictionary = copy;
}

}  // namespace

Dictionary* preset_dictionary_build(Storage* x) {
    Linklist* top = top_level(x);
    if (!top) return nullptr;
    Dictionary* d = dictionary_new();
    Dictionary* body = dictionary_new();
    Dictionary* slots = dictionary_new();
    if (!d || !body || !slots) {
        release(d);
        release(body);
        release(slots);
        return nullptr;
    }
    dictionary_appendsym(body, fam.name, x->name);
    // The order a slot's data is written in is the same for every slot.
    std::vector<Item*> clients;
    written_clients(x, top, clients);
    std::vector<WrittenSlot> written;
    for (const auto& [slot, flags] : x->slot_maps.used_slots()) {
        if (slot < 1) continue;
        WrittenSlot& w = written.emplace_back();
        w.number = slot;
        w.flags = flags;
        w.keys.reserve(clients.size());
        w.ends.reserve(clients.size());
        w.atoms.reserve(clients.size());
    }
    gather_values(clients, written);
    for (WrittenSlot& slot : written) {
        char key[24];
        std::snprintf(key, sizeof key, "%lld", static_cast<long long>(slot.number));
        Dictionary* sd = slot_dictionary(x, slot);
        if (sd && dictionary_appenddictionary(slots, gensym(key), sd) != ERR_NONE) object_free(sd);
        slot = WrittenSlot{};  // its room goes as soon as its values are in
    }
    if (dictionary_appenddictionary(body, voc.slots, slots) != ERR_NONE) object_free(slots);
    if (x->activewritemode == 1 || x->activewritemode == 3) append_client_state(body, top);
    if (dictionary_appenddictionary(d, fam.vrexstorage, body) != ERR_NONE) {
        object_free(body);
        release(d);
    }
    return d;
}

bool preset_text_place(const DictionaryBadText& bad, TextPlace* at) {
    const std::vector<Symbol*>& k = bad.keys;
    if (k.empty() || k[0] != fam.vrexstorage) return false;
    size_t n = k.size();
    if (n == 2 && k[1] == fam.name) {
        *at = {TextPlace::Kind::StorageName, nullptr, 0};
        return true;
    }
    if (n == 4 && k[1] == voc.clientstate && k[2] == voc.active && bad.in_key) {
        *at = {TextPlace::Kind::ClientName, k[3], 0};
        return true;
    }
    // The key of a slot is its number.
    int64_t slot = 0;
    std::string_view number = n > 2 && k[1] == voc.slots ? k[2]->s_name : "";
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), slot);
    if (number.empty() || ec != std::errc() || end != number.data() + number.size()) return false;
    if (n == 4 && k[3] == fam.name) {
        *at = {TextPlace::Kind::SlotName, nullptr, slot};
        return true;
    }
    if (n < 5 || k[3] != voc.data) return false;
    bool name = n == 5 && bad.in_key;
    *at = {name ? TextPlace::Kind::ClientName : TextPlace::Kind::Value, k[4], slot};
    return true;
}

void preset_dictionary_load(Storage* x, Dictionary* d) {
    Dictionary* body = nullptr;
    if (!d || dictionary_getdictionary(d, fam.vrexstorage, &body) != ERR_NONE || !body) return;
    delete_unlocked_slots(x, false);
    drop_placeholder_entries(x);
    windows_refresh_storage(x);
    if (x->client_list) {
        Dictionary* slots = nullptr;
        KnownClients known;
        if (dictionary_getdictionary(body, voc.slots, &slots) == ERR_NONE && slots)
            for (const SlotDictionary& slot : slot_dictionaries(slots)) load_slot(x, slot, known);
        load_client_state(x, body);
    }
    keep_as_last(x, d);
    object_notify(x, voc.slot_modified, nullptr);
}

}  // namespace vrex
