// Dictionaries and atoms as JSON (the forms zolt/files.h gives), and
// dictionary_read / dictionary_write.
//
// RapidJSON's internal stack adds to its null pointer before its first
// allocation: harmless, but the sanitizer build stops there. Its functions
// are exempt from that one check.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((no_sanitize("pointer-overflow"))), apply_to = function)
#endif
#include <rapidjson/memorystream.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#if defined(__clang__)
#pragma clang attribute pop
#endif

#include <cstring>
#include <string_view>

#include "containers_internal.h"
#include "files_internal.h"
#include "json_number.h"

namespace zolt {

namespace {

// Objects and arrays nested deeper are refused, so that neither building,
// writing nor freeing what a hostile file holds can run out of stack.
constexpr size_t kMaxDepth = 64;

constexpr std::string_view kStringKey = "#string";
constexpr std::string_view kDictionaryKey = "#dictionary";

bool is_atomarray(const Atom& a) {
    return a.a_type == AtomType::Obj && as_atomarray(a.a_w.w_obj);
}

bool writable(const Atom& a) {
    switch (a.a_type) {
        case AtomType::Long:
        case AtomType::Float:
            return true;
        case AtomType::Sym:
            return a.a_w.w_sym != nullptr;
        case AtomType::Obj:
            return detail::is_container_object(a.a_w.w_obj);
        case AtomType::Nothing:
            break;
    }
    return false;
}

std::vector<Atom> writable_atoms(Atoms atoms) {
    std::vector<Atom> out;
    for (const Atom& a : atoms)
        if (writable(a)) out.push_back(a);
    return out;
}

// ---- writing -----------------------------------------------------------------

template <class W>
class JsonWriter {
public:
    explicit JsonWriter(W& w) : w_(w) {}

    bool dictionary(Dictionary* d) {
        if (!open()) return false;
        w_.StartObject();
        std::vector<Symbol*> keys;
        dictionary_getkeys(d, keys);
        for (Symbol* k : keys) {
            std::vector<Atom> atoms;
            if (dictionary_copyatoms(d, k, atoms) != ERR_NONE) continue;
            key(k->s_name);
            if (!entry(writable_atoms(atoms))) return false;
        }
        w_.EndObject();
        close();
        return true;
    }

    bool array(Atoms atoms) {
        if (!open()) return false;
        w_.StartArray();
        for (const Atom& a : atoms)
            if (!atom(a)) return false;
        w_.EndArray();
        close();
        return true;
    }

private:
    bool open() { return ++depth_ <= kMaxDepth; }
    void close() { --depth_; }

    void key(std::string_view k) { w_.Key(k.data(), static_cast<rapidjson::SizeType>(k.size())); }
    void string(const char* s) { w_.String(s, static_cast<rapidjson::SizeType>(std::strlen(s))); }

    bool entry(const std::vector<Atom>& atoms) {
        if (atoms.size() == 1 && !is_atomarray(atoms[0])) return atom(atoms[0]);
        return array(atoms);
    }

    // Objects that have no file form are left out by the callers.
    bool atom(const Atom& a) {
        std::string number;
        switch (a.a_type) {
            case AtomType::Long:
                json::json_append_long(number, a.a_w.w_long);
                w_.RawValue(number.data(), number.size(), rapidjson::kNumberType);
                return true;
            case AtomType::Float:
                json::json_append_double(number, a.a_w.w_float);
                w_.RawValue(number.data(), number.size(), rapidjson::kNumberType);
                return true;
            case AtomType::Sym:
                string(a.a_w.w_sym->s_name);
                return true;
            case AtomType::Obj:
            case AtomType::Nothing:
                break;
        }
        Object* o = a.a_w.w_obj;
        if (AtomArray* arr = as_atomarray(o)) return array(writable_atoms(atomarray_getatoms(arr)));
        if (String* s = as_string(o)) {
            if (!open()) return false;
            w_.StartObject();
            key(kStringKey);
            string(string_getptr(s));
            w_.EndObject();
            close();
            return true;
        }
        auto* d = static_cast<Dictionary*>(o);
        if (!wrapped(d)) return dictionary(d);
        if (!open()) return false;
        w_.StartObject();
        key(kDictionaryKey);
        if (!dictionary(d)) return false;
        w_.EndObject();
        close();
        return true;
    }

    // Whether the dictionary's first key would read as one of the wrappers.
    static bool wrapped(Dictionary* d) {
        std::vector<Symbol*> keys;
        dictionary_getkeys(d, keys);
        return !keys.empty() &&
               (keys[0]->s_name == kStringKey || keys[0]->s_name == kDictionaryKey);
    }

    W& w_;
    size_t depth_ = 0;
};

// ---- reading -----------------------------------------------------------------

// Builds dictionaries and atoms straight from the parser's events. Each open
// JSON object or array is a frame; what a frame has made so far is owned by
// it until the frame closes and hands its value to the one around it.
class JsonReader : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, JsonReader> {
public:
    enum class Root { Object, Array };
    explicit JsonReader(Root root) : root_(root) {}
    JsonReader(const JsonReader&) = delete;
    JsonReader& operator=(const JsonReader&) = delete;
    ~JsonReader() {
        for (Frame& f : frames_) discard(f);
        if (done_dict_) object_free(done_dict_);
        free_atoms(done_atoms_);
    }

    // After a successful parse: the root, handed to the caller.
    Dictionary* take_dictionary() { return std::exchange(done_dict_, nullptr); }
    std::vector<Atom> take_atoms() { return std::exchange(done_atoms_, {}); }

    bool Null() { return false; }
    bool Bool(bool b) { return value(atom_long(b ? 1 : 0)); }
    bool RawNumber(const char* str, rapidjson::SizeType length, bool) {
        json::Number n;
        std::string why;
        if (json::json_number_read(std::string_view(str, length), n, why) != ERR_NONE) return false;
        return value(n.is_float ? atom_float(n.f) : atom_long(n.l));
    }
    bool String(const char* str, rapidjson::SizeType length, bool) {
        std::string_view text(str, length);
        if (text.find('\0') != std::string_view::npos) return false;
        if (!frames_.empty() && frames_.back().wrap == Wrap::String) {
            // A string object's text is not interned as a symbol.
            frames_.back().result = string_new(std::string(text).c_str());
            return frames_.back().result != nullptr;
        }
        Symbol* s = gensym(text);
        return s && value(atom_sym(s));
    }
    bool Key(const char* str, rapidjson::SizeType length, bool) {
        std::string_view k(str, length);
        if (k.find('\0') != std::string_view::npos) return false;
        Frame& f = frames_.back();
        if (f.wrap == Wrap::String || f.wrap == Wrap::Dictionary) return false;  // one member only
        if (f.wrap == Wrap::Detect && f.members == 0) {
            if (k == kStringKey) f.wrap = Wrap::String;
            if (k == kDictionaryKey) f.wrap = Wrap::Dictionary;
        }
        if (f.wrap == Wrap::Detect) f.wrap = Wrap::Plain;
        ++f.members;
        f.key = gensym(k);
        return f.key != nullptr;
    }
    bool StartObject() {
        if (!open_allowed(Root::Object)) return false;
        Frame f;
        f.kind = Kind::Object;
        // The root and what a "#dictionary" wrapper holds are plain dictionaries.
        f.wrap =
            frames_.empty() || frames_.back().wrap == Wrap::Dictionary ? Wrap::Plain : Wrap::Detect;
        f.dict = dictionary_new();
        if (!f.dict) return false;
        frames_.push_back(std::move(f));
        return true;
    }
    bool EndObject(rapidjson::SizeType) {
        Frame f = std::move(frames_.back());
        frames_.pop_back();
        Object* made = f.dict;
        if (f.wrap == Wrap::String || f.wrap == Wrap::Dictionary) {
            object_free(f.dict);
            made = f.result;
            if (!made) return false;
        }
        if (frames_.empty()) {
            done_dict_ = static_cast<Dictionary*>(made);
            return true;
        }
        return value(atom_obj(made));
    }
    bool StartArray() {
        if (!open_allowed(Root::Array)) return false;
        bool in_object = !frames_.empty() && frames_.back().kind == Kind::Object;
        if (in_object && frames_.back().wrap != Wrap::Plain)
            return false;  // a wrapper holds a string or an object
        Frame f;
        f.kind = Kind::Array;
        // An object member's array is the entry's atoms; any other is an atom array.
        f.entry = in_object;
        frames_.push_back(std::move(f));
        return true;
    }
    bool EndArray(rapidjson::SizeType) {
        Frame f = std::move(frames_.back());
        frames_.pop_back();
        if (frames_.empty()) {
            done_atoms_ = std::move(f.atoms);
            return true;
        }
        if (f.entry) {
            Frame& parent = frames_.back();
            if (dictionary_appendatoms(parent.dict, parent.key, f.atoms) != ERR_NONE) {
                free_atoms(f.atoms);
                return false;
            }
            return true;
        }
        AtomArray* arr = atomarray_new(f.atoms);
        if (!arr) {
            free_atoms(f.atoms);
            return false;
        }
        atomarray_flags(arr, ATOMARRAY_FLAG_FREECHILDREN);
        return value(atom_obj(arr));
    }

private:
    enum class Kind { Object, Array };
    // Detect: an object whose first key may make it a wrapper.
    enum class Wrap { Plain, Detect, String, Dictionary };
    struct Frame {
        Kind kind = Kind::Object;
        Wrap wrap = Wrap::Plain;
        Dictionary* dict = nullptr;  // objects: what they fill
        Symbol* key = nullptr;       // objects: the member being read
        long members = 0;
        Object* result = nullptr;  // wrappers: the object they hold
        bool entry = false;        // arrays: an object member's atoms
        std::vector<Atom> atoms;   // arrays: the elements (objects among them owned)
    };

    static void free_atoms(const std::vector<Atom>& atoms) {
        std::vector<Object*> doomed;
        for (const Atom& a : atoms)
            if (a.a_type == AtomType::Obj) doomed.push_back(a.a_w.w_obj);
        detail::free_objects(doomed);
    }
    static void discard(Frame& f) {
        if (f.dict) object_free(f.dict);
        if (f.result) object_free(f.result);
        free_atoms(f.atoms);
    }

    bool open_allowed(Root kind) {
        if (frames_.empty() && kind != root_) return false;
        return frames_.size() < kMaxDepth;
    }

    // A finished value (an atom, or an object the atom holds, now owned by
    // whoever takes it) for the innermost frame.
    bool value(const Atom& a) {
        if (frames_.empty()) return false;  // a bare value at the top
        Frame& f = frames_.back();
        bool ok = true;
        if (f.kind == Kind::Array) {
            f.atoms.push_back(a);
        } else if (f.wrap == Wrap::Dictionary && a.a_type == AtomType::Obj &&
                   as_dictionary(a.a_w.w_obj)) {
            f.result = a.a_w.w_obj;
        } else if (f.wrap == Wrap::String || f.wrap == Wrap::Dictionary) {
            ok = false;
        } else {
            ok = dictionary_appendatoms(f.dict, f.key, Atoms(&a, 1)) == ERR_NONE;
        }
        if (!ok && a.a_type == AtomType::Obj) object_free(a.a_w.w_obj);
        return ok;
    }

    Root root_;
    std::vector<Frame> frames_;
    Dictionary* done_dict_ = nullptr;
    std::vector<Atom> done_atoms_;
};

constexpr unsigned kParseFlags = rapidjson::kParseNumbersAsStringsFlag |
                                 rapidjson::kParseNanAndInfFlag | rapidjson::kParseIterativeFlag;

bool parse(std::string_view text, JsonReader& reader) {
    // A byte order mark is no part of the JSON.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    rapidjson::MemoryStream stream(text.data(), text.size());
    rapidjson::Reader parser;
    return !parser.Parse<kParseFlags>(stream, reader).IsError();
}

}  // namespace

namespace detail {

bool dictionary_to_json(Dictionary* d, bool pretty, std::string& out) {
    if (!d) return false;
    rapidjson::StringBuffer buf;
    bool ok;
    if (pretty) {
        rapidjson::PrettyWriter<rapidjson::StringBuffer> w(buf);
        w.SetIndent(' ', 2);
        w.SetFormatOptions(rapidjson::kFormatSingleLineArray);
        ok = JsonWriter(w).dictionary(d);
    } else {
        rapidjson::Writer<rapidjson::StringBuffer> w(buf);
        ok = JsonWriter(w).dictionary(d);
    }
    if (!ok) return false;
    out.assign(buf.GetString(), buf.GetSize());
    if (pretty) out += '\n';
    return true;
}

bool atoms_to_json(Atoms atoms, std::string& out) {
    rapidjson::StringBuffer buf;
    rapidjson::Writer<rapidjson::StringBuffer> w(buf);
    if (!JsonWriter(w).array(writable_atoms(atoms))) return false;
    out.assign(buf.GetString(), buf.GetSize());
    return true;
}

Dictionary* dictionary_from_json(std::string_view text) {
    JsonReader reader(JsonReader::Root::Object);
    return parse(text, reader) ? reader.take_dictionary() : nullptr;
}

bool atoms_from_json(std::string_view text, std::vector<Atom>& out) {
    JsonReader reader(JsonReader::Root::Array);
    if (!parse(text, reader)) return false;
    out = reader.take_atoms();
    return true;
}

}  // namespace detail

Err dictionary_read(const char* name, PathId path, Dictionary** d) {
    if (!d) return ERR_INVALID_PTR;
    *d = nullptr;
    std::string file;
    std::string text;
    if (!detail::file_path(name, path, file) || !detail::read_file(file, text)) return ERR_GENERIC;
    *d = detail::dictionary_from_json(text);
    return *d ? ERR_NONE : ERR_GENERIC;
}

Err dictionary_write(Dictionary* d, const char* name, PathId path) {
    if (!as_dictionary(d)) return ERR_INVALID_PTR;
    std::string file;
    std::string text;
    if (!detail::file_path(name, path, file) || !detail::dictionary_to_json(d, true, text))
        return ERR_GENERIC;
    return detail::replace_file(file, text);
}

}  // namespace zolt
