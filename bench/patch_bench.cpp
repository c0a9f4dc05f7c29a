// Patches of 1,000, 10,000 and 100,000 number boxes: loading a patch file,
// building the patch box by box when every box asks for the same scripting
// name, and resolving paths to boxes spread over the patch. Each beside its
// floor in the same run: as many bare host objects as the patch's boxes
// make (a box is a box, its object and the object's outlet), and a plain
// hash map holding the same names. Ends with the time per box of each size
// and each path's ratio to its floor, and the bytes one number box costs.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "reporter.h"
#include "zolt/zolt.h"

using namespace zolt;

namespace {

constexpr long kSizes[] = {1000, 10000, 100000};
// Every resolution benchmark walks this many paths, spread evenly over the patch.
constexpr long kPaths = 1000;
// Objects per number box: the box, its number and the number's outlet.
constexpr long kObjectsPerBox = 3;

// Console errors during a run mean a path was refused, so its time is meaningless.
std::atomic<long> g_console_errors{0};

std::string g_dir;

// Appended rather than prefixed: g++ 12 at -O3 warns falsely about "literal" + string.
std::string text(const char* head, long i, const char* tail = "") {
    std::string t = head;
    t += std::to_string(i);
    t += tail;
    return t;
}

std::string name_of(long i) {
    return text("n", i);
}

// A patch file of `n` number boxes, named n0, n1, ... (or all `same`), written once.
std::string patch_file(long n, const char* same = nullptr) {
    std::string path = g_dir + text(same ? "/same" : "/named", n, ".ztt");
    if (std::filesystem::exists(path)) return path;
    std::ofstream f(path);
    f << "{\"patcher\": {\"title\": \"bench\", \"boxes\": [";
    for (long i = 0; i < n; ++i)
        f << (i ? ",\n" : "\n") << R"({"class": "number", "varname": ")"
          << (same ? same : name_of(i)) << "\"}";
    f << "]}}\n";
    return path;
}

// The boxes of a loaded patch, counted.
long box_count(Patcher* p) {
    long n = 0;
    for (Box* b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b)) ++n;
    return n;
}

// ---- loading a patch file ---------------------------------------------------

void BM_load(benchmark::State& state) {
    const long n = state.range(0);
    std::string path = patch_file(n);
    long errors = g_console_errors.load();
    bool whole = true;
    for (auto _ : state) {
        std::string error;
        Patcher* p = host::patcher_load(path, error);
        state.PauseTiming();
        whole = whole && p && box_count(p) == n;
        host::patcher_free(p);
        state.ResumeTiming();
    }
    if (!whole || g_console_errors.load() != errors) state.SkipWithError("the patch did not load");
    state.SetItemsProcessed(state.iterations() * n);
}

// Every box asks for the name "n": the host hands out n, n[1], n[2], ...
void BM_load_same_name(benchmark::State& state) {
    const long n = state.range(0);
    std::string path = patch_file(n, "n");
    bool whole = true;
    for (auto _ : state) {
        std::string error;
        Patcher* p = host::patcher_load(path, error);
        state.PauseTiming();
        std::string last = text("n[", n - 1, "]");
        whole = whole && p && jpatcher_resolvebox(p, gensym(last)) != nullptr;
        host::patcher_free(p);
        state.ResumeTiming();
    }
    if (!whole) state.SkipWithError("the last box did not get its suffix");
    state.SetItemsProcessed(state.iterations() * n);
}

// Floor: the bare host objects the same number of boxes are made of, made and freed.
struct Bare : Object {
    int64_t value = 0;
};

Class* bare_class() {
    static Class* c = [] {
        Class* k = class_new<Bare>("patchbench_bare", static_cast<Object* (*)()>(nullptr),
                                   static_cast<void (*)(Bare*)>(nullptr));
        class_register(ns_nobox(), k);
        return k;
    }();
    return c;
}

void BM_load_floor(benchmark::State& state) {
    const long n = state.range(0) * kObjectsPerBox;
    std::vector<Object*> objects(static_cast<size_t>(n));
    bool made = true;
    for (auto _ : state) {
        for (Object*& x : objects) x = object_alloc(bare_class());
        state.PauseTiming();
        for (Object* x : objects) {
            made = made && x;
            object_free(x);
        }
        state.ResumeTiming();
    }
    if (!made) state.SkipWithError("out of memory");
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// ---- resolving paths --------------------------------------------------------

// A patch holding a subpatcher "sub" of `n` number boxes, and the paths
// "sub::nK" of kPaths boxes spread evenly over it.
struct Nested {
    Patcher* top = nullptr;
    std::vector<Symbol*> paths;
    std::vector<Box*> boxes;  // what each path names
    std::vector<std::string> names;
    explicit Nested(long n) {
        top = host::patcher_new(gensym("bench"));
        Box* holder = host::patcher_newbox(top, gensym("patcher"), {}, gensym("sub"));
        long i = 0;
        Patcher* sub = holder ? object_subpatcher(jbox_get_object(holder), &i) : nullptr;
        if (!sub) return;
        std::vector<Box*> all;
        for (long k = 0; k < n; ++k) {
            names.push_back(name_of(k));
            all.push_back(host::patcher_newbox(sub, gensym("number"), {}, gensym(names.back())));
        }
        for (long k = 0; k < kPaths; ++k) {
            long at = k * (n / kPaths) + (n / kPaths) / 2;
            std::string path = "sub::";
            path += names[static_cast<size_t>(at)];
            paths.push_back(gensym(path));
            boxes.push_back(all[static_cast<size_t>(at)]);
        }
    }
    ~Nested() { host::patcher_free(top); }
};

void BM_resolve(benchmark::State& state) {
    Nested patch(state.range(0));
    if (patch.paths.empty()) {
        state.SkipWithError("could not build the patch");
        return;
    }
    size_t k = 0;
    bool found = true;
    for (auto _ : state) {
        Box* b = jpatcher_resolvebox(patch.top, patch.paths[k]);
        found = found && b == patch.boxes[k];
        if (++k == patch.paths.size()) k = 0;
    }
    if (!found) state.SkipWithError("a path resolved to the wrong box");
}

// Floor: the same two levels through plain hash maps of the names.
void BM_resolve_floor(benchmark::State& state) {
    Nested patch(state.range(0));
    if (patch.paths.empty()) {
        state.SkipWithError("could not build the patch");
        return;
    }
    std::unordered_map<std::string_view, Box*> sub_level;
    for (size_t i = 0; i < patch.names.size(); ++i) sub_level[patch.names[i]] = nullptr;
    for (size_t k = 0; k < patch.paths.size(); ++k)
        sub_level[std::string_view(patch.paths[k]->s_name).substr(5)] = patch.boxes[k];
    std::unordered_map<std::string_view, std::unordered_map<std::string_view, Box*>*> top_level{
        {"sub", &sub_level}};
    size_t k = 0;
    bool found = true;
    for (auto _ : state) {
        std::string_view path = patch.paths[k]->s_name;
        size_t cut = path.find("::");
        auto level = top_level.find(path.substr(0, cut));
        auto it = level->second->find(path.substr(cut + 2));
        found = found && it->second == patch.boxes[k];
        if (++k == patch.paths.size()) k = 0;
    }
    if (!found) state.SkipWithError("a path resolved to the wrong box");
}

void sizes(benchmark::internal::Benchmark* b) {
    for (long n : kSizes) b->Arg(n);
    b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_load)->Apply(sizes);
BENCHMARK(BM_load_same_name)->Apply(sizes);
BENCHMARK(BM_load_floor)->Apply(sizes);
BENCHMARK(BM_resolve)->Apply(sizes);
BENCHMARK(BM_resolve_floor)->Apply(sizes);


// Large blocks (hash tables' bucket arrays) are mapped apart from the heap: count them too.
size_t heap_in_use() {
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// Heap bytes a loaded patch of `n` number boxes holds per box, measured on
// a second load so the interned names (which live on) are not counted.
double bytes_per_box(long n) {
    std::string path = patch_file(n);
    std::string error;
    host::patcher_free(host::patcher_load(path, error));
    size_t before = heap_in_use();
    Patcher* p = host::patcher_load(path, error);
    size_t after = heap_in_use();
    if (!p || box_count(p) != n) return -1;
    host::patcher_free(p);
    return static_cast<double>(after - before) / static_cast<double>(n);
}

double bytes_per_bare_object(long n) {
    std::vector<Object*> objects(static_cast<size_t>(n));
    size_t before = heap_in_use();
    for (Object*& x : objects) x = object_alloc(bare_class());
    size_t after = heap_in_use();
    for (Object* x : objects) object_free(x);
    return static_cast<double>(after - before) / static_cast<double>(n);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    char tmpl[] = "/tmp/patch_bench_XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    g_dir = tmpl;
    host::init();
    host::set_output_sink([](Object*, long, Symbol*, Atoms) {});
    host::set_console_sink([](Object*, host::ConsoleLevel level, const std::string&) {
        if (level == host::ConsoleLevel::Error) ++g_console_errors;
    });

    bench::CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    struct Pair {
        const char* label;
        const char* path;
        const char* floor;
        bool per_box;  // the time is of a whole patch: divide by its boxes
    };
    const Pair pairs[] = {
        {"load", "BM_load", "BM_load_floor", true},
        {"load, one name", "BM_load_same_name", "BM_load_floor", true},
        {"resolve", "BM_resolve", "BM_resolve_floor", false},
    };
    std::printf("\nper box (load) or per path (resolve), CPU time; ratio to the floor:\n");
    for (const Pair& p : pairs) {
        std::vector<double> per_unit;
        for (long n : kSizes) {
            std::string arg = text("/", n);
            double path = reporter.time_of(p.path + arg);
            double floor = reporter.time_of(p.floor + arg);
            if (path < 0 || floor <= 0) continue;
            double per = p.per_box ? static_cast<double>(n) : 1.0;
            per_unit.push_back(path / per);
            std::printf("%s, %ld boxes: %.1f ns (floor %.1f ns): %.1fx\n", p.label, n,
                        path / per * 1e9, floor / per * 1e9, path / floor);
        }
        // Linear growth keeps this near 1.
        if (per_unit.size() == std::size(kSizes))
            std::printf("%s: each costs %.2fx at %ld boxes what it costs at %ld\n", p.label,
                        per_unit.back() / per_unit.front(), kSizes[2], kSizes[0]);
    }

    std::printf("\nheap bytes per number box (floor: %ld bare host objects):\n", kObjectsPerBox);
    double bare = bytes_per_bare_object(100000) * kObjectsPerBox;
    for (long n : {10000L, 100000L}) {
        double box = bytes_per_box(n);
        if (box < 0) continue;
        std::printf("%ld boxes: %.0f B per box (floor %.0f B): %.2fx\n", n, box, bare, box / bare);
    }
    std::filesystem::remove_all(g_dir);
    return 0;
}
