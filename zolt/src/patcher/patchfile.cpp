// Patch files: reading their JSON (with the line of every value, for error
// messages), building patchers from them, and writing patchers back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/files_internal.h"
#include "internal/json_number.h"
#include "internal/params_internal.h"
#include "internal/rapidjson_headers.h"
#include "patch_internal.h"
#include "poly_voices.h"
#include "zolt/containers.h"
#include "zolt/symbols.h"

namespace zolt {

namespace {

// ---- a JSON tree that knows its lines --------------------------------------

struct JNode {
    enum class Kind : uint8_t { Null, Bool, Int, Float, String, Array, Object };
    Kind kind = Kind::Null;
    // Set by TreeBuilder::make from the stream position, counted from 1. An array or object keeps
    // the line of its opening bracket, because its node is made when it opens and only moved into
    // its parent when it closes.
    size_t line = 0;
    bool b = false;
    int64_t i = 0;
    double f = 0;
    std::string s;
    // For an object, `keys[k]` names `items[k]`, so the two vectors must stay the same length.
    // Keys stay in file order and repeats are kept, which is what lets duplicate_keys find them
    // later.
    std::vector<JNode> items;       // array elements, or object values
    std::vector<std::string> keys;  // object keys, beside their values in `items`

    // Bool is left out on purpose: scalar_atom has no case for it, so "args" and "value" refuse
    // booleans while a saved dictionary takes them through saved_atom.
    bool scalar() const { return kind == Kind::Int || kind == Kind::Float || kind == Kind::String; }
};

// Nesting beyond this is refused, so that neither building nor freeing the
// tree can run out of stack on hostile input.
constexpr size_t kMaxDepth = 64;

// Counts lines up to a position; positions only grow while parsing.
struct LineCounter {
    std::string_view text;
    size_t pos = 0;
    size_t line = 1;
    // Scans only the text between the last position and `offset`, so a whole parse costs one pass.
    // For "a\nb", at(2) passes the newline at index 1 and gives 2. An offset before `pos` gets the
    // current line, since the count never goes back; line_of starts a fresh counter for that
    // reason.
    size_t at(size_t offset) {
        offset = std::min(offset, text.size());
        for (; pos < offset; ++pos)
            if (text[pos] == '\n') ++line;
        return line;
    }
};

// Receives RapidJSON's events and builds the JNode tree from them. Open containers wait on
// `stack`; each finished value goes through add into the container on top, or becomes `root` when
// nothing is open. A handler returning false stops the parse, and `too_deep` or `number_error`
// then tells patch_load_into why. `stream` and `lines.text` must be set before parsing starts.
struct TreeBuilder : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TreeBuilder> {
    rapidjson::MemoryStream* stream = nullptr;
    LineCounter lines;
    std::vector<JNode> stack;  // open arrays and objects
    // One key for each object member whose value isn't finished yet, innermost last. In {"a":
    // {"b": 1}} both "a" and "b" wait here; the 1 takes "b", then the closing inner object takes
    // "a".
    std::vector<std::string> pending_keys;
    JNode root;
    bool too_deep = false;
    std::string number_error;  // why a number was refused
    size_t number_line = 0;

    JNode make(JNode::Kind k) {
        JNode n;
        n.kind = k;
        n.line = lines.at(stream->Tell());
        return n;
    }
    bool add(JNode&& n) {
        if (stack.empty()) {
            root = std::move(n);
            return true;
        }
        JNode& top = stack.back();
        if (top.kind == JNode::Kind::Object) {
            top.keys.push_back(std::move(pending_keys.back()));
            pending_keys.pop_back();
        }
        top.items.push_back(std::move(n));
        return true;
    }
    bool Null() { return add(make(JNode::Kind::Null)); }
    bool Bool(bool v) {
        JNode n = make(JNode::Kind::Bool);
        n.b = v;
        return add(std::move(n));
    }
    bool RawNumber(const char* str, rapidjson::SizeType length, bool) {
        json::Number v;
        // The parse flags make RapidJSON pass a number as its text, so json_number_read alone
        // decides between integer and float. Its message stays in `number_error`, and a non-empty
        // one is what marks this kind of failure for patch_load_into.
        if (json::json_number_read(std::string_view(str, length), v, number_error) != ERR_NONE) {
            number_line = lines.at(stream->Tell());
            return false;
        }
        JNode n = make(v.is_float ? JNode::Kind::Float : JNode::Kind::Int);
        n.i = v.l;
        n.f = v.f;
        return add(std::move(n));
    }
    bool String(const char* str, rapidjson::SizeType length, bool) {
        JNode n = make(JNode::Kind::String);
        n.s.assign(str, length);
        return add(std::move(n));
    }
    bool Key(const char* str, rapidjson::SizeType length, bool) {
        pending_keys.emplace_back(str, length);
        return true;
    }
    bool open(JNode::Kind k) {
        // The check comes before the push: 64 containers may be open at once, and the 65th stops
        // the parse.
        if (stack.size() >= kMaxDepth) {
            too_deep = true;
            return false;
        }
        stack.push_back(make(k));
        return true;
    }
    bool close() {
        // The node must leave the stack before add runs, or add would take the container itself
        // for its own parent.
        JNode n = std::move(stack.back());
        stack.pop_back();
        return add(std::move(n));
    }
    bool StartObject() { return open(JNode::Kind::Object); }
    bool EndObject(rapidjson::SizeType) { return close(); }
    bool StartArray() { return open(JNode::Kind::Array); }
    bool EndArray(rapidjson::SizeType) { return close(); }
};

// The iterative flag keeps the parser's own nesting off the call stack; the depth limit covers the
// recursive walks over the finished tree. The numbers-as-strings flag is what routes numbers to
// RawNumber.
constexpr unsigned kParseFlags = rapidjson::kParseNumbersAsStringsFlag |
                                 rapidjson::kParseNanAndInfFlag | rapidjson::kParseIterativeFlag;

size_t line_of(std::string_view text, size_t offset) {
    LineCounter c{text};
    return c.at(offset);
}

// ---- building patchers -----------------------------------------------------

struct Loading {
    std::string file;
    std::string* error;
    bool fail(size_t line, const std::string& what) const {
        *error = file + ": line " + std::to_string(line) + ": " + what;
        return false;
    }
};

// Real paths of the files being loaded on this thread, outermost first.
thread_local std::vector<std::string> t_loading;

// Resolves links and relative parts so that two spellings of one file compare equal in
// patch_loading. If the path can't be resolved it is compared as written.
std::string real_path(const std::string& file) {
    char buf[PATH_MAX];
    return realpath(file.c_str(), buf) ? std::string(buf) : file;
}

// Marks a load for as long as its boxes are being built. The event context is what
// host::patcher_newbox looks for before it sends "loadbang", so boxes made under this scope don't
// get one there. Scopes must end in the reverse order of their start, since the destructor drops
// the last entry of `t_loading`.
struct LoadingScope {
    EventContext* context;
    explicit LoadingScope(const std::string& path)
        : context(eventcontext_begin(EVENTCONTEXT_LOADING)) {
        t_loading.push_back(real_path(path));
    }
    ~LoadingScope() {
        t_loading.pop_back();
        if (context) eventcontext_end_checked(context);
    }
};

// Objects made while reading a box (dictionaries of "value" and "saved"),
// freed once the box is made: the box keeps copies.
struct Owned {
    // Clearing this list is how ownership is handed on: whatever is still listed when the scope
    // ends gets freed, so it must be cleared only after another owner has taken the objects.
    std::vector<Object*> objects;
    Owned() = default;
    // A copy would free the same objects a second time.
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() {
        for (auto it = objects.rbegin(); it != objects.rend(); ++it) object_free(*it);
    }
};

// Stands in for an absent array in the loops below. Being an lvalue of the same type as `items`,
// it lets the conditional expression yield a reference instead of copying the nodes.
const std::vector<JNode> kNoNodes;

const char* kind_name(JNode::Kind k) {
    switch (k) {
        case JNode::Kind::Null:
            return "null";
        case JNode::Kind::Bool:
            return "a boolean";
        case JNode::Kind::Int:
        case JNode::Kind::Float:
            return "a number";
        case JNode::Kind::String:
            return "a string";
        case JNode::Kind::Array:
            return "an array";
        case JNode::Kind::Object:
            return "an object";
    }
    return "a value";
}

bool expect(const Loading& ld, const std::string& field, const JNode& n, JNode::Kind k,
            const char* what) {
    // A mismatch gives a message such as "args" must be an array, not a string, at the line of the
    // value itself.
    if (n.kind == k) return true;
    return ld.fail(n.line, "\"" + field + "\" must be " + what + ", not " + kind_name(n.kind));
}

// Callers check the kind first: anything that isn't a number is taken for a string here.
Atom scalar_atom(const JNode& n) {
    if (n.kind == JNode::Kind::Int) return atom_long(n.i);
    if (n.kind == JNode::Kind::Float) return atom_float(n.f);
    return atom_sym(gensym(n.s));
}

bool dictionary_from(const Loading& ld, const JNode& obj, Dictionary* d);

// One atom of a saved dictionary: objects become dictionaries, arrays atom
// arrays, booleans longs; the caller owns the object it makes.
bool saved_atom(const Loading& ld, const JNode& n, Atom& out) {
    switch (n.kind) {
        case JNode::Kind::Int:
        case JNode::Kind::Float:
        case JNode::Kind::String:
            out = scalar_atom(n);
            return true;
        case JNode::Kind::Bool:
            out = atom_long(n.b ? 1 : 0);
            return true;
        case JNode::Kind::Object: {
            Dictionary* child = dictionary_new();
            if (!child) return ld.fail(n.line, "out of memory");
            if (!dictionary_from(ld, n, child)) {
                // The half-filled child isn't in any Owned list yet, so it has to be freed here.
                object_free(child);
                return false;
            }
            out = atom_obj(child);
            return true;
        }
        case JNode::Kind::Array: {
            // Holds the child objects until the atom array takes them over. Each early return
            // below frees the ones made so far.
            Owned made;
            std::vector<Atom> atoms;
            for (const JNode& e : n.items) {
                Atom a;
                if (!saved_atom(ld, e, a)) return false;
                if (a.a_type == AtomType::Obj) made.objects.push_back(a.a_w.w_obj);
                atoms.push_back(a);
            }
            AtomArray* arr = atomarray_new(atoms);
            if (!arr) return ld.fail(n.line, "out of memory");
            // From here the array frees its children itself, so `made` must forget them; without
            // the clear they would be freed twice.
            atomarray_flags(arr, ATOMARRAY_FLAG_FREECHILDREN);
            made.objects.clear();
            out = atom_obj(arr);
            return true;
        }
        case JNode::Kind::Null:
            break;
    }
    return ld.fail(n.line, "a saved value can't be null");
}

bool dictionary_from(const Loading& ld, const JNode& obj, Dictionary* d) {
    // An array under a key becomes that key's list of atoms, not an atom array; only an array
    // inside that list becomes one. So [1, 2] gives two atoms, and [[1, 2]] gives one atom holding
    // an atom array.
    for (size_t k = 0; k < obj.keys.size(); ++k) {
        const JNode& v = obj.items[k];
        Symbol* key = gensym(obj.keys[k]);
        Owned made;
        std::vector<Atom> atoms;
        auto take = [&](const JNode& e) {
            Atom a;
            if (!saved_atom(ld, e, a)) return false;
            if (a.a_type == AtomType::Obj) made.objects.push_back(a.a_w.w_obj);
            atoms.push_back(a);
            return true;
        };
        // An empty array leaves `atoms` empty and is stored as an empty list.
        if (v.kind == JNode::Kind::Array) {
            for (const JNode& e : v.items)
                if (!take(e)) return false;
        } else if (!take(v)) {
            return false;
        }
        // A value of Object kind has gone through `take` exactly once, so `atoms[0]` exists and
        // holds a dictionary. If the append fails, `made` still owns the objects and frees them.
        Err e = v.kind == JNode::Kind::Object
                    ? dictionary_appenddictionary(d, key,
                                                  reinterpret_cast<Dictionary*>(atoms[0].a_w.w_obj))
                    : dictionary_appendatoms(d, key, atoms);
        if (e != ERR_NONE) return ld.fail(v.line, "can't keep \"" + obj.keys[k] + "\"");
        made.objects.clear();  // the dictionary owns them now
    }
    return true;
}

bool duplicate_keys(const Loading& ld, const JNode& obj) {
    // Returns true when a key repeats, with the error already set at the line of the second value;
    // the `!` turns fail's false into that answer. Callers must stop without writing another
    // message.
    for (size_t a = 0; a < obj.keys.size(); ++a)
        for (size_t b = a + 1; b < obj.keys.size(); ++b)
            if (obj.keys[a] == obj.keys[b])
                return !ld.fail(obj.items[b].line, "\"" + obj.keys[b] + "\" appears twice");
    return false;
}

// `parameters`: where a patch file's top patcher says where its "parameters"
// are (null for a patcher inside the file, which holds none).
bool build_patcher(Patcher* p, const JNode& node, const Loading& ld, bool take_title,
                   const JNode** parameters = nullptr);

// Pointers into the parsed tree, null for a field the box doesn't have. They are good only while
// the tree lives, which patch_load_into ensures by keeping it until the build is over.
struct BoxFields {
    const JNode* cls = nullptr;
    const JNode* varname = nullptr;
    const JNode* args = nullptr;
    const JNode* value = nullptr;
    const JNode* patcher = nullptr;
    const JNode* file = nullptr;
    const JNode* voices = nullptr;
    const JNode* saved = nullptr;
    const JNode* rect = nullptr;
};

bool read_fields(const Loading& ld, const JNode& box, BoxFields& f) {
    if (duplicate_keys(ld, box)) return false;
    // One row per field a box may have. A new field needs a row here, a slot in BoxFields, and a
    // matching write in box_json, or saved patches would lose it.
    struct Field {
        const char* name;
        const JNode** slot;
        JNode::Kind kind;
        const char* what;
    } fields[] = {
        {"class", &f.cls, JNode::Kind::String, "a string"},
        {"varname", &f.varname, JNode::Kind::String, "a string"},
        {"args", &f.args, JNode::Kind::Array, "an array"},
        {"value", &f.value, JNode::Kind::Array, "an array"},
        {"patcher", &f.patcher, JNode::Kind::Object, "an object"},
        {"file", &f.file, JNode::Kind::String, "a string"},
        {"voices", &f.voices, JNode::Kind::Int, "an integer"},
        {"saved", &f.saved, JNode::Kind::Object, "an object"},
        {"rect", &f.rect, JNode::Kind::Array, "an array"},
    };
    for (size_t k = 0; k < box.keys.size(); ++k) {
        const JNode& v = box.items[k];
        auto it = std::find_if(std::begin(fields), std::end(fields),
                               [&](const Field& fd) { return box.keys[k] == fd.name; });
        // Unknown fields are errors rather than skipped, so a misspelt name is reported with its
        // line.
        if (it == std::end(fields)) return ld.fail(v.line, "unknown field \"" + box.keys[k] + "\"");
        if (!expect(ld, it->name, v, it->kind, it->what)) return false;
        *it->slot = &v;
    }
    if (!f.cls) return ld.fail(box.line, "a box needs a \"class\"");
    return true;
}

bool build_box(Patcher* p, const JNode& box, const Loading& ld) {
    if (box.kind != JNode::Kind::Object) return ld.fail(box.line, "a box must be an object");
    BoxFields f;
    if (!read_fields(ld, box, f)) return false;
    const std::string& cname = f.cls->s;
    Symbol* classname = gensym(cname);
    bool is_file_box = cname == "bpatcher" || cname == "poly~";

    // These checks run before anything is created, so a misplaced field leaves the patcher as it
    // was and the message can point at the field's own line.
    if (f.patcher && cname != "patcher")
        return ld.fail(f.patcher->line, "only a patcher box holds a \"patcher\"");
    if (f.file && !is_file_box)
        return ld.fail(f.file->line, "only bpatcher and poly~ boxes load a \"file\"");
    if (f.voices && cname != "poly~")
        return ld.fail(f.voices->line, "only a poly~ box has \"voices\"");
    if (f.voices && !detail::poly_voices_valid(f.voices->i))
        return ld.fail(f.voices->line, "\"voices\" must be from " + detail::poly_voices_range() +
                                           ", not " + std::to_string(f.voices->i));
    if (is_file_box && !f.file) return ld.fail(f.cls->line, "a " + cname + " box needs a \"file\"");
    // A class that isn't registered yet gets one chance to come from a module; only if that fails
    // too is it unknown.
    if (!class_findbyname(ns_box(), classname) && !host::module_load_for(ns_box(), classname))
        return ld.fail(f.cls->line, "unknown class \"" + cname + "\"");

    Symbol* varname = f.varname ? gensym(f.varname->s) : nullptr;
    // patcher_newbox makes the same check, but doing it here gives the message the line of the
    // "varname" field instead of the line of the class.
    if (!detail::varname_acceptable(varname))
        return ld.fail(f.varname->line, "invalid scripting name \"" + f.varname->s + "\"");

    std::vector<Atom> args;
    if (f.file) {
        // A relative name starts from the folder of the nearest enclosing patcher that has a path.
        // In a patch at /p/main.json, "sub/a.json" is looked for at /p/sub/a.json. If no patcher
        // has a folder, the name is relative to the working directory.
        std::string folder = detail::patcher_folder(p);
        std::string path =
            !f.file->s.empty() && f.file->s[0] == '/' ? f.file->s : folder + f.file->s;
        struct stat st;
        if (f.file->s.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return ld.fail(f.file->line, "can't find \"" + f.file->s + "\"");
        // The name is kept as written, not the resolved path, so saving gives back the same text.
        // The order of arguments is file, voice count for a poly~, then "args": file "v.json",
        // voices 4 and args [1] become v.json 4 1. box_json takes them apart in that same order.
        args.push_back(atom_sym(gensym(f.file->s)));
        if (cname == "poly~") args.push_back(atom_long(f.voices ? f.voices->i : 1));
    }
    for (const JNode& a : f.args ? f.args->items : kNoNodes) {
        if (!a.scalar()) return ld.fail(a.line, "\"args\" holds numbers and strings only");
        args.push_back(scalar_atom(a));
    }

    // Must outlive the patcher_newbox call: `value` and `saved` hold plain pointers to the
    // dictionaries listed here.
    Owned made;
    std::vector<Atom> value;
    for (const JNode& v : f.value ? f.value->items : kNoNodes) {
        if (v.scalar()) {
            value.push_back(scalar_atom(v));
            continue;
        }
        // Only a dict copies the dictionary it is given; any other box would keep
        // a reference to one freed below.
        if (v.kind != JNode::Kind::Object || cname != "dict")
            return ld.fail(v.line, v.kind == JNode::Kind::Object
                                       ? "only a dict's \"value\" holds an object"
                                       : "\"value\" holds numbers, strings and objects only");
        Dictionary* d = dictionary_new();
        if (!d) return ld.fail(v.line, "out of memory");
        // Listed before it is filled, so that a failure in dictionary_from still frees it.
        made.objects.push_back(d);
        if (!dictionary_from(ld, v, d)) return false;
        value.push_back(atom_obj(d));
    }
    Dictionary* saved = nullptr;
    if (f.saved) {
        saved = dictionary_new();
        if (!saved) return ld.fail(f.saved->line, "out of memory");
        made.objects.push_back(saved);
        if (!dictionary_from(ld, *f.saved, saved)) return false;
    }
    // Four zeros stand for "no rect"; box_json leaves the field out in that case.
    double rect[4] = {0, 0, 0, 0};
    if (f.rect) {
        if (f.rect->items.size() != 4) return ld.fail(f.rect->line, "\"rect\" holds 4 numbers");
        for (size_t k = 0; k < 4; ++k) {
            const JNode& n = f.rect->items[k];
            if (n.kind != JNode::Kind::Int && n.kind != JNode::Kind::Float)
                return ld.fail(n.line, "\"rect\" holds 4 numbers");
            rect[k] = n.kind == JNode::Kind::Int ? static_cast<double>(n.i) : n.f;
        }
    }

    // While this collector is in place, patcher_newbox puts the reason for a failure in `failure`
    // instead of on the console. The outer collector goes back right after the call, because loads
    // can nest: a box being made may load a file of its own.
    detail::LoadFailure failure;
    detail::LoadFailure* outer = detail::set_failure_collector(&failure);
    Box* b = host::patcher_newbox(p, classname, args, varname, saved, value);
    detail::set_failure_collector(outer);
    if (!b) {
        // A located message already names its place, perhaps in a nested file, so it is passed on
        // unchanged. Another one gets this file and the line of the box's "file" or "class" in
        // front.
        if (failure.failed && failure.located) {
            *ld.error = failure.text;
            return false;
        }
        return ld.fail(f.file ? f.file->line : f.cls->line,
                       failure.failed ? failure.text : "can't create " + cname);
    }
    std::copy(std::begin(rect), std::end(rect), rec(b)->rect);
    // The object made its own subpatcher while it was created; its contents are built only now,
    // with the box already linked into `p`. If that fails the box stays in `p`, and the caller
    // that owns the whole patcher has to free it.
    if (f.patcher) {
        long index = 0;
        Patcher* sub = object_subpatcher(jbox_get_object(b), &index);
        if (sub && !build_patcher(sub, *f.patcher, ld, true)) return false;
    }
    return true;
}

bool build_patcher(Patcher* p, const JNode& node, const Loading& ld, bool take_title,
                   const JNode** parameters) {
    if (duplicate_keys(ld, node)) return false;
    const JNode* boxes = nullptr;
    for (size_t k = 0; k < node.keys.size(); ++k) {
        const JNode& v = node.items[k];
        if (node.keys[k] == "title") {
            if (!expect(ld, "title", v, JNode::Kind::String, "a string")) return false;
            // An empty title counts as none, and patcher_load then puts the file name in its place
            // for a top patcher.
            if (take_title) rec(p)->title = v.s.empty() ? nullptr : gensym(v.s);
        } else if (node.keys[k] == "boxes") {
            if (!expect(ld, "boxes", v, JNode::Kind::Array, "an array")) return false;
            // Only remembered here and built after the loop, so that the title is set and the
            // field names are checked before the first object is made, whatever the order of the
            // keys.
            boxes = &v;
        } else if (node.keys[k] == "parameters") {
            if (!parameters)
                return ld.fail(v.line, "only a patch file's top patcher holds \"parameters\"");
            if (!expect(ld, "parameters", v, JNode::Kind::Object, "an object")) return false;
            *parameters = &v;
        } else {
            return ld.fail(v.line, "unknown field \"" + node.keys[k] + "\"");
        }
    }
    // Boxes are appended in file order, which patcher_json follows when it writes them. The first
    // failure ends the build and leaves the earlier boxes in `p`.
    for (const JNode& b : boxes ? boxes->items : kNoNodes)
        if (!build_box(p, b, ld)) return false;
    return true;
}

// The whole file; false with `why` set when it can't be read. A folder opens
// like a file but reads as nothing, so it is named as what it is.
bool read_text(const std::string& path, std::string& text, std::string& why) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        why = "it is a folder";
        return false;
    }
    bool ok = fd >= 0;
    char buf[1 << 16];
    // `n` starts at 1 only to enter the loop; 0 is the end of the file. A read interrupted by a
    // signal gives -1 with EINTR, which keeps `ok` true and tries again.
    for (ssize_t n = 1; ok && n != 0;) {
        n = read(fd, buf, sizeof buf);
        if (n > 0) text.append(buf, static_cast<size_t>(n));
        ok = n >= 0 || errno == EINTR;
    }
    // Taken before the close, which may change errno.
    if (!ok) why = std::strerror(errno);
    if (fd >= 0) close(fd);
    return ok;
}

// The text of the number RapidJSON stopped at (for its own refusals).
std::string_view number_at(std::string_view text, size_t offset) {
    // The offset is clamped because substr throws when it starts past the end. For "[1e999]" and
    // offset 1 the result is "1e999".
    std::string_view rest = text.substr(std::min(offset, text.size()));
    return rest.substr(0, rest.find_first_not_of("+-.0123456789eE"));
}

// ---- parameter values --------------------------------------------------------

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

// Turns a node back into JSON text, so that read_parameters can hand a parameter to the same
// readers that dictionary files use. Numbers go out as raw text from json_number, not in
// RapidJSON's own formatting.
void write_node(Writer& w, const JNode& n) {
    std::string number;
    switch (n.kind) {
        case JNode::Kind::Null:
            w.Null();
            return;
        case JNode::Kind::Bool:
            w.Bool(n.b);
            return;
        case JNode::Kind::Int:
            json::json_append_long(number, n.i);
            w.RawValue(number.data(), number.size(), rapidjson::kNumberType);
            return;
        case JNode::Kind::Float:
            json::json_append_double(number, n.f);
            w.RawValue(number.data(), number.size(), rapidjson::kNumberType);
            return;
        case JNode::Kind::String:
            w.String(n.s.data(), static_cast<rapidjson::SizeType>(n.s.size()));
            return;
        case JNode::Kind::Array:
            w.StartArray();
            for (const JNode& e : n.items) write_node(w, e);
            w.EndArray();
            return;
        case JNode::Kind::Object:
            w.StartObject();
            for (size_t k = 0; k < n.keys.size(); ++k) {
                w.Key(n.keys[k].data(), static_cast<rapidjson::SizeType>(n.keys[k].size()));
                write_node(w, n.items[k]);
            }
            w.EndObject();
            return;
    }
}

// The values under "parameters", read as the dictionary files are: an object
// is a dictionary, an array the atoms of a value. The objects made are
// `made`'s.
bool read_parameters(const Loading& ld, const JNode& node, std::vector<detail::ParamValue>& out,
                     Owned& made) {
    if (duplicate_keys(ld, node)) return false;
    for (size_t k = 0; k < node.keys.size(); ++k) {
        const JNode& v = node.items[k];
        if (v.kind != JNode::Kind::Object && v.kind != JNode::Kind::Array)
            return ld.fail(v.line, "a parameter's value must be an array or an object, not " +
                                       std::string(kind_name(v.kind)));
        rapidjson::StringBuffer buf;
        Writer w(buf);
        write_node(w, v);
        std::string_view text(buf.GetString(), buf.GetSize());
        // `out` gets plain pointers to the objects while `made` owns them, so the caller must keep
        // `made` alive for as long as it uses `out`.
        detail::ParamValue value{node.keys[k], {}};
        bool ok;
        if (v.kind == JNode::Kind::Object) {
            Dictionary* d = detail::dictionary_from_json(text);
            ok = d != nullptr;
            if (ok) value.value.push_back(atom_obj(d));
        } else {
            ok = detail::atoms_from_json(text, value.value);
        }
        if (!ok)
            return ld.fail(v.line, "can't read the value of parameter \"" + node.keys[k] + "\"");
        for (const Atom& a : value.value)
            if (a.a_type == AtomType::Obj && a.a_w.w_obj) made.objects.push_back(a.a_w.w_obj);
        out.push_back(std::move(value));
    }
    return true;
}

// ---- writing ---------------------------------------------------------------

// Values are written compactly by RapidJSON, their numbers by json_number;
// the patcher and box frame is laid out here, one box a line, nested
// patchers indented.

template <class F>
std::string json_of(F&& write) {
    rapidjson::StringBuffer buf;
    Writer w(buf);
    write(w);
    return std::string(buf.GetString(), buf.GetSize());
}

std::string json_string(const char* text) {
    return json_of([&](Writer& w) { w.String(text); });
}

// Tells whether write_atom can handle an atom: numbers, symbols, and objects that are a
// dictionary, an atom array or a string. A null object or any other class has no file form.
bool writable(const Atom& a) {
    if (a.a_type == AtomType::Long || a.a_type == AtomType::Float || a.a_type == AtomType::Sym)
        return true;
    if (a.a_type != AtomType::Obj || !a.a_w.w_obj) return false;
    Symbol* c = object_classname(a.a_w.w_obj);
    return c == sym_dictionary() || c == sym_atomarray() || c == sym_string();
}

void write_dictionary(Writer& w, Dictionary* d);
void write_atoms(Writer& w, Atoms atoms);

void write_number(Writer& w, const Atom& a) {
    std::string text;
    if (a.a_type == AtomType::Long)
        json::json_append_long(text, a.a_w.w_long);
    else
        json::json_append_double(text, a.a_w.w_float);
    w.RawValue(text.data(), text.size(), rapidjson::kNumberType);
}

// Objects that have no file form (plain references) are left out by the callers.
void write_atom(Writer& w, const Atom& a) {
    switch (a.a_type) {
        case AtomType::Long:
        case AtomType::Float:
            write_number(w, a);
            return;
        case AtomType::Sym:
            w.String(a.a_w.w_sym->s_name);
            return;
        default:
            break;
    }
    // Needs writable(a) to hold: what is neither a dictionary nor an atom array is cast to a
    // String without a further check.
    Object* o = a.a_w.w_obj;
    Symbol* c = object_classname(o);
    if (c == sym_dictionary())
        write_dictionary(w, reinterpret_cast<Dictionary*>(o));
    else if (c == sym_atomarray())
        write_atoms(w, atomarray_getatoms(reinterpret_cast<AtomArray*>(o)));
    else
        w.String(string_getptr(reinterpret_cast<String*>(o)));
}

void write_atoms(Writer& w, Atoms atoms) {
    w.StartArray();
    for (const Atom& a : atoms)
        if (writable(a)) write_atom(w, a);
    w.EndArray();
}

// One atom stands alone (an atom array inside a list, so it reads back as
// one); any other count is a list.
void write_dictionary(Writer& w, Dictionary* d) {
    w.StartObject();
    std::vector<Symbol*> keys;
    dictionary_getkeys(d, keys);
    for (Symbol* k : keys) {
        std::vector<Atom> atoms;
        dictionary_copyatoms(d, k, atoms);
        w.Key(k->s_name);
        // The single atom 5 is written as 5, which reads back as one atom. A single atom array of
        // 1 and 2 is written as [[1,2]], because a bare [1,2] would read back as two atoms.
        bool single = atoms.size() == 1 && writable(atoms[0]);
        if (single && !(atoms[0].a_type == AtomType::Obj &&
                        object_classname(atoms[0].a_w.w_obj) == sym_atomarray()))
            write_atom(w, atoms[0]);
        else
            write_atoms(w, atoms);
    }
    dictionary_freekeys(d, keys);
    w.EndObject();
}

std::string atoms_json(Atoms atoms) {
    return json_of([&](Writer& w) { write_atoms(w, atoms); });
}

std::string patcher_json(Patcher* p, const std::string& indent,
                         const std::vector<std::pair<std::string, std::string>>& parameters = {});

// Writes one box as the fields read_fields accepts. "class" comes first and is always there, so
// each later field can begin with a comma. The box must have an object; patcher_json skips those
// without one.
std::string box_json(Box* box, const std::string& indent) {
    BoxRec* b = rec(box);
    Object* x = b->obj;
    std::string cname = b->classname->s_name;
    std::string out = "{\"class\": " + json_string(cname.c_str());
    auto field = [&](const char* key, const std::string& json) {
        out += ", \"";
        out += key;
        out += "\": " + json;
    };
    if (b->varname) field("varname", json_string(b->varname->s_name));
    // A view of the box's arguments: the subspan calls below narrow the view and leave the box
    // alone.
    Atoms args = b->args;
    if ((cname == "bpatcher" || cname == "poly~") && !args.empty() &&
        args[0].a_type == AtomType::Sym) {
        field("file", json_string(args[0].a_w.w_sym->s_name));
        args = args.subspan(1);
        // Undoes what build_box did with the voice count. Since build_box puts in 1 when the file
        // names none, such a box is saved with "voices": 1.
        if (cname == "poly~" && !args.empty() && args[0].a_type != AtomType::Sym) {
            std::string voices;
            json::json_append_long(voices, atom_getlong(&args[0]));
            field("voices", voices);
            args = args.subspan(1);
        }
    }
    if (!args.empty()) field("args", atoms_json(args));
    std::vector<Atom> value;
    bool is_dict = b->classname == gensym("dict");
    if (detail::is_value_class(b->classname) && object_getvalueof(x, value) == ERR_NONE) {
        // Objects in other values than a dict's have no file form.
        std::vector<Atom> kept;
        // `kept` borrows the objects of `value`, so its JSON must be made before the loop below
        // frees them.
        for (const Atom& a : value)
            if (is_dict || a.a_type != AtomType::Obj) kept.push_back(a);
        if (!kept.empty()) field("value", atoms_json(kept));
    }
    // The value's objects are the caller's.
    for (const Atom& a : value)
        if (a.a_type == AtomType::Obj && a.a_w.w_obj) object_free(a.a_w.w_obj);
    if (std::any_of(std::begin(b->rect), std::end(b->rect), [](double v) { return v != 0; })) {
        std::vector<Atom> rect;
        for (double v : b->rect) rect.push_back(atom_float(v));
        field("rect", atoms_json(rect));
    }
    static Symbol* append = gensym("appendtodictionary");
    // An object with this method adds its own state to a fresh dictionary. The field is written
    // only if the call went through, the method returned no error and it added something. On
    // loading, the same dictionary is bound to "#D" while the object is made.
    if (zgetfn(x, append)) {
        if (Dictionary* d = dictionary_new()) {
            intptr_t r = 0;
            if (object_method_checked(x, append, &r, d) == ERR_NONE && r == ERR_NONE &&
                dictionary_getentrycount(d) > 0)
                field("saved", json_of([&](Writer& w) { write_dictionary(w, d); }));
            object_free(d);
        }
    }
    // Only a patcher box carries its contents inline; a bpatcher or poly~ names its file and
    // nothing of the contents is written here.
    if (b->classname == common_symbols_gettable()->s_patcher) {
        long index = 0;
        if (Patcher* sub = object_subpatcher(x, &index))
            field("patcher", patcher_json(sub, indent));
    }
    return out + "}";
}

// `parameters`: the top patcher's parameter values, each path with its JSON.
std::string patcher_json(Patcher* p, const std::string& indent,
                         const std::vector<std::pair<std::string, std::string>>& parameters) {
    std::string in = indent + "  ";
    std::string out = "{\n";
    // The comma can follow at once because "boxes" is always written, even when empty.
    if (Symbol* title = rec(p)->title)
        out += in + "\"title\": " + json_string(title->s_name) + ",\n";
    out += in + "\"boxes\": [";
    bool first = true;
    for (Box* b = rec(p)->first; b; b = rec(b)->next) {
        // Since boxes can be skipped, `first` and not the position decides where a comma goes.
        // With none written the field is a plain [].
        if (!rec(b)->obj) continue;
        out += first ? "\n" : ",\n";
        out += in + "  " + box_json(b, in + "  ");
        first = false;
    }
    out += first ? "]" : "\n" + in + "]";
    if (!parameters.empty()) {
        out += ",\n" + in + "\"parameters\": {";
        for (size_t k = 0; k < parameters.size(); ++k) {
            out += k ? ",\n" : "\n";
            // The path is quoted and escaped here, but the second half must already be valid JSON:
            // it goes in as it is.
            out +=
                in + "  " + json_string(parameters[k].first.c_str()) + ": " + parameters[k].second;
        }
        out += "\n" + in + "}";
    }
    return out + "\n" + indent + "}";
}

}  // namespace

namespace detail {

bool patch_loading(const std::string& path) {
    // Compares real paths, as LoadingScope stores them. The list belongs to the thread, so a load
    // running on another thread isn't seen.
    std::string real = real_path(path);
    return std::find(t_loading.begin(), t_loading.end(), real) != t_loading.end();
}

// Reads, parses and then builds into an existing patcher. On failure `error` holds the message and
// `p` may already have its path, its title and some boxes, so the caller decides whether to free
// it.
Err patch_load_into(Patcher* p, const std::string& path, bool take_title, std::string& error) {
    Loading ld{path, &error};
    std::string text;
    std::string why;
    if (!read_text(path, text, why)) {
        ld.fail(1, "can't read the file (" + why + ")");
        return ERR_GENERIC;
    }
    LoadingScope scope(path);
    TreeBuilder tree;
    rapidjson::MemoryStream stream(text.data(), text.size());
    tree.stream = &stream;
    // A view into `text`, which must not change while the tree is being built.
    tree.lines.text = text;
    rapidjson::Reader reader;
    rapidjson::ParseResult r = reader.Parse<kParseFlags>(stream, tree);
    if (r.IsError()) {
        // Comes first because the refusal has its own recorded line and message; RapidJSON itself
        // only knows that a handler stopped it.
        if (!tree.number_error.empty()) {
            ld.fail(tree.number_line, tree.number_error);
            return ERR_GENERIC;
        }
        // RapidJSON refuses a few numbers before handing them over (more
        // than 308 digits, an exponent past 308): out of range as well.
        if (tree.too_deep)
            why = "nested too deeply";
        else if (r.Code() == rapidjson::kParseErrorNumberTooBig)
            why = json::json_number_range_error(number_at(text, r.Offset()));
        else
            why = std::string("not JSON: ") + rapidjson::GetParseError_En(r.Code());
        // Counts afresh from the start of the text: the error's offset may lie before the place
        // the tree's counter has reached.
        ld.fail(line_of(text, r.Offset()), why);
        return ERR_GENERIC;
    }
    const JNode& root = tree.root;
    if (root.kind != JNode::Kind::Object) {
        ld.fail(root.line, "a patch file holds one object");
        return ERR_GENERIC;
    }
    if (duplicate_keys(ld, root)) return ERR_GENERIC;
    const JNode* patcher = nullptr;
    for (size_t k = 0; k < root.keys.size(); ++k) {
        if (root.keys[k] != "patcher") {
            ld.fail(root.items[k].line, "unknown field \"" + root.keys[k] + "\"");
            return ERR_GENERIC;
        }
        if (!expect(ld, "patcher", root.items[k], JNode::Kind::Object, "an object"))
            return ERR_GENERIC;
        patcher = &root.items[k];
    }
    if (!patcher) {
        ld.fail(root.line, "no \"patcher\"");
        return ERR_GENERIC;
    }
    // Must be set before the boxes are built: patcher_folder reads it to find the files that
    // bpatcher and poly~ boxes name.
    rec(p)->path = path;
    const JNode* parameters = nullptr;
    if (!build_patcher(p, *patcher, ld, take_title, &parameters)) return ERR_GENERIC;
    if (!parameters) return ERR_NONE;
    Owned made;
    std::vector<detail::ParamValue> values;
    if (!read_parameters(ld, *parameters, values, made)) return ERR_GENERIC;
    // Runs after the build, when all boxes the values may belong to exist, and before `made` frees
    // the value objects on return.
    detail::param_values_load(p, values);
    return ERR_NONE;
}

}  // namespace detail

namespace host {

// Returns a patcher the caller owns, or null with `error` set. No "loadbang" is sent here: the
// boxes were made inside a load, so patcher_loadbang is a separate call.
Patcher* patcher_load(const std::string& path, std::string& error) {
    init();
    Patcher* p = detail::patcher_make(nullptr, nullptr, nullptr, nullptr);
    if (!p) {
        error = path + ": line 1: out of memory";
        return nullptr;
    }
    if (detail::patch_load_into(p, path, true, error) != ERR_NONE) {
        // Also frees the boxes made before the failure, with their usual "freebang".
        patcher_free(p);
        return nullptr;
    }
    if (!rec(p)->title) {
        // Without a title the patcher is named after its file: /p/a.json gives "a.json", extension
        // included.
        size_t cut = path.rfind('/');
        rec(p)->title = gensym(cut == std::string::npos ? path : path.substr(cut + 1));
    }
    // Cleared last, so that marks made while building don't count as changes by the user.
    rec(p)->dirty = false;
    return p;
}

Err patcher_save(Patcher* p, const std::string& path) {
    if (!p || path.empty()) return ERR_INVALID_PTR;
    // The whole text is ready before the file is touched. Path and dirty flag change only after
    // the write has succeeded, so a failed save leaves the patcher marked as it was.
    std::string data =
        "{\"patcher\": " + patcher_json(p, "", detail::param_values_to_save(p)) + "}\n";
    if (detail::replace_file(path, data) != ERR_NONE) return ERR_GENERIC;
    // From now on relative file names in this patcher are looked up from the new file's folder,
    // since patcher_folder goes by this path.
    rec(p)->path = path;
    rec(p)->dirty = false;
    return ERR_NONE;
}

}  // namespace host
}  // namespace zolt
