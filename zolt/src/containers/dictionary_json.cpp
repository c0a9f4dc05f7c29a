// Dictionaries and atoms as JSON (the forms zolt/files.h gives), and
// dictionary_read / dictionary_write.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "containers_internal.h"
#include "internal/files_internal.h"
#include "internal/json_number.h"
#include "internal/rapidjson_headers.h"

namespace zolt {

namespace {

// Objects and arrays nested deeper are refused, so that neither building,
// writing nor freeing what a hostile file holds can run out of stack.
constexpr size_t kMaxDepth = 64;

// Why the reader refuses text that RapidJSON parses.
constexpr const char* kNulText = "a string holding a NUL byte";
constexpr const char* kNoMemory = "out of memory";
constexpr const char* kOneMember =
    "a \"#string\" or \"#dictionary\" object holds one member, a string or an object";
constexpr const char* kWrongTop = "the text is not one JSON object";
constexpr const char* kTooDeep = "objects and arrays nested more than 64 deep";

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

// The text is handed on in pieces of about this size, so a large
// dictionary's text is never all in memory at once.
constexpr size_t kPiece = 1 << 20;

// The length of the UTF-8 sequence that starts at `p` (a byte from 0x80 on)
// within `left` bytes: 2 to 4, or 0 when it is no valid one (a stray or
// missing continuation byte, an overlong form, a surrogate, beyond U+10FFFF).
size_t utf8_sequence(const unsigned char* p, size_t left) {
    unsigned char c = p[0];
    size_t n = 0;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (left < n || p[1] < low || p[1] > high) return 0;
    for (size_t k = 2; k < n; ++k)
        if ((p[k] & 0xC0) != 0x80) return 0;
    return n;
}

// Writes JSON text in RapidJSON's layouts: its Writer's, or its
// PrettyWriter's with indents of two blanks and each array on one line.
// The text is made in `room` (grown as needed; what lies beyond the text is
// no part of it). `hand_on`, when given, takes the text whenever it has grown
// to kPiece bytes, and the writer starts again at the beginning of `room`;
// false from it stops the writing. With `check_utf8`, a key or text that is
// not valid UTF-8 stops the writing, its place in bad_text(); without, its
// bytes are written as they are (blobs: only the host reads them back).
class JsonWriter {
public:
    using HandOn = bool (*)(void* context, std::string_view text);
    JsonWriter(std::string& room, bool pretty, HandOn hand_on = nullptr, void* context = nullptr,
               bool check_utf8 = false)
        : room_(room),
          pretty_(pretty),
          check_utf8_(check_utf8),
          hand_on_(hand_on),
          context_(context) {}

    // The text written since it was last handed on.
    std::string_view text() const { return std::string_view(room_.data(), size_); }
    void put(char c) { *at(1) = c, ++size_; }
    const DictionaryBadText& bad_text() const { return bad_text_; }

    bool dictionary(Dictionary* d) {
        if (!open()) return false;
        // A level's entries stay put while the levels inside it are written.
        std::vector<std::pair<Symbol*, Atoms>>& entries = levels_[depth_];
        dictionary_getentries(d, entries);
        put('{');
        for (size_t i = 0; i < entries.size(); ++i) {
            keys_[depth_] = entries[i].first;
            in_key_ = true;
            key(i, entries[i].first);
            in_key_ = false;
            if (bad_ || !entry(entries[i].second) || bad_) return false;
            if (hand_on_ && size_ >= kPiece) {
                if (!hand_on_(context_, text())) return false;
                size_ = 0;
            }
        }
        return close(!entries.empty());
    }

    bool array(Atoms atoms) {
        if (!open()) return false;
        put('[');
        for (size_t i = 0; i < atoms.size(); ++i) {
            if (i > 0) put(pretty_ ? ", " : ",");
            if (!atom(atoms[i])) return false;
        }
        put(']');
        --depth_;
        return true;
    }

private:
    // Room for `n` more bytes of text, where the next byte goes.
    char* at(size_t n) {
        if (room_.size() - size_ < n) room_.resize(std::max(room_.size() * 2, size_ + n + 64));
        return room_.data() + size_;
    }
    void put(std::string_view s) {
        std::memcpy(at(s.size()), s.data(), s.size());
        size_ += s.size();
    }
    void indent() {
        std::memset(at(depth_ * 2), ' ', depth_ * 2);
        size_ += depth_ * 2;
    }

    bool open() {
        if (++depth_ > kMaxDepth) return false;
        keys_[depth_] = nullptr;
        return true;
    }

    // Ends the object just written; a pretty one with members ends on a line
    // of its own.
    bool close(bool members) {
        --depth_;
        if (pretty_ && members) {
            put('\n');
            indent();
        }
        put('}');
        return true;
    }

    // The `i`th key of the innermost object, with what goes around it.
    void key(size_t i, Symbol* k) {
        before_key(i);
        symbol(k);
        put(pretty_ ? ": " : ":");
    }
    void key(size_t i, std::string_view k) {
        before_key(i);
        string(k.data());
        put(pretty_ ? ": " : ":");
    }
    void before_key(size_t i) {
        if (pretty_) {
            put(i == 0 ? "\n" : ",\n");
            indent();
        } else if (i > 0) {
            put(',');
        }
    }

    // The same symbols come again and again (every client's name in every
    // slot): the writer remembers the lengths of those that need no escapes.
    void symbol(Symbol* sym) {
        if (plain_.empty()) plain_.resize(kPlain);
        auto h = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(sym)) * 0x9E3779B97F4A7C15ULL;
        Plain& known = plain_[h >> (64 - kPlainBits)];
        if (known.symbol == sym) {
            char* out = at(known.length + 2);
            out[0] = '"';
            std::memcpy(out + 1, sym->s_name, known.length);
            out[known.length + 1] = '"';
            size_ += known.length + 2;
            return;
        }
        size_t before = size_;
        if (string(sym->s_name)) known = Plain{sym, size_ - before - 2};
    }

    // Whether the text needed no escapes (and, when checked, is UTF-8).
    bool string(const char* s) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        size_t n = std::strlen(s);
        char* out = at(n * 6 + 2);  // every byte may become \u00XX
        char* w = out;
        *w++ = '"';
        bool valid = true;
        for (size_t i = 0; i < n; ++i) {
            auto c = static_cast<unsigned char>(s[i]);
            if (c >= 0x80 && check_utf8_) {
                size_t length = utf8_sequence(reinterpret_cast<const unsigned char*>(s) + i, n - i);
                if (length == 0) {
                    valid = false;
                    length = 1;
                }
                std::memcpy(w, s + i, length);
                w += length;
                i += length - 1;
                continue;
            }
            if (c >= 0x20 && c != '"' && c != '\\') {
                *w++ = static_cast<char>(c);
                continue;
            }
            *w++ = '\\';
            switch (c) {
                case '"':
                case '\\':
                    *w++ = static_cast<char>(c);
                    break;
                case '\b':
                    *w++ = 'b';
                    break;
                case '\t':
                    *w++ = 't';
                    break;
                case '\n':
                    *w++ = 'n';
                    break;
                case '\f':
                    *w++ = 'f';
                    break;
                case '\r':
                    *w++ = 'r';
                    break;
                default:
                    *w++ = 'u';
                    *w++ = '0';
                    *w++ = '0';
                    *w++ = kHex[c >> 4];
                    *w++ = kHex[c & 15];
            }
        }
        *w++ = '"';
        size_ += static_cast<size_t>(w - out);
        if (!valid) not_utf8();
        return valid && static_cast<size_t>(w - out) == n + 2;
    }

    // Notes the place of the first text that is not UTF-8; the writing stops there.
    void not_utf8() {
        if (bad_) return;
        bad_ = true;
        for (size_t level = 1; level <= depth_; ++level)
            if (keys_[level]) bad_text_.keys.push_back(keys_[level]);
        bad_text_.in_key = in_key_;
    }

    bool entry(Atoms atoms) {
        if (!std::all_of(atoms.begin(), atoms.end(), writable)) {
            std::vector<Atom> some = writable_atoms(atoms);
            return entry_of_writable(some);
        }
        return entry_of_writable(atoms);
    }

    bool entry_of_writable(Atoms atoms) {
        if (atoms.size() == 1 && !is_atomarray(atoms[0])) return atom(atoms[0]);
        return array(atoms);
    }

    // Objects that have no file form are left out by the callers.
    bool atom(const Atom& a) {
        switch (a.a_type) {
            case AtomType::Long: {
                char* out = at(json::kNumberRoom);
                size_ += static_cast<size_t>(json::json_write_long(out, a.a_w.w_long) - out);
                return true;
            }
            case AtomType::Float: {
                char* out = at(json::kNumberRoom);
                size_ += static_cast<size_t>(json::json_write_double(out, a.a_w.w_float) - out);
                return true;
            }
            case AtomType::Sym:
                symbol(a.a_w.w_sym);
                return true;
            case AtomType::Obj:
            case AtomType::Nothing:
                break;
        }
        Object* o = a.a_w.w_obj;
        if (AtomArray* arr = as_atomarray(o)) {
            Atoms atoms = atomarray_getatoms(arr);
            if (std::all_of(atoms.begin(), atoms.end(), writable)) return array(atoms);
            return array(writable_atoms(atoms));
        }
        if (String* s = as_string(o)) {
            if (!open()) return false;
            put('{');
            key(0, kStringKey);
            string(string_getptr(s));
            return close(true);
        }
        auto* d = static_cast<Dictionary*>(o);
        if (!wrapped(d)) return dictionary(d);
        if (!open()) return false;
        put('{');
        key(0, kDictionaryKey);
        return dictionary(d) && close(true);
    }

    // Whether the dictionary's first key would read as one of the wrappers.
    static bool wrapped(Dictionary* d) {
        Symbol* first = detail::dictionary_firstkey(d);
        return first && (first->s_name == kStringKey || first->s_name == kDictionaryKey);
    }

    static constexpr unsigned kPlainBits = 12;
    static constexpr size_t kPlain = size_t{1} << kPlainBits;
    struct Plain {
        Symbol* symbol = nullptr;
        size_t length = 0;
    };

    std::string& room_;
    size_t size_ = 0;
    std::vector<Plain> plain_;  // by the symbol's hash; made on first use
    bool pretty_;
    bool check_utf8_;
    HandOn hand_on_;
    void* context_;
    size_t depth_ = 0;
    std::vector<std::pair<Symbol*, Atoms>> levels_[kMaxDepth + 1];
    // Per open level, the key of the entry being written (null for arrays and
    // wrappers): the place of a text that is not UTF-8.
    Symbol* keys_[kMaxDepth + 1] = {};
    bool in_key_ = false;  // a key is being written, not a value
    bool bad_ = false;
    DictionaryBadText bad_text_;
};

// ---- reading -----------------------------------------------------------------

// The same keys and strings come again and again (a preset file names every
// client in every slot): a text's symbol is looked up in the host's table
// once, then found here by the text's hash.
class SymbolCache {
public:
    // Null for a text holding a NUL, or when memory runs out.
    Symbol* symbol(std::string_view text) {
        uint64_t h = 0xcbf29ce484222325ULL;
        for (char c : text) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
        if ((count_ + 1) * 2 > mask_ + 1 && !grow()) return interned(text);
        size_t i = h & mask_;
        for (; places_[i].symbol; i = (i + 1) & mask_) {
            const Place& p = places_[i];
            if (p.hash == h && p.length == text.size() &&
                std::memcmp(p.symbol->s_name, text.data(), text.size()) == 0)
                return p.symbol;
        }
        Symbol* s = interned(text);
        if (s) {
            places_[i] = Place{s, h, text.size()};
            ++count_;
        }
        return s;
    }

private:
    struct Place {
        Symbol* symbol = nullptr;  // null: empty
        uint64_t hash = 0;
        size_t length = 0;
    };

    static Symbol* interned(std::string_view text) {
        return text.find('\0') == std::string_view::npos ? gensym(text) : nullptr;
    }

    // Twice the places (at least 1024), every known text in them again.
    bool grow() {
        size_t room = std::max<size_t>(1024, (mask_ + 1) * 2);
        std::unique_ptr<Place[]> grown(new (std::nothrow) Place[room]);
        if (!grown) return false;
        for (size_t k = 0; places_ && k <= mask_; ++k) {
            if (!places_[k].symbol) continue;
            size_t i = places_[k].hash & (room - 1);
            while (grown[i].symbol) i = (i + 1) & (room - 1);
            grown[i] = places_[k];
        }
        places_ = std::move(grown);
        mask_ = room - 1;
        return true;
    }

    std::unique_ptr<Place[]> places_;
    size_t mask_ = 0;  // places - 1, once there are places
    size_t count_ = 0;
};

// A file read piece by piece as the parser takes it, as RapidJSON's
// FileReadStream does but through the descriptor, so that a read error is
// told from the end. At the end (or an error) it answers '\0', as a memory
// stream does.
class FileStream {
public:
    using Ch = char;
    static constexpr size_t kReadPiece = 1 << 16;

    // `buffer` has room for kReadPiece + 1 bytes.
    FileStream(int fd, char* buffer) : fd_(fd), buffer_(buffer), current_(buffer), last_(buffer) {
        fill();
        // A byte order mark is no part of the JSON.
        if (last_ - current_ >= 3 && std::memcmp(current_, "\xEF\xBB\xBF", 3) == 0) current_ += 3;
        if (current_ == last_ && !ended_) fill();
    }

    bool failed() const { return failed_; }

    Ch Peek() const { return *current_; }
    Ch Take() {
        Ch c = *current_;
        if (current_ < last_ && ++current_ == last_ && !ended_) fill();
        return c;
    }
    size_t Tell() const { return read_ + static_cast<size_t>(current_ - buffer_); }
    // Never written to.
    void Put(Ch) {}
    void Flush() {}
    Ch* PutBegin() { return nullptr; }
    size_t PutEnd(Ch*) { return 0; }

private:
    void fill() {
        read_ += static_cast<size_t>(last_ - buffer_);
        ssize_t n = 0;
        do {
            n = read(fd_, buffer_, kReadPiece);
        } while (n < 0 && errno == EINTR);
        if (n < 0) failed_ = true;
        size_t got = n > 0 ? static_cast<size_t>(n) : 0;
        buffer_[got] = '\0';
        current_ = buffer_;
        last_ = buffer_ + got;
        ended_ = got == 0;
    }

    int fd_;
    char* buffer_;
    char* current_ = nullptr;
    char* last_ = nullptr;  // the end of what was read; '\0' there
    size_t read_ = 0;       // bytes before the buffer's
    bool ended_ = false;
    bool failed_ = false;
};

// Builds dictionaries and atoms straight from the parser's events. Each open
// JSON object or array is a frame; what a frame has made so far is owned by
// it until the frame closes and hands its value to the one around it. The
// arrays' elements are kept on one stack, each open array's above those of
// the arrays around it.
class JsonReader : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, JsonReader> {
public:
    enum class Root { Object, Array };
    explicit JsonReader(Root root) : root_(root) {}
    JsonReader(const JsonReader&) = delete;
    JsonReader& operator=(const JsonReader&) = delete;
    ~JsonReader() {
        for (Frame& f : frames_) discard(f);
        free_atoms(elements_);
        if (done_dict_) object_free(done_dict_);
        free_atoms(done_atoms_);
    }

    // After a successful parse: the root, handed to the caller.
    Dictionary* take_dictionary() { return std::exchange(done_dict_, nullptr); }
    std::vector<Atom> take_atoms() { return std::exchange(done_atoms_, {}); }
    // After a refusal: why the text is not such JSON.
    const std::string& refusal() const { return refusal_; }

    bool Null() { return refuse("null has no value here"); }
    bool Bool(bool b) { return value(long_atom(b ? 1 : 0)); }
    bool RawNumber(const char* str, rapidjson::SizeType length, bool) {
        json::Number n;
        std::string why;
        if (json::json_number_read(std::string_view(str, length), n, why) != ERR_NONE)
            return refuse(why);
        if (!n.is_float) return value(long_atom(n.l));
        Atom a;
        a.a_type = AtomType::Float;
        a.a_w.w_float = n.f;
        return value(a);
    }
    bool String(const char* str, rapidjson::SizeType length, bool) {
        std::string_view text(str, length);
        if (!frames_.empty() && frames_.back().wrap == Wrap::String) {
            if (text.find('\0') != std::string_view::npos) return refuse(kNulText);
            // A string object's text is not interned as a symbol.
            frames_.back().result = string_new(std::string(text).c_str());
            return frames_.back().result != nullptr || refuse(kNoMemory);
        }
        Atom a;
        a.a_type = AtomType::Sym;
        a.a_w.w_sym = symbols_.symbol(text);
        if (!a.a_w.w_sym) return refuse(kNulText);
        return value(a);
    }
    bool Key(const char* str, rapidjson::SizeType length, bool) {
        std::string_view k(str, length);
        Frame& f = frames_.back();
        if (f.wrap == Wrap::String || f.wrap == Wrap::Dictionary) return refuse(kOneMember);
        if (f.wrap == Wrap::Detect && f.members == 0) {
            if (k == kStringKey) f.wrap = Wrap::String;
            if (k == kDictionaryKey) f.wrap = Wrap::Dictionary;
        }
        if (f.wrap == Wrap::Detect) f.wrap = Wrap::Plain;
        ++f.members;
        f.key = symbols_.symbol(k);
        return f.key != nullptr || refuse(kNulText);
    }
    bool StartObject() {
        if (!open_allowed(Root::Object)) return false;
        Frame f;
        f.kind = Kind::Object;
        // The root and what a "#dictionary" wrapper holds are plain dictionaries.
        f.wrap =
            frames_.empty() || frames_.back().wrap == Wrap::Dictionary ? Wrap::Plain : Wrap::Detect;
        f.dict = dictionary_new();
        if (!f.dict) return refuse(kNoMemory);
        frames_.push_back(f);
        return true;
    }
    bool EndObject(rapidjson::SizeType) {
        Frame f = frames_.back();
        frames_.pop_back();
        Object* made = f.dict;
        if (f.wrap == Wrap::String || f.wrap == Wrap::Dictionary) {
            object_free(f.dict);
            made = f.result;
            if (!made) return refuse(kOneMember);
        }
        if (frames_.empty()) {
            done_dict_ = static_cast<Dictionary*>(made);
            return true;
        }
        return value(object_atom(made));
    }
    bool StartArray() {
        if (!open_allowed(Root::Array)) return false;
        bool in_object = !frames_.empty() && frames_.back().kind == Kind::Object;
        if (in_object && frames_.back().wrap != Wrap::Plain) return refuse(kOneMember);
        Frame f;
        f.kind = Kind::Array;
        // An object member's array is the entry's atoms; any other is an atom array.
        f.entry = in_object;
        f.first = elements_.size();
        frames_.push_back(f);
        return true;
    }
    bool EndArray(rapidjson::SizeType) {
        Frame f = frames_.back();
        frames_.pop_back();
        Atoms atoms(elements_.data() + f.first, elements_.size() - f.first);
        if (frames_.empty()) {
            done_atoms_.assign(atoms.begin(), atoms.end());
            elements_.resize(f.first);
            return true;
        }
        if (f.entry) {
            Frame& parent = frames_.back();
            bool ok = dictionary_appendatoms(parent.dict, parent.key, atoms) == ERR_NONE;
            if (!ok) free_atoms(atoms);
            elements_.resize(f.first);
            return ok || refuse(kNoMemory);
        }
        AtomArray* arr = atomarray_new(atoms);
        if (!arr) free_atoms(atoms);
        elements_.resize(f.first);
        if (!arr) return refuse(kNoMemory);
        atomarray_flags(arr, ATOMARRAY_FLAG_FREECHILDREN);
        return value(object_atom(arr));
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
        size_t first = 0;          // arrays: where their elements start on the stack
    };

    // Made here rather than by the host's calls: one per value read.
    static Atom long_atom(int64_t v) {
        Atom a;
        a.a_type = AtomType::Long;
        a.a_w.w_long = v;
        return a;
    }
    static Atom object_atom(Object* o) {
        Atom a;
        a.a_type = AtomType::Obj;
        a.a_w.w_obj = o;
        return a;
    }

    static void free_atoms(Atoms atoms) {
        std::vector<Object*> doomed;
        for (const Atom& a : atoms)
            if (a.a_type == AtomType::Obj) doomed.push_back(a.a_w.w_obj);
        detail::free_objects(doomed);
    }
    static void discard(Frame& f) {
        if (f.dict) object_free(f.dict);
        if (f.result) object_free(f.result);
    }

    bool open_allowed(Root kind) {
        if (frames_.empty() && kind != root_) return refuse(kWrongTop);
        return frames_.size() < kMaxDepth || refuse(kTooDeep);
    }

    bool refuse(std::string why) {
        refusal_ = std::move(why);
        return false;
    }

    // A finished value (an atom, or an object the atom holds, now owned by
    // whoever takes it) for the innermost frame.
    bool value(const Atom& a) {
        if (frames_.empty()) return refuse(kWrongTop);
        Frame& f = frames_.back();
        bool ok = true;
        if (f.kind == Kind::Array) {
            elements_.push_back(a);
        } else if (f.wrap == Wrap::Dictionary && a.a_type == AtomType::Obj &&
                   as_dictionary(a.a_w.w_obj)) {
            f.result = a.a_w.w_obj;
        } else if (f.wrap == Wrap::String || f.wrap == Wrap::Dictionary) {
            ok = false;
        } else {
            ok = dictionary_appendatoms(f.dict, f.key, Atoms(&a, 1)) == ERR_NONE;
        }
        if (!ok && a.a_type == AtomType::Obj) object_free(a.a_w.w_obj);
        return ok || refuse(f.wrap == Wrap::Plain ? kNoMemory : kOneMember);
    }

    Root root_;
    std::vector<Frame> frames_;
    std::vector<Atom> elements_;  // of the open arrays, objects among them owned
    SymbolCache symbols_;
    std::string refusal_;
    Dictionary* done_dict_ = nullptr;
    std::vector<Atom> done_atoms_;
};

// The handler refuses to open more than kMaxDepth levels before the parser
// goes into them, so the parser's recursion is bounded too.
constexpr unsigned kParseFlags =
    rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseNanAndInfFlag;

template <class Stream>
rapidjson::ParseResult parse_result(Stream& stream, JsonReader& reader) {
    rapidjson::Reader parser;
    return parser.Parse<kParseFlags>(stream, reader);
}

template <class Stream>
bool parse(Stream& stream, JsonReader& reader) {
    return !parse_result(stream, reader).IsError();
}

bool parse(std::string_view text, JsonReader& reader) {
    // A byte order mark is no part of the JSON.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    rapidjson::MemoryStream stream(text.data(), text.size());
    return parse(stream, reader);
}

}  // namespace

namespace detail {

bool dictionary_to_json(Dictionary* d, bool pretty, std::string& out) {
    if (!d) return false;
    std::string text;
    JsonWriter w(text, pretty);
    if (!w.dictionary(d)) return false;
    if (pretty) w.put('\n');
    text.resize(w.text().size());
    out.swap(text);
    return true;
}

bool atoms_to_json(Atoms atoms, std::string& out) {
    std::string text;
    JsonWriter w(text, false);
    if (!w.array(writable_atoms(atoms))) return false;
    text.resize(w.text().size());
    out.swap(text);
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

namespace {

// Where dictionary_write's text goes: the temporary file, as one write of the
// host's (the first piece asks whether writes may go ahead).
struct FileOut {
    int fd;
    bool asked = false;

    static bool hand_on(void* context, std::string_view text) {
        auto* f = static_cast<FileOut*>(context);
        if (!f->asked && !detail::write_permitted()) return false;
        f->asked = true;
        for (size_t done = 0; done < text.size();) {
            ssize_t n = write(f->fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
};

}  // namespace

namespace {

// Where byte `offset` of the open file lies (line and column from 1).
void locate(int fd, size_t offset, host::JsonError* why) {
    why->line = 1;
    why->column = 1;
    if (lseek(fd, 0, SEEK_SET) != 0) return;
    char piece[1 << 14];
    size_t seen = 0;
    while (seen < offset) {
        ssize_t n = read(fd, piece, std::min(sizeof piece, offset - seen));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        for (ssize_t i = 0; i < n; ++i) {
            if (piece[i] == '\n') {
                ++why->line;
                why->column = 1;
            } else {
                ++why->column;
            }
        }
        seen += static_cast<size_t>(n);
    }
}

Err read_json_file(const std::string& file, Dictionary** d, host::JsonError* why) {
    if (!d) return ERR_INVALID_PTR;
    *d = nullptr;
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (why) *why = {0, 0, std::strerror(errno)};
        return ERR_GENERIC;
    }
    // Read as it is parsed: the file's text is never all in memory.
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[FileStream::kReadPiece + 1]);
    if (!buffer) {
        close(fd);
        if (why) *why = {0, 0, kNoMemory};
        return ERR_OUT_OF_MEM;
    }
    FileStream stream(fd, buffer.get());
    JsonReader reader(JsonReader::Root::Object);
    rapidjson::ParseResult result = parse_result(stream, reader);
    if (stream.failed()) {
        if (why) *why = {0, 0, "the file can't be read"};
    } else if (result.IsError() && why) {
        if (result.Code() == rapidjson::kParseErrorTermination) {
            why->what = reader.refusal();
        } else {
            // RapidJSON's sentence, in the host's style of error texts.
            why->what = rapidjson::GetParseError_En(result.Code());
            if (!why->what.empty()) why->what[0] = static_cast<char>(std::tolower(why->what[0]));
            if (why->what.ends_with('.')) why->what.pop_back();
        }
        locate(fd, result.Offset(), why);
    }
    close(fd);
    *d = !result.IsError() && !stream.failed() ? reader.take_dictionary() : nullptr;
    return *d ? ERR_NONE : ERR_GENERIC;
}

}  // namespace

Err dictionary_read(const char* name, PathId path, Dictionary** d) {
    if (!d) return ERR_INVALID_PTR;
    *d = nullptr;
    std::string file;
    if (!detail::file_path(name, path, file)) return ERR_GENERIC;
    return read_json_file(file, d, nullptr);
}

Err dictionary_write(Dictionary* d, const char* name, PathId path, DictionaryBadText* bad) {
    if (bad) *bad = DictionaryBadText{};
    if (!as_dictionary(d)) return ERR_INVALID_PTR;
    std::string file;
    if (!detail::file_path(name, path, file)) return ERR_GENERIC;
    detail::Temporary tmp;
    if (!detail::open_temporary(file, tmp)) return ERR_GENERIC;
    FileOut out{tmp.fd};
    std::string room(kPiece + kPiece / 4, '\0');
    JsonWriter w(room, true, FileOut::hand_on, &out, true);
    bool ok = w.dictionary(d);
    if (!ok && bad) *bad = w.bad_text();
    if (ok) w.put('\n');
    ok = ok && FileOut::hand_on(&out, w.text());
    return detail::finish_temporary(tmp, ok);
}

}  // namespace zolt

namespace zolt::host {

Err dictionary_read_file(const std::string& file, Dictionary** d, JsonError* why) {
    return read_json_file(file, d, why);
}

}  // namespace zolt::host
