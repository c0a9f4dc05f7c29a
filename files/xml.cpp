#include "files/xml.h"

#include <expat.h>

#include <array>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "clients/binding/vocab.h"
#include "clients/items.h"
#include "clients/settings.h"
#include "files/preset_values.h"
#include "files/text_out.h"
#include "files/unwritable.h"
#include "host/locks.h"
#include "host/vocab.h"
#include "slots/names.h"
#include "slots/slot.h"
#include "slots/store.h"
#include "storage/storage.h"
#include "zolt/console.h"
#include "zolt/patcher.h"
#include "zolt/sched.h"

namespace vrex {

using namespace zolt;

namespace {

constexpr int32_t kStackLevels = 512;

// The kinds of typed values: the type attribute's text and an empty object
// of the kind to read a blob into.
struct TypedKind {
    const char* type;
    Object* (*make)();
};
const TypedKind kTypedKinds[] = {
    {"dictionary", []() -> Object* { return dictionary_new(); }},
    {"atomarray", []() -> Object* { return atomarray_new({}); }},
    {"string", []() -> Object* { return string_new(""); }},
};

const TypedKind* kind_of_object(Object* o) {
    if (as_dictionary(o)) return &kTypedKinds[0];
    if (as_atomarray(o)) return &kTypedKinds[1];
    if (as_string(o)) return &kTypedKinds[2];
    return nullptr;
}

// Names of elements and attributes are compared a few times per value:
// inline, not through a library call each.
bool same(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

const TypedKind* kind_named(const char* type) {
    for (const TypedKind& k : kTypedKinds)
        if (same(k.type, type)) return &k;
    return nullptr;
}

std::string_view text_of(Symbol* s) {
    return s ? std::string_view(s->s_name) : std::string_view();
}

const char* name_of(const Item* r) {
    return r->short_name ? r->short_name->s_name : "";
}

Item* root_node(Storage* x) {
    if (!x->client_list || linklist_getsize(x->client_list) == 0) return nullptr;
    return static_cast<Item*>(linklist_getindex(x->client_list, 0));
}

// The entity written for a byte, or null for a byte written as it is. Tabs,
// line feeds and carriage returns are entities too: a parser reads them as
// blanks in an attribute value.
constexpr const char* entity_of(char c) {
    switch (c) {
        case '"':
            return "&quot;";
        case '&':
            return "&amp;";
        case '<':
            return "&lt;";
        case '>':
            return "&gt;";
        case '\t':
            return "&#9;";
        case '\n':
            return "&#10;";
        case '\r':
            return "&#13;";
        default:
            return nullptr;
    }
}

// What the writer does with a byte of a text.
enum class ByteKind : uint8_t {
    Keep,
    Entity,
    Refuse,  // a control character XML 1.0 can't hold, not even as a reference
    Lead,    // the start of a UTF-8 sequence, or a byte that is none
};

constexpr auto kByteKinds = [] {
    std::array<ByteKind, 256> kinds{};
    for (int c = 0; c < 256; ++c) {
        if (c >= 0x80)
            kinds[c] = ByteKind::Lead;
        else if (entity_of(static_cast<char>(c)))
            kinds[c] = ByteKind::Entity;
        else if (c < 0x20)
            kinds[c] = ByteKind::Refuse;
    }
    return kinds;
}();

// The length of the UTF-8 sequence at `at` (2 to 4), or 0 with `why` when it
// is none or stands for U+FFFE or U+FFFF, which XML has no form for.
size_t sequence_length(std::string_view text, size_t at, Unwritable& why) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + at;
    size_t left = text.size() - at;
    unsigned char c = p[0];
    size_t n = 0;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;  // up to U+10FFFF
    }
    bool valid = n > 0 && left >= n && p[1] >= low && p[1] <= high;
    for (size_t k = 2; valid && k < n; ++k) valid = (p[k] & 0xC0) == 0x80;
    if (!valid) {
        why = Unwritable::NotUtf8;
        return 0;
    }
    if (n == 3 && c == 0xEF && p[1] == 0xBF && p[2] >= 0xBE) {
        why = Unwritable::NotXml;
        return 0;
    }
    return n;
}

// Checks the whole text; `*first_entity` is where its first byte that takes
// an entity lies (text.size() when none does).
Unwritable check_text(std::string_view text, size_t* first_entity) {
    *first_entity = text.size();
    Unwritable why = Unwritable::None;
    for (size_t i = 0; i < text.size();) {
        switch (kByteKinds[static_cast<unsigned char>(text[i])]) {
            case ByteKind::Keep:
                ++i;
                break;
            case ByteKind::Entity:
                if (*first_entity == text.size()) *first_entity = i;
                ++i;
                break;
            case ByteKind::Refuse:
                return Unwritable::NotXml;
            case ByteKind::Lead: {
                size_t n = sequence_length(text, i, why);
                if (n == 0) return why;
                i += n;
                break;
            }
        }
    }
    return Unwritable::None;
}

// Appends the text escaped from `from` on (it was checked up to there).
void append_entities(std::string& out, std::string_view text, size_t from) {
    out.append(text.substr(0, from));
    for (size_t i = from; i < text.size(); ++i) {
        const char* entity = entity_of(text[i]);
        if (!entity) continue;
        out.append(text.substr(from, i - from));
        out += entity;
        from = i + 1;
    }
    out.append(text.substr(from));
}

// Appends the text escaped; nothing, and why, when XML can't hold it.
Unwritable append_escaped(std::string& out, std::string_view text) {
    size_t first = 0;
    Unwritable why = check_text(text, &first);
    if (why == Unwritable::None) append_entities(out, text, first);
    return why;
}

// Escapes what `out` holds from `from` on, where it was appended unescaped;
// why, when XML can't hold it.
Unwritable escape_tail(std::string& out, size_t from, std::string& scratch) {
    size_t first = 0;
    Unwritable why = check_text(std::string_view(out).substr(from), &first);
    if (why != Unwritable::None || first == out.size() - from) return why;
    scratch.assign(out, from + first, std::string::npos);
    out.resize(from + first);
    append_entities(out, scratch, 0);
    return why;
}

// The base64 routine published as the thing of `name`, or null when the
// host has none.
Object* base64_routine(const char* name) {
    return gensym(name)->s_thing;
}

// ---- writer ----------------------------------------------------------------------

// One call of xml_write. The lines are formatted straight into the text
// that goes to the file (no object per line): what makes the file is what is
// written.
struct Writer {
    Writer(Storage* storage, TextOut& to, const PresetValues& gathered)
        : x(storage), out(to), o(to.text()), values(gathered) {}

    Storage* x;
    TextOut& out;
    std::string& o;  // out's text
    const PresetValues& values;
    Object* encoder = base64_routine("##b64_encode_nonl##");
    Symbol* run = gensym("run");
    std::string scratch;  // a value's text while it is escaped
    std::string blob;     // a typed value's base64 text
    bool failed = false;
    // The start lines of the patcher levels open in the slot body whose
    // clients have not written a line yet: a level without client lines
    // does not appear, so its line waits for the first client line in it.
    std::string pending;
    std::vector<size_t> pending_at;
    size_t next_client = 0;  // the place in values.clients of the next client visited

    static void start(std::string& to, size_t tabs) { to.append(tabs, '\t'); }

    // Appends the text escaped; false, refusing the write, when XML can't hold it.
    bool put_text(std::string& to, std::string_view text, const TextPlace& at) {
        Unwritable why = append_escaped(to, text);
        if (why == Unwritable::None) return true;
        refuse(at, why);
        return false;
    }
    // The whole write is refused for one text: nothing is written.
    void refuse(const TextPlace& at, Unwritable why) {
        if (!failed) post_unwritable(x, at, why);
        failed = true;
    }
    // Before a client's line: the start lines of the levels it is in.
    void open_levels() {
        if (pending_at.empty()) return;
        pending_at.push_back(pending.size());
        for (size_t k = 0; k + 1 < pending_at.size(); ++k) {
            o.append(pending, pending_at[k], pending_at[k + 1] - pending_at[k]);
            line_done();
        }
        pending.clear();
        pending_at.clear();
    }
    // After each line: the text goes on once it has grown to a piece, as
    // the lines went on before (a failed write tells how much it tried).
    void line_done() { out.piece(); }
};

// Blob of `o` in base64; false when the object gives no blob or the encoder fails.
bool encode_blob(Writer& w, Object* o, std::string& out) {
    String* blob = object_method_obj<String>(o, voc.serializeblob);
    if (!blob) return false;
    const char* bytes = string_getptr(blob);
    char* coded = nullptr;
    int64_t length = 0;
    int64_t result = ERR_GENERIC;
    bool ok = object_method_checked(w.encoder, w.run, &result, bytes,
                                    static_cast<int64_t>(std::strlen(bytes)), &coded,
                                    &length) == ERR_NONE &&
              result == ERR_NONE && coded;
    if (ok) out.assign(coded, static_cast<size_t>(length));
    if (coded) sysmem_freeptr(coded);
    object_free(blob);
    return ok;
}

// The type attribute and the value attribute of line 5, to the end of the line.
void append_value(Writer& w, Atoms atoms, const TextPlace& at) {
    std::string& o = w.o;
    const TypedKind* kind = nullptr;
    if (w.encoder && atoms[0].a_type == AtomType::Obj && atoms[0].a_w.w_obj)
        kind = kind_of_object(atoms[0].a_w.w_obj);
    if (kind) {
        // Only the first atom of a typed value is written.
        std::string& text = w.blob;
        if (encode_blob(w, atoms[0].a_w.w_obj, text)) {
            o += " type = \"";
            o += kind->type;
            o += '"';
        } else {
            text.clear();
        }
        o += " value = \"";
        w.put_text(o, text, at);
    } else {
        // The atoms' text goes straight into the line, escaped where it needs it.
        o += " value = \"";
        size_t from = o.size();
        for (size_t i = 0; i < atoms.size(); ++i) {
            if (i) o += ' ';
            atom_totext(atoms[i], o);
        }
        Unwritable why = escape_tail(o, from, w.scratch);
        if (why != Unwritable::None) w.refuse(at, why);
    }
    o += "\" />\n";
}

// Line 5 or 6 for a client; whether a line was appended.
bool client_line(Writer& w, Item* r, const PresetValues::Slot& slot, size_t client,
                 size_t depth) {
    // A client busy while it was gathered counts as one without a value.
    bool valued = slot.values[client].held == PresetValues::Held::Value;
    if (!valued && !item_bound(r)) return false;
    w.open_levels();
    std::string& o = w.o;
    Writer::start(o, depth + 2);
    o += "<vrex name = \"";
    w.put_text(o, text_of(r->short_name), {TextPlace::Kind::ClientName, r->full_name, slot.number});
    if (valued) {
        o += '"';
        append_value(w, slot.atoms_of(client), {TextPlace::Kind::Value, r->full_name, slot.number});
    } else {
        o += "\" value = \"\" />\n";
    }
    w.line_done();
    return true;
}

// The slot body of one level (sorted when the values were gathered); whether
// any line was appended for it.
bool slot_body(Writer& w, Linklist* list, const PresetValues::Slot& slot, size_t depth) {
    bool wrote = false;
    for (Item* r : records_of(list)) {
        if (w.failed) break;
        if (w.x->writefilter && !item_bound(r)) continue;
        if (!r->children) {
            // The clients come in the order they were gathered.
            size_t client = w.next_client++;
            if (client < w.values.clients.size() && w.values.clients[client] == r)
                wrote = client_line(w, r, slot, client, depth) || wrote;
        } else if (r->autovrex_group) {
            // An autovrex object adds no level: its clients join this one.
            wrote = slot_body(w, r->children, slot, depth) || wrote;
        } else {
            w.pending_at.push_back(w.pending.size());
            Writer::start(w.pending, depth + 2);
            w.pending += "<patcher name = \"";
            w.put_text(w.pending, text_of(r->short_name),
                       {TextPlace::Kind::ClientName, r->full_name, slot.number});
            w.pending += "\">\n";
            if (slot_body(w, r->children, slot, depth + 1)) {
                Writer::start(w.o, depth + 2);
                w.o += "</patcher>\n";
                w.line_done();
                wrote = true;
            } else if (!w.pending_at.empty()) {
                // A level without client lines does not appear.
                w.pending.resize(w.pending_at.back());
                w.pending_at.pop_back();
            }
        }
    }
    return wrote;
}

// The active states of the list's clients: every inactive one, and every
// active one below a level that is off (`inherited` 0), which the level's
// line before would turn off (a line gives its state to everything below it).
void active_lines(Writer& w, Linklist* list, uint8_t inherited) {
    sort_by_priority(list);
    const std::vector<Item*> records = records_of(list);
    for (Item* r : records) {
        if (w.failed) return;
        if (!item_bound(r) || (r->active && inherited)) continue;
        Writer::start(w.o, 2);
        w.o += "<path name = \"";
        w.put_text(w.o, text_of(r->full_name), {TextPlace::Kind::ClientName, r->full_name, 0});
        w.o += r->active ? "\" active = \"1\" />\n" : "\" active = \"0\" />\n";
        w.line_done();
    }
    for (Item* r : records)
        if (r->children) active_lines(w, r->children, item_bound(r) ? r->active : inherited);
}

void slot_start_line(Writer& w, int64_t slot, uint8_t flags) {
    char number[24];
    auto end = std::to_chars(number, number + sizeof number, slot).ptr;
    std::string& o = w.o;
    o += "\t<slot number = \"";
    o.append(number, end);
    o += '"';
    if (flags & SLOT_LOCKED) o += " lock = \"1\"";
    Symbol* name = w.x->slot_maps.name(slot);
    if (!text_of(name).empty()) {
        o += " name = \"";
        w.put_text(o, text_of(name), {TextPlace::Kind::SlotName, nullptr, slot});
        o += '"';
    }
    o += ">\n";
}

void write_all(Writer& w, Linklist* top) {
    std::string& o = w.o;
    o += "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n\n<vrexstorage name = \"";
    w.put_text(o, text_of(w.x->name), {TextPlace::Kind::StorageName, nullptr, 0});
    o += "\">\n";
    w.line_done();
    for (const PresetValues::Slot& slot : w.values.slots) {
        if (w.failed) break;
        slot_start_line(w, slot.number, slot.flags);
        w.line_done();
        w.next_client = 0;
        slot_body(w, top, slot, 0);
        o += "\t</slot>\n";
        w.line_done();
    }
    if (w.x->activewritemode == 1 || w.x->activewritemode == 3) {
        o += "\t<clientstate>\n";
        w.line_done();
        active_lines(w, top, 1);
        o += "\t</clientstate>\n";
        w.line_done();
    }
    o += "</vrexstorage>\n\n";
}

// ---- reader ----------------------------------------------------------------------

enum class Element { Other, Slot, Patcher, Vrex, Path, ClientState };

Element element_of(const char* name) {
    if (same(name, "vrex")) return Element::Vrex;
    if (same(name, "slot")) return Element::Slot;
    if (same(name, "patcher")) return Element::Patcher;
    if (same(name, "path")) return Element::Path;
    if (same(name, "clientstate")) return Element::ClientState;
    return Element::Other;
}

// Leading white space and a sign are taken, text after the digits is left;
// false when there are no digits. Beyond 64 bits it is the nearest limit.
bool decimal(const char* text, int64_t* out) {
    char* end = nullptr;
    long long v = std::strtoll(text, &end, 10);
    if (end == text) return false;
    *out = v;
    return true;
}

}  // namespace

// What a file holds, in file order: it goes into the slot store only once
// the whole file parsed, so a file that fails changes nothing.
struct XmlPresets {
    // 32 bytes: a file may hold millions of values.
    struct Step {
        enum class Kind : uint8_t {
            Value,      // a client's value for a slot: the next `n` of `atoms`
            SlotEnd,    // a numbered slot element ends: the slot, its name and lock
            AllActive,  // the first active state of a clientstate element
            Active,     // a client's active state `n`, by full name
        };
        Kind kind;
        uint8_t lock = 0;
        int32_t slot = -1;
        Item* client = nullptr;
        Symbol* name = nullptr;  // SlotEnd: the slot name; Active: the client
        int64_t n = 0;
    };
    std::vector<Step> steps;
    // The values' atoms, one after the other in the order of their steps;
    // the typed values' objects are owned.
    std::vector<Atom> atoms;
    bool active_changed = false;

    ~XmlPresets() {
        for (const Atom& a : atoms)
            if (a.a_type == AtomType::Obj && a.a_w.w_obj) object_free(a.a_w.w_obj);
    }
};

static_assert(sizeof(XmlPresets::Step) == 32);

void XmlPresetsFree::operator()(XmlPresets* p) const {
    delete p;
}

namespace {

// One call of xml_parse: Expat's user data.
struct Reader {
    Reader(Storage* storage, XmlPresets& into) : x(storage), file(into) {}

    Storage* x;
    XmlPresets& file;
    Object* decoder = base64_routine("##b64_unencode_nonl##");
    Symbol* run = gensym("run");
    // A node's direct children by short name, made on the node's first use
    // (the first in list order wins): a level of a thousand clients is then
    // not walked for each of its values.
    struct Names {
        std::unordered_map<std::string_view, Item*> nodes;
        // Its clients, then the clients of its autovrex groups in list order:
        // each name's winner, and where it is in `clients`.
        std::vector<Item*> clients;
        std::unordered_map<std::string_view, size_t> client_at;
        // A file lists a level's clients in the order they were written, so
        // the winner after the last one found is tried before the map.
        size_t next = 0;
    };
    std::unordered_map<Item*, Names> names;

    Names& names_of(Item* node) {
        auto [it, fresh] = names.try_emplace(node);
        if (!fresh) return it->second;
        Names& n = it->second;
        auto add_client = [&n](Item* r) {
            if (n.client_at.emplace(text_of(r->short_name), n.clients.size()).second)
                n.clients.push_back(r);
        };
        std::vector<Item*> records = records_of(node->children);
        for (Item* r : records) {
            n.nodes.emplace(text_of(r->short_name), r);
            if (!r->children) add_client(r);
        }
        for (Item* g : records) {
            if (!g->autovrex_group) continue;
            for (Item* r : records_of(g->children))
                if (!r->children) add_client(r);
        }
        return n;
    }

    Item* level_named(Item* enclosing, const char* name) {
        if (!enclosing) return nullptr;
        const Names& n = names_of(enclosing);
        auto it = n.nodes.find(name);
        return it == n.nodes.end() ? nullptr : it->second;
    }
    Item* client_named(Item* enclosing, const char* name) {
        if (!enclosing) return nullptr;
        Names& n = names_of(enclosing);
        size_t at = n.next;
        if (at >= n.clients.size() || !same(name_of(n.clients[at]), name)) {
            auto it = n.client_at.find(name);
            if (it == n.client_at.end()) return nullptr;
            at = it->second;
        }
        n.next = at + 1;
        return n.clients[at];
    }
};

Object* decode_typed(Reader& rd, const TypedKind& kind, const char* text) {
    char* bytes = nullptr;
    int64_t length = 0;
    int64_t result = ERR_GENERIC;
    if (object_method_checked(rd.decoder, rd.run, &result, text,
                              static_cast<int64_t>(std::strlen(text)), &bytes,
                              &length) != ERR_NONE ||
        result != ERR_NONE || !bytes) {
        if (bytes) sysmem_freeptr(bytes);
        return nullptr;
    }
    Object* o = kind.make();
    result = ERR_GENERIC;
    bool ok = o &&
              object_method_checked(o, voc.deserializeblob, &result, length,
                                    static_cast<const char*>(bytes)) == ERR_NONE &&
              result == ERR_NONE;
    sysmem_freeptr(bytes);
    if (ok) return o;
    if (o) object_free(o);
    return nullptr;
}

void read_atoms(std::string_view text, std::vector<Atom>& out) {
    size_t pos = 0;
    Atom a;
    // Malformed text ends the value: the atoms before it are kept.
    while (readatom(text, &pos, &a) == 1) out.push_back(a);
}

// Takes the value text as the client's value for the reader slot; whether
// it was taken. A typed value that doesn't decode gives no entry.
bool take_value(Reader& rd, Item* r, const char* type, const char* text) {
    int32_t slot = rd.x->xml.slot;
    // Only inside a numbered slot (a slot element nested in another may
    // have ended its number).
    if (slot < 0) return false;
    std::vector<Atom>& atoms = rd.file.atoms;
    size_t first = atoms.size();
    const TypedKind* kind = rd.decoder ? kind_named(type) : nullptr;
    if (kind) {
        Object* typed = decode_typed(rd, *kind, text);
        if (!typed) return false;
        atoms.push_back(atom_obj(typed));
    } else {
        read_atoms(text, atoms);
    }
    XmlPresets::Step step{XmlPresets::Step::Kind::Value};
    step.slot = slot;
    step.client = r;
    step.n = static_cast<int64_t>(atoms.size() - first);
    rd.file.steps.push_back(step);
    return true;
}

Item* slot_start(Reader& rd, const XML_Char** atts) {
    Storage* x = rd.x;
    XmlReadState& st = x->xml;
    Item* level = nullptr;
    bool numbered = false;
    for (; *atts; atts += 2) {
        const char* value = atts[1];
        if (same(atts[0], "number")) {
            int64_t n = 0;
            if (!decimal(value, &n) || n < 1 || n > INT32_MAX) {
                object_error(x, "bad preset slot number");
                continue;
            }
            Item* root = root_node(x);
            if (root && root->children) {
                st.slot = static_cast<int32_t>(n);
                level = root;
                numbered = true;
            }
        } else if (same(atts[0], "name")) {
            if (numbered) st.slot_name = gensym(value);
        } else if (same(atts[0], "lock")) {
            int64_t v = 0;
            decimal(value, &v);
            if (v != 0) st.lock = 1;
        }
    }
    return level;
}

void slot_end(Reader& rd) {
    XmlReadState& st = rd.x->xml;
    if (st.slot >= 0) {
        XmlPresets::Step step{XmlPresets::Step::Kind::SlotEnd};
        step.slot = st.slot;
        step.name = st.slot_name;
        step.lock = st.lock;
        rd.file.steps.push_back(step);
    }
    st.slot = -1;
    st.lock = 0;
    st.slot_name = fam.empty;
}

Item* patcher_start(Reader& rd, Item* enclosing, const XML_Char** atts) {
    Item* level = nullptr;
    for (; *atts; atts += 2)
        if (same(atts[0], "name")) level = rd.level_named(enclosing, atts[1]);
    return level;
}

Item* vrex_start(Reader& rd, Item* enclosing, const XML_Char** atts) {
    Item* client = nullptr;
    Item* level = nullptr;
    const char* type = "";
    for (; *atts; atts += 2) {
        const char* value = atts[1];
        if (same(atts[0], "name")) {
            client = rd.client_named(enclosing, value);
        } else if (same(atts[0], "type")) {
            if (client && *value) type = value;
        } else if (same(atts[0], "value")) {
            if (client && take_value(rd, client, type, value)) level = client;
        }
    }
    return level;
}

void set_all_active(Linklist* list) {
    for (Item* r : records_of(list)) {
        r->active = 1;
        if (r->children) set_all_active(r->children);
    }
}

void path_start(Reader& rd, const XML_Char** atts) {
    Storage* x = rd.x;
    XmlReadState& st = x->xml;
    Symbol* name = nullptr;
    for (; *atts; atts += 2) {
        const char* value = atts[1];
        if (same(atts[0], "name")) {
            Symbol* s = gensym(value);
            name = find_by_name(x, s, false) ? s : nullptr;
        } else if (same(atts[0], "active") &&
                   (x->activewritemode == 1 || x->activewritemode == 2)) {
            // Clients the file doesn't list are active.
            if (!st.active_reset) {
                rd.file.steps.push_back({XmlPresets::Step::Kind::AllActive});
                st.active_reset = 1;
            }
            if (name) {
                XmlPresets::Step step{XmlPresets::Step::Kind::Active};
                step.name = name;
                decimal(value, &step.n);
                rd.file.steps.push_back(step);
            }
            rd.file.active_changed = true;
        }
    }
}

void XMLCALL element_start(void* data, const XML_Char* name, const XML_Char** atts) {
    auto& rd = *static_cast<Reader*>(data);
    XmlReadState& st = rd.x->xml;
    Element kind = element_of(name);
    if (kind == Element::Other) return;
    // Deeper levels are ignored whole, their ends included.
    if (st.depth >= kStackLevels) {
        ++st.ignored;
        return;
    }
    Item* enclosing = st.depth > 0 ? st.levels[static_cast<size_t>(st.depth - 1)] : nullptr;
    Item* level = nullptr;
    switch (kind) {
        case Element::Slot:
            level = slot_start(rd, atts);
            break;
        case Element::Patcher:
            level = patcher_start(rd, enclosing, atts);
            break;
        case Element::Vrex:
            level = vrex_start(rd, enclosing, atts);
            break;
        case Element::Path:
            path_start(rd, atts);
            break;
        case Element::ClientState:
        case Element::Other:
            break;
    }
    st.levels[static_cast<size_t>(st.depth++)] = level;
}

void XMLCALL element_end(void* data, const XML_Char* name) {
    auto& rd = *static_cast<Reader*>(data);
    XmlReadState& st = rd.x->xml;
    Element kind = element_of(name);
    if (kind == Element::Other) return;
    if (st.ignored > 0) {
        --st.ignored;
        return;
    }
    if (st.depth > 0) --st.depth;
    if (kind == Element::Slot) slot_end(rd);
    if (kind == Element::ClientState) st.active_reset = 0;
}

void reset_state(Storage* x) {
    x->xml = XmlReadState{};
    x->xml.slot_name = fam.empty;
}

// A client's value for a slot, when its data lock is free.
void apply_value(Storage* x, const XmlPresets::Step& step, Atoms value, int32_t* marked) {
    Item* r = step.client;
    TryLock data(r->data_lock);
    if (!data.held()) return;
    std::optional<Slot> e = slot_entry_new(step.slot);
    if (e && slot_entry_set(value, &*e) == ERR_NONE) slot_entry_add(r, std::move(*e));
    // The slot's values mark it used once, not the map searched for each.
    if (*marked != step.slot) {
        mark_used(x, step.slot);
        *marked = step.slot;
    }
}

}  // namespace

bool xml_write(Storage* x, TextOut& out) {
    Item* root = root_node(x);
    if (!root || !root->children) return false;
    PresetValues values;
    preset_values_gather(x, root->children, values);
    Writer w(x, out, values);
    write_all(w, root->children);
    return !w.failed;
}

XmlParsed xml_parse(Storage* x, const char* text, size_t length, std::string& error) {
    reset_state(x);
    // Expat takes one buffer's length as an int.
    if (length > static_cast<size_t>(INT_MAX)) {
        error = "file too large to read";
        return nullptr;
    }
    XmlParsed file(new (std::nothrow) XmlPresets);
    XML_Parser parser = file ? XML_ParserCreate(nullptr) : nullptr;
    if (!parser) {
        error = "could not create XML parser";
        return nullptr;
    }
    x->xml.levels.assign(kStackLevels, nullptr);
    Reader rd(x, *file);
    XML_SetUserData(parser, &rd);
    XML_SetElementHandler(parser, element_start, element_end);
    bool ok = XML_Parse(parser, text, static_cast<int>(length), 1) == XML_STATUS_OK;
    if (!ok) {
        char message[512];
        std::snprintf(message, sizeof message, "error reading file at byte offset %ld / %s",
                      static_cast<long>(XML_GetCurrentByteIndex(parser)),
                      XML_ErrorString(XML_GetErrorCode(parser)));
        error = message;
    }
    XML_ParserFree(parser);
    reset_state(x);
    if (!ok) file.reset();
    return file;
}

void xml_apply(Storage* x, const XmlPresets& file) {
    using Kind = XmlPresets::Step::Kind;
    int32_t marked = -1;
    size_t first = 0;  // of the next value's atoms
    for (const XmlPresets::Step& step : file.steps) {
        switch (step.kind) {
            case Kind::Value: {
                auto count = static_cast<size_t>(step.n);
                apply_value(x, step, Atoms(file.atoms.data() + first, count), &marked);
                first += count;
                break;
            }
            case Kind::SlotEnd:
                marked = -1;
                mark_used(x, step.slot);
                set_slot_name(x, step.slot, step.name);
                if (step.lock) x->slot_maps.set_flags(step.slot, SLOT_USED | SLOT_LOCKED);
                break;
            case Kind::AllActive:
                set_all_active(top_level(x));
                break;
            case Kind::Active:
                set_active(x, step.name, step.n);
                break;
        }
    }
    if (file.active_changed) {
        if (x->dirty) jpatcher_set_dirty(x->patcher, true);
        refresh_windows(x);
    }
}

}  // namespace vrex
