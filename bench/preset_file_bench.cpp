// The preset files of a storage object holding 100 or 1,000 slots of 1,000
// `vrex` clients (ten subpatchers of 100), in each format: writing the file
// ("writejson NAME", "writexml NAME") and reading it ("read NAME"). Beside
// each, in the same run, its floors. For a write: the same bytes formatted
// with std::to_chars from a flat array of the values and streamed into a new
// file, flushed once, synced and renamed into place (the streamed floor; its
// bytes are checked against the file's), and writing the finished bytes with
// one fwrite (the I/O floor). For a read: a parse that builds a flat array of
// the same values per client (Expat element handlers, a RapidJSON SAX
// handler), and a bare parse of the same file (read whole, then one
// RapidJSON parse into a document, or one Expat parse with element handlers
// that do nothing). The end prints each path's ratio to its floors against
// the target (within 2x) and the files' sizes.
//
// Each format is one entry of kFormats. The files live in /dev/shm when
// there is one: what is measured is the program's work, not the disk's.
#include <benchmark/benchmark.h>
#include <expat.h>
#include <fcntl.h>
#include <rapidjson/document.h>
#include <rapidjson/reader.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "reporter.h"
#include "zolt/zolt.h"

using namespace zolt;

namespace {

constexpr long kClients = 1000;
constexpr long kSlotCounts[] = {100, 1000};
constexpr long kPerSubpatcher = 100;

// Console errors during a run mean a path was refused, so its time is meaningless.
std::atomic<long> g_console_errors{0};

// The storage object's last reply, so a run proves its writes and reads happened.
Object* g_storage = nullptr;
std::string g_last_reply;
long g_replies = 0;

// Appended rather than prefixed: g++ 12 at -O3 warns falsely about "literal" + string.
std::string text(const char* head, long i) {
    std::string t = head;
    t += std::to_string(i);
    return t;
}

bool slurp(const std::string& file, std::string& out) {
    FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) return false;
    out.clear();
    char buffer[1 << 16];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
    return std::fclose(f) == 0;
}

// ---- the floors' parsers -------------------------------------------------------

// Numbers as strings, as the host's JSON reader takes them.
bool bare_json_parse(const std::string& text) {
    rapidjson::Document d;
    d.Parse<rapidjson::kParseNumbersAsStringsFlag>(text.data(), text.size());
    return !d.HasParseError() && d.IsObject();
}

void XMLCALL no_start(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL no_end(void*, const XML_Char*) {}

// One Expat parse of the whole text, with element handlers only, as the
// reader's parse has.
bool bare_xml_parse(const std::string& text) {
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (!parser) return false;
    XML_SetElementHandler(parser, no_start, no_end);
    bool ok = XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    return ok;
}

struct FlatPresets;

struct Format {
    const char* name;   // in the benchmarks' names
    const char* label;  // in the summary
    const char* write_selector;
    const char* suffix;
    bool (*bare_parse)(const std::string& text);
    // The streamed floor: the file's bytes from the flat values into `file`.
    bool (*stream)(const FlatPresets& flat, const std::string& file);
    // The flat floor's parse: the values per client; the count of values.
    long (*flat_parse)(const std::string& text, FlatPresets& into);
};
bool stream_json(const FlatPresets& flat, const std::string& file);
bool stream_xml(const FlatPresets& flat, const std::string& file);
long flat_json_parse(const std::string& text, FlatPresets& into);
long flat_xml_parse(const std::string& text, FlatPresets& into);
const Format kFormats[] = {
    {"json", "JSON", "writejson", ".json", bare_json_parse, stream_json, flat_json_parse},
    {"xml", "XML", "writexml", ".xml", bare_xml_parse, stream_xml, flat_xml_parse},
};
constexpr double kTarget = 2.0;

// ---- the patch -----------------------------------------------------------------

// What client i holds in `slot`: a long, a float or a list of a symbol and
// a float by turns.
enum class ValueKind { Long, Float, Pair };
ValueKind kind_of(size_t i) {
    return i % 3 == 0 ? ValueKind::Long : i % 3 == 1 ? ValueKind::Float : ValueKind::Pair;
}
int64_t number_of(long slot, size_t i) {
    return static_cast<int64_t>(slot * kClients + static_cast<long>(i));
}
std::vector<Atom> value_of(long slot, size_t i) {
    int64_t v = number_of(slot, i);
    switch (kind_of(i)) {
        case ValueKind::Long:
            return {atom_long(v)};
        case ValueKind::Float:
            return {atom_float(static_cast<double>(v) + 0.25)};
        case ValueKind::Pair:
            break;
    }
    return {atom_sym(gensym("step")), atom_float(static_cast<double>(v) / 8)};
}

// A storage object s and kClients vrex clients v0, v1, ... in subpatchers p0,
// p1, ..., made as a patch file's load makes them, started by "loadbang",
// holding `slots` slots: before each store every client gets its value_of.
struct PresetPatch {
    Patcher* top = nullptr;
    Object* storage = nullptr;
    std::vector<Object*> clients;
    long slots = 0;

    explicit PresetPatch(long slot_count) : slots(slot_count) {
        top = host::patcher_new(gensym("bench"));
        EventContext* loading = eventcontext_begin(EVENTCONTEXT_LOADING);
        // Nothing read at start-up, nothing written when the patch goes.
        Atom args[] = {atom_sym(gensym("s")), atom_sym(gensym("@autorestore")), atom_long(0),
                       atom_sym(gensym("@savemode")), atom_long(0)};
        Box* s = host::patcher_newbox(top, gensym("vrexstorage"), args, gensym("s"));
        storage = s ? jbox_get_object(s) : nullptr;
        for (long k = 0; k * kPerSubpatcher < kClients; ++k) {
            Box* b = host::patcher_newbox(top, gensym("patcher"), {}, gensym(text("p", k)));
            long first = 0;
            Patcher* holder = b ? object_subpatcher(jbox_get_object(b), &first) : nullptr;
            if (!holder) break;
            for (long i = 0; i < kPerSubpatcher; ++i) {
                Symbol* name = gensym(text("v", i));
                Atom arg = atom_sym(name);
                Box* v = host::patcher_newbox(holder, gensym("vrex"), Atoms(&arg, 1), name);
                if (!v) break;
                clients.push_back(jbox_get_object(v));
            }
        }
        if (loading) eventcontext_end_checked(loading);
        if (!storage || static_cast<long>(clients.size()) != kClients) {
            clients.clear();
            return;
        }
        host::patcher_loadbang(top);
        host::run_pending();
        for (long slot = 1; slot <= slots; ++slot) {
            for (size_t i = 0; i < clients.size(); ++i) object_setvalueof(clients[i], value_of(slot, i));
            Atom a = atom_long(slot);
            typedmess(storage, gensym("store"), Atoms(&a, 1));
        }
        host::run_pending();
    }
    ~PresetPatch() { host::patcher_free(top); }

    bool whole() const { return !clients.empty(); }

    // How many slots the storage object lists.
    long listed_slots() {
        long before = g_replies;
        typedmess(storage, gensym("getslotlist"), {});
        if (g_replies != before + 1) return -1;
        long words = 0;
        for (size_t i = 0; i < g_last_reply.size(); ++i)
            if (g_last_reply[i] == ' ') ++words;
        return words;  // the numbers after "slotlist"
    }
};

// Built once per slot count (they stay: the benchmark library calls each
// benchmark several times while it settles on an iteration count).
std::map<long, std::unique_ptr<PresetPatch>> g_patches;
std::string g_dir;

PresetPatch* patch(long slots) {
    auto& p = g_patches[slots];
    if (!p) p = std::make_unique<PresetPatch>(slots);
    if (!p->whole()) return nullptr;
    g_storage = p->storage;
    return p.get();
}

// "presets_100.json"
std::string file_of(const Format& f, long slots) {
    return std::string("presets_") + std::to_string(slots) + f.suffix;
}

// Sends SELECTOR FILE and answers whether the reply was "REPLY FILE 1".
bool file_message(PresetPatch* p, const char* selector, const char* reply, const char* file) {
    Atom a = atom_sym(gensym(file));
    typedmess(p->storage, gensym(selector), Atoms(&a, 1));
    host::run_pending();
    return g_last_reply == std::string(reply) + " " + file + " 1";
}

// ---- the floors' flat values ------------------------------------------------------

// The values of every client in every slot as flat arrays: what a floor
// writes from, and what a floor's parse builds. Per client, its values one
// after the other (`atoms`), each ending at its `ends`, in slot order.
struct FlatPresets {
    long slots = 0;
    std::vector<std::string> names;       // client i's short name ("v7")
    std::vector<std::string> patchers;    // client i's patcher ("p0")
    std::vector<std::string> full_names;  // "p0::v7"
    struct Client {
        std::vector<int32_t> slot_numbers;
        std::vector<uint32_t> ends;
        std::vector<Atom> atoms;
        void add(int32_t slot, const Atom* a, size_t n) {
            slot_numbers.push_back(slot);
            atoms.insert(atoms.end(), a, a + n);
            ends.push_back(static_cast<uint32_t>(atoms.size()));
        }
    };
    std::vector<Client> clients;

    explicit FlatPresets(long slot_count) : slots(slot_count) {
        for (long i = 0; i < kClients; ++i) {
            names.push_back(text("v", i % kPerSubpatcher));
            patchers.push_back(text("p", i / kPerSubpatcher));
            full_names.push_back(patchers.back() + "::" + names.back());
        }
        clients.resize(static_cast<size_t>(kClients));
    }
    void fill() {
        for (size_t i = 0; i < clients.size(); ++i)
            for (long slot = 1; slot <= slots; ++slot) {
                std::vector<Atom> v = value_of(slot, i);
                clients[i].add(static_cast<int32_t>(slot), v.data(), v.size());
            }
    }
    long count() const {
        long n = 0;
        for (const Client& c : clients) n += static_cast<long>(c.ends.size());
        return n;
    }
};

// Streams text into a new file beside `file` in pieces of 1 MB, then
// flushes the last piece, syncs and renames it into place.
class Streamed {
public:
    explicit Streamed(const std::string& file) : file_(file), temporary_(file + ".tmp") {
        fd_ = open(temporary_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        buffer_.reserve(kPiece + 4096);
    }
    std::string& out() { return buffer_; }
    void piece() {
        if (buffer_.size() >= kPiece) write_out();
    }
    bool finish() {
        write_out();
        bool ok = fd_ >= 0 && ok_ && fsync(fd_) == 0;
        ok = fd_ >= 0 && close(fd_) == 0 && ok;
        return ok && std::rename(temporary_.c_str(), file_.c_str()) == 0;
    }

private:
    static constexpr size_t kPiece = 1 << 20;
    void write_out() {
        for (size_t done = 0; ok_ && done < buffer_.size();) {
            ssize_t n = write(fd_, buffer_.data() + done, buffer_.size() - done);
            ok_ = n > 0;
            done += n > 0 ? static_cast<size_t>(n) : 0;
        }
        buffer_.clear();
    }
    std::string file_, temporary_;
    int fd_ = -1;
    bool ok_ = true;
    std::string buffer_;
};

void put_long(std::string& out, int64_t v) {
    char b[24];
    out.append(b, std::to_chars(b, b + sizeof b, v).ptr);
}
// The shortest text that reads back as the same double, with `point` added
// when it would read as an integer ("3." in atom text, "3.0" in JSON).
void put_double(std::string& out, double v, const char* point) {
    char b[32];
    char* end = std::to_chars(b, b + sizeof b, v).ptr;
    out.append(b, end);
    if (std::string_view(b, static_cast<size_t>(end - b)).find_first_of(".en") ==
        std::string_view::npos)
        out += point;
}

void put_json_atom(std::string& out, const Atom& a) {
    if (a.a_type == AtomType::Long)
        put_long(out, a.a_w.w_long);
    else if (a.a_type == AtomType::Float)
        put_double(out, a.a_w.w_float, ".0");
    else
        out.append("\"").append(a.a_w.w_sym->s_name).append("\"");
}

bool stream_json(const FlatPresets& flat, const std::string& file) {
    Streamed s(file);
    std::string& out = s.out();
    out += "{\n  \"vrexstorage\": {\n    \"name\": \"s\",\n    \"slots\": {";
    std::vector<size_t> next(flat.clients.size(), 0);
    for (long slot = 1; slot <= flat.slots; ++slot) {
        out += slot == 1 ? "\n      \"" : ",\n      \"";
        put_long(out, slot);
        out += "\": {\n        \"number\": ";
        put_long(out, slot);
        out += ",\n        \"data\": {";
        for (size_t i = 0; i < flat.clients.size(); ++i) {
            const FlatPresets::Client& c = flat.clients[i];
            size_t k = next[i]++;
            size_t first = k == 0 ? 0 : c.ends[k - 1];
            size_t n = c.ends[k] - first;
            out += i == 0 ? "\n          \"" : ",\n          \"";
            out += flat.full_names[i];
            out += "\": ";
            if (n == 1) {
                put_json_atom(out, c.atoms[first]);
            } else {
                out += '[';
                for (size_t j = 0; j < n; ++j) {
                    if (j) out += ", ";
                    put_json_atom(out, c.atoms[first + j]);
                }
                out += ']';
            }
        }
        out += "\n        }\n      }";
        s.piece();
    }
    out += "\n    }\n  }\n}\n";
    return s.finish();
}

bool stream_xml(const FlatPresets& flat, const std::string& file) {
    Streamed s(file);
    std::string& out = s.out();
    out +=
        "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n\n<vrexstorage name = "
        "\"s\">\n";
    std::vector<size_t> next(flat.clients.size(), 0);
    for (long slot = 1; slot <= flat.slots; ++slot) {
        out += "\t<slot number = \"";
        put_long(out, slot);
        out += "\">\n";
        for (size_t i = 0; i < flat.clients.size(); ++i) {
            if (i % kPerSubpatcher == 0) {
                if (i) out += "\t\t</patcher>\n";
                out += "\t\t<patcher name = \"";
                out += flat.patchers[i];
                out += "\">\n";
            }
            const FlatPresets::Client& c = flat.clients[i];
            size_t k = next[i]++;
            size_t first = k == 0 ? 0 : c.ends[k - 1];
            out += "\t\t\t<vrex name = \"";
            out += flat.names[i];
            out += "\" value = \"";
            for (size_t j = first; j < c.ends[k]; ++j) {
                if (j > first) out += ' ';
                const Atom& a = c.atoms[j];
                if (a.a_type == AtomType::Long)
                    put_long(out, a.a_w.w_long);
                else if (a.a_type == AtomType::Float)
                    put_double(out, a.a_w.w_float, ".");
                else
                    out += a.a_w.w_sym->s_name;
            }
            out += "\" />\n";
        }
        out += "\t\t</patcher>\n\t</slot>\n";
        s.piece();
    }
    out += "</vrexstorage>\n\n";
    return s.finish();
}

// A number's text as a long or a float; a symbol otherwise.
Atom atom_of_text(std::string_view t) {
    const char* first = t.data();
    const char* last = first + t.size();
    int64_t l = 0;
    auto [end, ec] = std::from_chars(first, last, l);
    if (ec == std::errc() && end == last) return atom_long(l);
    double d = 0;
    auto [dend, dec] = std::from_chars(first, last, d);
    if (dec == std::errc() && dend == last) return atom_float(d);
    return atom_sym(gensym(std::string(t)));
}

// Client indexes by full name, as each floor's parse finds them.
struct ClientIndex {
    std::unordered_map<std::string, size_t> by_name;
    explicit ClientIndex(const FlatPresets& flat) {
        for (size_t i = 0; i < flat.full_names.size(); ++i) by_name.emplace(flat.full_names[i], i);
    }
    long find(const std::string& name) const {
        auto it = by_name.find(name);
        return it == by_name.end() ? -1 : static_cast<long>(it->second);
    }
};

// The SAX handler of the JSON floor: the values under each slot's "data"
// go to their client's flat array; the slot's "number" says which slot.
struct FlatJsonHandler : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, FlatJsonHandler> {
    FlatPresets& into;
    ClientIndex index;
    int depth = 0;
    bool in_data = false;
    bool number_next = false;
    int32_t slot = 0;
    long client = -1;
    int array = 0;
    std::vector<Atom> value;
    long values = 0;
    std::string key;

    explicit FlatJsonHandler(FlatPresets& flat) : into(flat), index(flat) {}

    void end_value() {
        if (client >= 0)
            into.clients[static_cast<size_t>(client)].add(slot, value.data(), value.size());
        ++values;
        value.clear();
    }
    bool atom(const Atom& a) {
        if (number_next) {
            slot = static_cast<int32_t>(a.a_w.w_long);
            number_next = false;
            return true;
        }
        if (!in_data) return true;
        value.push_back(a);
        if (array == 0) end_value();
        return true;
    }
    bool RawNumber(const char* str, rapidjson::SizeType length, bool) {
        return atom(atom_of_text(std::string_view(str, length)));
    }
    bool String(const char* str, rapidjson::SizeType length, bool) {
        return atom(atom_sym(gensym(std::string(str, length))));
    }
    bool Key(const char* str, rapidjson::SizeType length, bool) {
        key.assign(str, length);
        if (in_data) client = index.find(key);
        number_next = depth == 4 && key == "number";
        return true;
    }
    bool StartObject() {
        ++depth;
        in_data = depth == 5 && key == "data";
        return true;
    }
    bool EndObject(rapidjson::SizeType) {
        if (depth == 5) in_data = false;
        --depth;
        return true;
    }
    bool StartArray() {
        ++array;
        return true;
    }
    bool EndArray(rapidjson::SizeType) {
        if (--array == 0 && in_data) end_value();
        return true;
    }
};

long flat_json_parse(const std::string& text, FlatPresets& into) {
    FlatJsonHandler handler(into);
    rapidjson::Reader reader;
    rapidjson::StringStream stream(text.c_str());
    if (reader.Parse<rapidjson::kParseNumbersAsStringsFlag>(stream, handler).IsError()) return -1;
    return handler.values;
}

// The Expat handlers of the XML floor: each "vrex" element's value, read
// into atoms, goes to its client's flat array.
struct FlatXmlState {
    FlatPresets& into;
    ClientIndex index;
    int32_t slot = 0;
    std::string patcher;
    std::string name;
    std::vector<Atom> value;
    long values = 0;
    explicit FlatXmlState(FlatPresets& flat) : into(flat), index(flat) {}
};

void XMLCALL flat_start(void* data, const XML_Char* element, const XML_Char** attributes) {
    auto* st = static_cast<FlatXmlState*>(data);
    if (std::strcmp(element, "vrex") == 0) {
        const char* value = nullptr;
        for (const XML_Char** a = attributes; *a; a += 2) {
            if (std::strcmp(a[0], "name") == 0) st->name = st->patcher + "::" + a[1];
            if (std::strcmp(a[0], "value") == 0) value = a[1];
        }
        long client = st->index.find(st->name);
        if (!value || client < 0) return;
        st->value.clear();
        std::string_view v(value);
        for (size_t at = 0; at < v.size();) {
            size_t blank = v.find(' ', at);
            if (blank == std::string_view::npos) blank = v.size();
            st->value.push_back(atom_of_text(v.substr(at, blank - at)));
            at = blank + 1;
        }
        st->into.clients[static_cast<size_t>(client)].add(st->slot, st->value.data(),
                                                          st->value.size());
        ++st->values;
    } else if (std::strcmp(element, "patcher") == 0) {
        for (const XML_Char** a = attributes; *a; a += 2)
            if (std::strcmp(a[0], "name") == 0) st->patcher = a[1];
    } else if (std::strcmp(element, "slot") == 0) {
        for (const XML_Char** a = attributes; *a; a += 2)
            if (std::strcmp(a[0], "number") == 0) st->slot = std::atoi(a[1]);
    }
}

long flat_xml_parse(const std::string& text, FlatPresets& into) {
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (!parser) return -1;
    FlatXmlState st(into);
    XML_SetUserData(parser, &st);
    XML_SetElementHandler(parser, flat_start, no_end);
    bool ok = XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    return ok ? st.values : -1;
}

// ---- the paths and their floors --------------------------------------------------

void BM_write(benchmark::State& state, const Format* f) {
    const long slots = state.range(0);
    PresetPatch* p = patch(slots);
    if (!p) {
        state.SkipWithError("could not build the patch");
        return;
    }
    std::string file = file_of(*f, slots);
    long errors = g_console_errors.load();
    bool ok = true;
    for (auto _ : state) ok = file_message(p, f->write_selector, "write", file.c_str()) && ok;
    std::error_code ec;
    auto size = std::filesystem::file_size(g_dir + "/" + file, ec);
    if (!ok || ec || g_console_errors.load() != errors)
        state.SkipWithError("the write failed");
    else
        state.counters["bytes"] = static_cast<double>(size);
}

// The same bytes formatted from the flat values with std::to_chars and
// streamed into a new file, flushed once, synced and renamed over the last
// one; checked to be the bytes of the storage object's file.
void BM_write_stream_floor(benchmark::State& state, const Format* f) {
    const long slots = state.range(0);
    std::string written;
    if (!patch(slots) || !slurp(g_dir + "/" + file_of(*f, slots), written) || written.empty()) {
        state.SkipWithError("no file was written");
        return;
    }
    FlatPresets flat(slots);
    flat.fill();
    std::string floor = g_dir + "/stream_floor.out";
    bool ok = true;
    for (auto _ : state) ok = f->stream(flat, floor) && ok;
    std::string bytes;
    if (!ok || !slurp(floor, bytes))
        state.SkipWithError("the floor's write failed");
    else if (bytes != written)
        state.SkipWithError("the floor's bytes are not the file's");
}

// The same bytes in one fwrite to a new file, flushed to disk and renamed
// over the last one.
void BM_write_floor(benchmark::State& state, const Format* f) {
    const long slots = state.range(0);
    std::string bytes;
    if (!patch(slots) || !slurp(g_dir + "/" + file_of(*f, slots), bytes) || bytes.empty()) {
        state.SkipWithError("no file was written");
        return;
    }
    std::string floor = g_dir + "/floor.out";
    std::string temporary = floor + ".tmp";
    bool ok = true;
    for (auto _ : state) {
        FILE* out = std::fopen(temporary.c_str(), "wb");
        ok = out && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size() && ok;
        ok = out && std::fflush(out) == 0 && fsync(fileno(out)) == 0 && ok;
        ok = out && std::fclose(out) == 0 && ok;
        ok = std::rename(temporary.c_str(), floor.c_str()) == 0 && ok;
    }
    if (!ok) state.SkipWithError("the floor's write failed");
}

void BM_read(benchmark::State& state, const Format* f) {
    const long slots = state.range(0);
    PresetPatch* p = patch(slots);
    std::string file = file_of(*f, slots);
    if (!p || !file_message(p, f->write_selector, "write", file.c_str())) {
        state.SkipWithError("no file to read");
        return;
    }
    long errors = g_console_errors.load();
    bool ok = true;
    for (auto _ : state) ok = file_message(p, "read", "read", file.c_str()) && ok;
    if (!ok || g_console_errors.load() != errors || p->listed_slots() != slots)
        state.SkipWithError("the read failed");
}

// The file read whole and parsed once, each value going to a flat array of
// its client's values.
void BM_read_flat_floor(benchmark::State& state, const Format* f) {
    const long slots = state.range(0);
    std::string file = g_dir + "/" + file_of(*f, slots);
    std::string probe;
    if (!patch(slots) || !slurp(file, probe)) {
        state.SkipWithError("no file to parse");
        return;
    }
    bool ok = true;
    for (auto _ : state) {
        std::string text;
        FlatPresets flat(slots);
        ok = slurp(file, text) && f->flat_parse(text, flat) == kClients * slots &&
             flat.count() == kClients * slots && ok;
    }
    if (!ok) state.SkipWithError("the floor's parse failed");
}

// The file read whole and parsed once, doing nothing with what is parsed.
void BM_read_floor(benchmark::State& state, const Format* f) {
    const long slots = state.range(0);
    std::string file = g_dir + "/" + file_of(*f, slots);
    std::string probe;
    if (!patch(slots) || !slurp(file, probe)) {
        state.SkipWithError("no file to parse");
        return;
    }
    bool ok = true;
    for (auto _ : state) {
        std::string text;
        ok = slurp(file, text) && f->bare_parse(text) && ok;
    }
    if (!ok) state.SkipWithError("the bare parse failed");
}

// "BM_json_write", "BM_xml_read_floor", ...
std::string key(const Format& f, const char* path, const char* floor = "") {
    return std::string("BM_") + f.name + "_" + path + floor;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string folder = base + "/preset_file_bench_XXXXXX";
    if (!mkdtemp(folder.data())) return 1;
    g_dir = folder;

    host::init();
    host::module_path_add(ZOLT_BENCH_MODULE_DIR);
    host::path_set_default(g_dir);
    host::set_output_sink([](Object* x, long, Symbol* s, Atoms args) {
        if (!x || x != g_storage) return;
        ++g_replies;
        g_last_reply = s->s_name;
        if (args.empty()) return;
        g_last_reply += ' ';
        g_last_reply += atom_gettext(args);
    });
    host::set_console_sink([](Object*, host::ConsoleLevel level, const std::string&) {
        if (level == host::ConsoleLevel::Error) ++g_console_errors;
    });

    constexpr auto kMs = benchmark::kMillisecond;
    auto sizes = [](benchmark::internal::Benchmark* b) {
        for (long slots : kSlotCounts) b->Arg(slots);
        b->Unit(kMs);
    };
    for (const Format& f : kFormats) {
        benchmark::RegisterBenchmark(key(f, "write").c_str(), BM_write, &f)->Apply(sizes);
        benchmark::RegisterBenchmark(key(f, "write", "_stream_floor").c_str(),
                                     BM_write_stream_floor, &f)
            ->Apply(sizes);
        benchmark::RegisterBenchmark(key(f, "write", "_floor").c_str(), BM_write_floor, &f)
            ->Apply(sizes);
        benchmark::RegisterBenchmark(key(f, "read").c_str(), BM_read, &f)->Apply(sizes);
        benchmark::RegisterBenchmark(key(f, "read", "_flat_floor").c_str(), BM_read_flat_floor,
                                     &f)
            ->Apply(sizes);
        benchmark::RegisterBenchmark(key(f, "read", "_floor").c_str(), BM_read_floor, &f)
            ->Apply(sizes);
    }
    bench::CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    for (long slots : kSlotCounts) {
        std::printf("\n%ld clients by %ld slots, CPU time; ratio to the floors:\n", kClients,
                    slots);
        std::string arg = text("/", slots);
        for (const Format& f : kFormats) {
            std::error_code ec;
            auto size = std::filesystem::file_size(g_dir + "/" + file_of(f, slots), ec);
            if (!ec) std::printf("%s file: %.1f MB\n", f.label, static_cast<double>(size) / 1e6);
            struct Floor {
                const char* path;
                const char* floor;
                const char* label;
            };
            const Floor floors[] = {
                {"write", "_stream_floor", "streamed from flat values"},
                {"write", "_floor", "one write of the bytes"},
                {"read", "_flat_floor", "a parse into flat values"},
                {"read", "_floor", "a bare parse"},
            };
            for (const Floor& fl : floors) {
                double t = reporter.time_of(key(f, fl.path) + arg);
                double floor = reporter.time_of(key(f, fl.path, fl.floor) + arg);
                if (t < 0 || floor <= 0) continue;
                std::string what = std::string(f.label) + " " + fl.path;
                std::printf("%s: %.1f ms (floor, %s: %.1f ms): %.2fx (target %.1fx: %s)\n",
                            what.c_str(), t * 1e3, fl.label, floor * 1e3, t / floor, kTarget,
                            t / floor <= kTarget ? "met" : "NOT met");
            }
        }
    }

    g_storage = nullptr;
    g_patches.clear();
    host::run_pending();
    std::filesystem::remove_all(g_dir);
    return 0;
}
