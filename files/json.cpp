#include "files/json.h"

// RapidJSON's internal stack adds to its null pointer before its first
// allocation: harmless, but the sanitizer build stops there.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((no_sanitize("pointer-overflow"))), apply_to = function)
#endif
// Every text checked to be UTF-8. Set as the default: Debian's 1.1.0
// PrettyWriter does not compile with flags of its own.
#define RAPIDJSON_WRITE_DEFAULT_FLAGS kWriteValidateEncodingFlag
#include <rapidjson/prettywriter.h>
#if defined(__clang__)
#pragma clang attribute pop
#endif

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/binding/host_object.h"
#include "clients/binding/names.h"
#include "clients/binding/vocab.h"
#include "clients/items.h"
#include "clients/settings.h"
#include "files/preset_values.h"
#include "files/text_out.h"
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

void free_objects(Atoms atoms) {
    for (const Atom& a : atoms)
        if (a.a_type == AtomType::Obj && a.a_w.w_obj) object_free(a.a_w.w_obj);
}

bool has_objects(Atoms atoms) {
    return std::any_of(atoms.begin(), atoms.end(),
                       [](const Atom& a) { return a.a_type == AtomType::Obj; });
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

bool one_atomarray(Atoms value) {
    return value.size() == 1 && value[0].a_type == AtomType::Obj && as_atomarray(value[0].a_w.w_obj);
}

// What a slot's data holds for client i: nothing for a client busy while it
// was gathered, or without a value whose object is missing; an empty list
// for one without a value; else its value.
bool written(const PresetValues& values, const PresetValues::Slot& slot, size_t i) {
    PresetValues::Held held = slot.values[i].held;
    return held == PresetValues::Held::Value ||
           (held == PresetValues::Held::None && item_bound(values.clients[i]));
}

// The slot's values as its "data" dictionary, which owns copies of their
// objects; null when there are none (or memory runs out). Runs of values
// without objects go in at once.
Dictionary* slot_data(const PresetValues& values, const PresetValues::Slot& slot) {
    Dictionary* data = nullptr;
    std::vector<std::pair<Symbol*, Atoms>> plain;
    auto append_plain = [&]() {
        if (data) dictionary_appendentries(data, plain);
        plain.clear();
    };
    std::vector<Atom> copy;
    for (size_t i = 0; i < values.clients.size(); ++i) {
        if (!written(values, slot, i)) continue;
        if (!data && !(data = dictionary_new())) return nullptr;
        Symbol* key = values.clients[i]->full_name;
        Atoms value = slot.atoms_of(i);
        if (!has_objects(value)) {
            plain.emplace_back(key, value);
            continue;
        }
        append_plain();
        if (!copy_with_objects(value, copy)) continue;
        Err err = one_atomarray(copy) ? append_wrapped(data, key, copy)
                                      : dictionary_appendatoms(data, key, copy);
        if (err != ERR_NONE) free_objects(copy);
    }
    append_plain();
    if (dictionary_getentrycount(data) == 0) release(data);
    return data;
}

Dictionary* slot_dictionary(Storage* x, const PresetValues& values, const PresetValues::Slot& slot) {
    Dictionary* data = slot_data(values, slot);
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
void collect_active(Linklist* list, std::vector<std::pair<Symbol*, int64_t>>& out, bool inherited) {
    sort_by_priority(list);
    for (Item* r : records_of(list)) {
        bool bound = item_bound(r);
        if (bound && !(r->active && inherited)) out.emplace_back(r->full_name, r->active);
        if (r->children) collect_active(r->children, out, bound ? r->active != 0 : inherited);
    }
}

// "clientstate" / "active", when any client is inactive.
void append_client_state(Dictionary* body, Linklist* top) {
    std::vector<std::pair<Symbol*, int64_t>> active;
    collect_active(top, active, true);
    if (active.empty()) return;
    Dictionary* states = dictionary_new();
    if (!states) return;
    for (auto [name, on] : active) dictionary_appendlong(states, name, on);
    Dictionary* state = dictionary_new();
    if (!state || dictionary_appenddictionary(state, voc.active, states) != ERR_NONE) {
        release(states);
        release(state);
        return;
    }
    if (dictionary_appenddictionary(body, voc.clientstate, state) != ERR_NONE) object_free(state);
}

// ---- writing --------------------------------------------------------------------

// Where RapidJSON's writer puts the text: the text of the file on its way,
// handed on in pieces between values. The writer reserves room before each
// run of characters and then puts them unchecked, so the text is kept with
// its room (the string's size) apart from what it holds (`used`): one check
// per run rather than one per character.
struct FileText {
    using Ch = char;
    std::string* text;
    size_t used = 0;

    void reserve(size_t n) {
        if (text->size() - used < n)
            text->resize(std::max({text->capacity(), text->size() * 2, used + n + 4096}));
    }
    void put_unchecked(char c) { (*text)[used++] = c; }
    void Put(char c) {
        reserve(1);
        put_unchecked(c);
    }
    void Flush() {}
    // The string holds the text alone (before it is handed on), and back.
    void settle() { text->resize(used); }
    void resume() { used = text->size(); }
};
inline void PutReserve(FileText& s, size_t count) {
    s.reserve(count);
}
inline void PutUnsafe(FileText& s, char c) {
    s.put_unchecked(c);
}
// Indents: a run of blanks at once.
inline void PutN(FileText& s, char c, size_t n) {
    s.reserve(n);
    std::memset(s.text->data() + s.used, c, n);
    s.used += n;
}

// Nesting deeper than this is not written (as the host's dictionary files).
constexpr size_t kMaxDepth = 64;
constexpr std::string_view kStringKey = "#string";
constexpr std::string_view kDictionaryKey = "#dictionary";

bool is_container(Object* o) {
    return o && (as_dictionary(o) || as_atomarray(o) || as_string(o));
}
// What the JSON form holds: objects without a file form are left out.
bool writable(const Atom& a) {
    switch (a.a_type) {
        case AtomType::Long:
        case AtomType::Float:
            return true;
        case AtomType::Sym:
            return a.a_w.w_sym != nullptr;
        case AtomType::Obj:
            return is_container(a.a_w.w_obj);
        case AtomType::Nothing:
            break;
    }
    return false;
}

// The preset file's JSON through RapidJSON's PrettyWriter (two blanks of
// indent, each array on one line, every text checked to be UTF-8), numbers
// as raw values from the host's one number path: the layout of the host's
// dictionary files, so a file is the same whether written from a dictionary
// or from the slot store.
class JsonText {
public:
    explicit JsonText(Storage* x, TextOut& out)
        : x_(x), out_(out), stream_{&out.text(), out.text().size()}, w_(stream_) {
        w_.SetIndent(' ', 2);
        w_.SetFormatOptions(rapidjson::kFormatSingleLineArray);
    }

    bool refused() const { return refused_; }

    bool open_object() { return open() && w_.StartObject(); }
    bool close_object() {
        --depth_;
        return w_.EndObject();
    }
    // A key that is the host's own (always UTF-8).
    bool key(Symbol* k) { return w_.Key(k->s_name, length(k->s_name)); }
    bool key(Symbol* k, const TextPlace& at) { return checked(w_.Key(k->s_name, length(k->s_name)), at); }
    bool key(const char* k, const TextPlace& at) { return checked(w_.Key(k, length(k)), at); }
    bool symbol(Symbol* s, const TextPlace& at) {
        return checked(w_.String(s->s_name, length(s->s_name)), at);
    }
    bool number(int64_t v) {
        char text[json::kNumberRoom];
        char* end = json::json_write_long(text, v);
        return w_.RawValue(text, static_cast<size_t>(end - text), rapidjson::kNumberType);
    }
    bool real(double v) {
        char text[json::kNumberRoom];
        char* end = json::json_write_double(text, v);
        return w_.RawValue(text, static_cast<size_t>(end - text), rapidjson::kNumberType);
    }

    // A data entry's value: one atom as itself, other counts (and one atom
    // array) as an array. A value of one atom array is wrapped in one more
    // (the reader takes an entry of one atom array for the atoms it holds).
    bool value(Atoms atoms, const TextPlace& at) {
        if (one_atomarray(atoms)) {
            // The wrapper, holding the one atom array, as the entry's one atom array.
            return open_array() && open_array() && atom(atoms[0], at) && close_array() &&
                   close_array();
        }
        return entry(atoms, at);
    }
    // Text the stream made since the last piece goes on.
    void piece() {
        if (stream_.used < TextOut::kPiece) return;
        stream_.settle();
        out_.piece();
        stream_.resume();
    }
    // The text ends with a line end; all of it is the text's to hand on.
    void end(bool ok) {
        if (ok) stream_.Put('\n');
        stream_.settle();
    }

private:
    static rapidjson::SizeType length(const char* s) {
        return static_cast<rapidjson::SizeType>(std::strlen(s));
    }
    // A text the writer refused is not UTF-8: the write is refused, naming it.
    bool checked(bool ok, const TextPlace& at) {
        if (!ok && !refused_) {
            refused_ = true;
            post_unwritable(x_, at, Unwritable::NotUtf8);
        }
        return ok;
    }
    bool open() { return ++depth_ <= kMaxDepth; }
    bool open_array() { return open() && w_.StartArray(); }
    bool close_array() {
        --depth_;
        return w_.EndArray();
    }

    bool entry(Atoms atoms, const TextPlace& at) {
        if (!std::all_of(atoms.begin(), atoms.end(), writable)) {
            std::vector<Atom> some;
            std::copy_if(atoms.begin(), atoms.end(), std::back_inserter(some), writable);
            return entry_of_writable(some, at);
        }
        return entry_of_writable(atoms, at);
    }
    bool entry_of_writable(Atoms atoms, const TextPlace& at) {
        if (atoms.size() == 1 && !one_atomarray(atoms)) return atom(atoms[0], at);
        return array(atoms, at);
    }
    bool array(Atoms atoms, const TextPlace& at) {
        if (!open_array()) return false;
        for (const Atom& a : atoms)
            if (writable(a) && !atom(a, at)) return false;
        return close_array();
    }
    bool atom(const Atom& a, const TextPlace& at) {
        switch (a.a_type) {
            case AtomType::Long:
                return number(a.a_w.w_long);
            case AtomType::Float:
                return real(a.a_w.w_float);
            case AtomType::Sym:
                return symbol(a.a_w.w_sym, at);
            case AtomType::Obj:
            case AtomType::Nothing:
                break;
        }
        Object* o = a.a_w.w_obj;
        if (AtomArray* arr = as_atomarray(o)) return array(atomarray_getatoms(arr), at);
        if (String* s = as_string(o)) {
            const char* text = string_getptr(s);
            return open_object() && w_.Key(kStringKey.data(), kStringKey.size()) &&
                   checked(w_.String(text, length(text)), at) && close_object();
        }
        auto* d = static_cast<Dictionary*>(o);
        if (!wrapped(d)) return dictionary(d, at);
        return open_object() && w_.Key(kDictionaryKey.data(), kDictionaryKey.size()) &&
               dictionary(d, at) && close_object();
    }
    bool dictionary(Dictionary* d, const TextPlace& at) {
        std::vector<std::pair<Symbol*, Atoms>> entries;
        dictionary_getentries(d, entries);
        if (!open_object()) return false;
        for (const auto& [k, atoms] : entries)
            if (!key(k, at) || !entry(atoms, at)) return false;
        return close_object();
    }
    // Whether the dictionary's first key would read as one of the wrappers.
    static bool wrapped(Dictionary* d) {
        std::vector<Symbol*> keys;
        dictionary_getkeys(d, keys);
        bool w = !keys.empty() && (keys[0]->s_name == kStringKey || keys[0]->s_name == kDictionaryKey);
        dictionary_freekeys(d, keys);
        return w;
    }

    Storage* x_;
    TextOut& out_;
    FileText stream_;
    rapidjson::PrettyWriter<FileText> w_;
    size_t depth_ = 0;
    bool refused_ = false;
};

bool write_slot(JsonText& j, Storage* x, const PresetValues& values, const PresetValues::Slot& slot) {
    char label[24];
    std::snprintf(label, sizeof label, "%lld", static_cast<long long>(slot.number));
    if (!j.key(label, {}) || !j.open_object() || !j.key(number_key()) || !j.number(slot.number))
        return false;
    if ((slot.flags & SLOT_LOCKED) && !(j.key(voc.lock) && j.number(1))) return false;
    Symbol* name = x->slot_maps.name(slot.number);
    if (has_name(name) &&
        !(j.key(fam.name) && j.symbol(name, {TextPlace::Kind::SlotName, nullptr, slot.number})))
        return false;
    bool data = false;
    for (size_t i = 0; i < values.clients.size(); ++i) {
        if (!written(values, slot, i)) continue;
        if (!data && !(j.key(voc.data) && j.open_object())) return false;
        data = true;
        Symbol* client = values.clients[i]->full_name;
        if (!j.key(client, {TextPlace::Kind::ClientName, client, slot.number}) ||
            !j.value(slot.atoms_of(i), {TextPlace::Kind::Value, client, slot.number}))
            return false;
        j.piece();
    }
    return (!data || j.close_object()) && j.close_object();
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
    PresetValues values;
    preset_values_gather(x, top, values);
    for (PresetValues::Slot& slot : values.slots) {
        char key[24];
        std::snprintf(key, sizeof key, "%lld", static_cast<long long>(slot.number));
        Dictionary* sd = slot_dictionary(x, values, slot);
        if (sd && dictionary_appenddictionary(slots, gensym(key), sd) != ERR_NONE) object_free(sd);
    }
    if (dictionary_appenddictionary(body, voc.slots, slots) != ERR_NONE) object_free(slots);
    if (x->activewritemode == 1 || x->activewritemode == 3) append_client_state(body, top);
    if (dictionary_appenddictionary(d, fam.vrexstorage, body) != ERR_NONE) {
        object_free(body);
        release(d);
    }
    return d;
}

bool json_write(Storage* x, TextOut& out) {
    Linklist* top = top_level(x);
    // The file is made first: the host's dictionary files are too.
    if (!top || !out.open()) return false;
    PresetValues values;
    preset_values_gather(x, top, values);
    JsonText j(x, out);
    bool ok = j.open_object() && j.key(fam.vrexstorage) && j.open_object() && j.key(fam.name) &&
              j.symbol(x->name, {TextPlace::Kind::StorageName, nullptr, 0}) && j.key(voc.slots) &&
              j.open_object();
    for (const PresetValues::Slot& slot : values.slots) {
        if (!ok) break;
        ok = write_slot(j, x, values, slot);
    }
    ok = ok && j.close_object();
    if (ok && (x->activewritemode == 1 || x->activewritemode == 3)) {
        std::vector<std::pair<Symbol*, int64_t>> active;
        collect_active(top, active, true);
        if (!active.empty()) {
            ok = j.key(voc.clientstate) && j.open_object() && j.key(voc.active) && j.open_object();
            for (auto [name, on] : active) {
                if (!ok) break;
                ok = j.key(name, {TextPlace::Kind::ClientName, name, 0}) && j.number(on);
            }
            ok = ok && j.close_object() && j.close_object();
        }
    }
    ok = ok && j.close_object() && j.close_object();
    j.end(ok);
    // Nesting too deep (a value holding dictionaries 64 levels down) writes nothing.
    if (!ok && !j.refused()) object_error(x, "could not write file %s", out.name()->s_name);
    return ok;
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
