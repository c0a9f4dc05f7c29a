// The preset files of a storage object holding 1,000 slots of 1,000 `vrex`
// clients (ten subpatchers of 100), in each format: writing the file
// ("writejson NAME", "writexml NAME") and reading it ("read NAME"). Beside
// each, in the same run, its floor: writing the same bytes with one fwrite
// (flushed to disk and renamed into place, as the host replaces a file),
// and a bare parse of the same file (read whole, then one RapidJSON parse
// into a document, or one Expat parse with element handlers that do
// nothing). The end prints each path's ratio to its floor against the
// target (within 2x) and the files' sizes.
//
// Each format is one entry of kFormats. The files live in /dev/shm when
// there is one: what is measured is the program's work, not the disk's.
#include <benchmark/benchmark.h>
#include <expat.h>
#include <rapidjson/document.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "reporter.h"
#include "zolt/zolt.h"

using namespace zolt;

namespace {

constexpr long kClients = 1000;
constexpr long kSlots = 1000;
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

struct Format {
    const char* name;   // in the benchmarks' names
    const char* label;  // in the summary
    const char* write_selector;
    const char* file;
    bool (*bare_parse)(const std::string& text);
};
const Format kFormats[] = {
    {"json", "JSON", "writejson", "presets.json", bare_json_parse},
    {"xml", "XML", "writexml", "presets.xml", bare_xml_parse},
};
constexpr double kTarget = 2.0;

// ---- the patch -----------------------------------------------------------------

// A storage object s and kClients vrex clients v0, v1, ... in subpatchers p0,
// p1, ..., made as a patch file's load makes them, started by "loadbang",
// holding kSlots slots: before each store every client gets a value of its
// own, a long, a float or a list of a symbol and a float by turns.
struct PresetPatch {
    Patcher* top = nullptr;
    Object* storage = nullptr;
    std::vector<Object*> clients;

    PresetPatch() {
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
        for (long slot = 1; slot <= kSlots; ++slot) {
            for (size_t i = 0; i < clients.size(); ++i) {
                auto v = static_cast<int64_t>(slot * kClients + static_cast<long>(i));
                std::vector<Atom> value;
                if (i % 3 == 0)
                    value = {atom_long(v)};
                else if (i % 3 == 1)
                    value = {atom_float(static_cast<double>(v) + 0.25)};
                else
                    value = {atom_sym(gensym("step")), atom_float(static_cast<double>(v) / 8)};
                object_setvalueof(clients[i], value);
            }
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

std::unique_ptr<PresetPatch> g_patch;
std::string g_dir;

PresetPatch* patch() {
    if (!g_patch) g_patch = std::make_unique<PresetPatch>();
    return g_patch->whole() ? g_patch.get() : nullptr;
}

// Sends SELECTOR FILE and answers whether the reply was "REPLY FILE 1".
bool file_message(PresetPatch* p, const char* selector, const char* reply, const char* file) {
    Atom a = atom_sym(gensym(file));
    typedmess(p->storage, gensym(selector), Atoms(&a, 1));
    host::run_pending();
    return g_last_reply == std::string(reply) + " " + file + " 1";
}

// ---- the paths and their floors --------------------------------------------------

void BM_write(benchmark::State& state, const Format* f) {
    PresetPatch* p = patch();
    if (!p) {
        state.SkipWithError("could not build the patch");
        return;
    }
    long errors = g_console_errors.load();
    bool ok = true;
    for (auto _ : state) ok = file_message(p, f->write_selector, "write", f->file) && ok;
    std::error_code ec;
    auto size = std::filesystem::file_size(g_dir + "/" + f->file, ec);
    if (!ok || ec || g_console_errors.load() != errors)
        state.SkipWithError("the write failed");
    else
        state.counters["bytes"] = static_cast<double>(size);
}

// The same bytes in one fwrite to a new file, flushed to disk and renamed
// over the last one.
void BM_write_floor(benchmark::State& state, const Format* f) {
    std::string bytes;
    if (!patch() || !slurp(g_dir + "/" + f->file, bytes) || bytes.empty()) {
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
    PresetPatch* p = patch();
    if (!p || !file_message(p, f->write_selector, "write", f->file)) {
        state.SkipWithError("no file to read");
        return;
    }
    long errors = g_console_errors.load();
    bool ok = true;
    for (auto _ : state) ok = file_message(p, "read", "read", f->file) && ok;
    if (!ok || g_console_errors.load() != errors || p->listed_slots() != kSlots)
        state.SkipWithError("the read failed");
}

// The file read whole and parsed once, doing nothing with what is parsed.
void BM_read_floor(benchmark::State& state, const Format* f) {
    std::string probe;
    if (!patch() || !slurp(g_dir + "/" + f->file, probe)) {
        state.SkipWithError("no file to parse");
        return;
    }
    bool ok = true;
    for (auto _ : state) {
        std::string text;
        ok = slurp(g_dir + "/" + f->file, text) && f->bare_parse(text) && ok;
    }
    if (!ok) state.SkipWithError("the bare parse failed");
}

// "BM_json_write", "BM_xml_read_floor", ...
std::string key(const Format& f, const char* path, bool floor = false) {
    return std::string("BM_") + f.name + "_" + path + (floor ? "_floor" : "");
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
    if (PresetPatch* p = patch()) g_storage = p->storage;

    constexpr auto kMs = benchmark::kMillisecond;
    for (const Format& f : kFormats) {
        benchmark::RegisterBenchmark(key(f, "write").c_str(), BM_write, &f)->Unit(kMs);
        benchmark::RegisterBenchmark(key(f, "write", true).c_str(), BM_write_floor, &f)->Unit(kMs);
        benchmark::RegisterBenchmark(key(f, "read").c_str(), BM_read, &f)->Unit(kMs);
        benchmark::RegisterBenchmark(key(f, "read", true).c_str(), BM_read_floor, &f)->Unit(kMs);
    }
    bench::CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\n%ld clients by %ld slots, CPU time; ratio to the floor:\n", kClients, kSlots);
    for (const Format& f : kFormats) {
        std::error_code ec;
        auto size = std::filesystem::file_size(g_dir + "/" + f.file, ec);
        if (!ec) std::printf("%s file: %.1f MB\n", f.label, static_cast<double>(size) / 1e6);
        for (const char* path : {"write", "read"}) {
            double t = reporter.time_of(key(f, path));
            double floor = reporter.time_of(key(f, path, true));
            if (t < 0 || floor <= 0) continue;
            std::string what = std::string(f.label) + " " + path;
            std::printf("%s: %.1f ms (floor %.1f ms): %.2fx (target %.1fx: %s)\n", what.c_str(),
                        t * 1e3, floor * 1e3, t / floor, kTarget,
                        t / floor <= kTarget ? "met" : "NOT met");
        }
    }

    g_storage = nullptr;
    g_patch.reset();
    host::run_pending();
    std::filesystem::remove_all(g_dir);
    return 0;
}
