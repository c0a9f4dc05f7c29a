// A client's change report among 10, 1,000 and 100,000 clients: a user sets
// one `vrex` of the patch, its box notifies the storage object, which finds
// the client in its lookup table and sends the client's full name and value
// out (@outputmode 1). Beside it, in the same run, two floors on patches of
// the same size: the same notification reaching a bare listener that does
// one hash-table lookup of the sender and reads the value, and the bare
// lookup alone. The report must cost the same at every size; the end prints
// the time per report at each size, its ratio to the floors, and how much a
// report costs at 100,000 clients against 10. The storage object's start-up
// (discovering every client) is measured too, per client.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "reporter.h"
#include "zolt/zolt.h"

using namespace zolt;

namespace {

constexpr long kSizes[] = {10, 1000, 10000, 100000};
// Clients per subpatcher: an offer walks every box of each enclosing patcher,
// so one flat patcher of 100,000 clients would start up in quadratic time.
constexpr long kPerSubpatcher = 100;
// The changes cycle over this many clients, spread evenly over the patch.
constexpr long kChanged = 8;

// Console errors during a run mean a path was refused, so its time is meaningless.
std::atomic<long> g_console_errors{0};

// What the storage object sends: counted, so a run proves its reports happened.
Object* g_counted = nullptr;
long g_lines = 0;
Symbol* g_last_selector = nullptr;

// Appended rather than prefixed: g++ 12 at -O3 warns falsely about "literal" + string.
std::string text(const char* head, long i) {
    std::string t = head;
    t += std::to_string(i);
    return t;
}

// A top patcher holding `n` vrex clients in subpatchers p0, p1, ... of up to
// kPerSubpatcher each (v0, v1, ... in each), made as a patch file's load makes
// them, and with `storage` a "vrexstorage" in the top patcher, started up by
// "loadbang" as after a load.
struct ClientPatch {
    Patcher* top = nullptr;
    Object* storage = nullptr;
    std::vector<Box*> client_boxes;
    std::vector<Box*> subpatcher_boxes;
    // The clients the changes cycle over, and their full names.
    std::vector<Object*> changed;
    std::vector<Symbol*> changed_names;

    ClientPatch(long n, bool with_storage) {
        top = host::patcher_new(gensym("bench"));
        EventContext* loading = eventcontext_begin(EVENTCONTEXT_LOADING);
        if (with_storage) {
            Atom args[] = {atom_sym(gensym("s")), atom_sym(gensym("@outputmode")), atom_long(1),
                           atom_sym(gensym("@autorestore")), atom_long(0)};
            Box* b = host::patcher_newbox(top, gensym("vrexstorage"), args, gensym("s"));
            storage = b ? jbox_get_object(b) : nullptr;
        }
        std::vector<std::string> full_names;
        for (long k = 0; k * kPerSubpatcher < n; ++k) {
            std::string level = text("p", k);
            Box* holder = host::patcher_newbox(top, gensym("patcher"), {}, gensym(level));
            long first = 0;
            Patcher* sub = holder ? object_subpatcher(jbox_get_object(holder), &first) : nullptr;
            if (!sub) break;
            subpatcher_boxes.push_back(holder);
            for (long i = 0; i < kPerSubpatcher && k * kPerSubpatcher + i < n; ++i) {
                Symbol* name = gensym(text("v", i));
                Atom arg = atom_sym(name);
                Box* b = host::patcher_newbox(sub, gensym("vrex"), Atoms(&arg, 1), name);
                if (!b) break;
                client_boxes.push_back(b);
                full_names.push_back(level + "::" + name->s_name);
            }
        }
        if (loading) eventcontext_end_checked(loading);
        if (static_cast<long>(client_boxes.size()) != n) return;
        for (long k = 0; k < kChanged; ++k) {
            auto at = static_cast<size_t>(k * n / kChanged);
            changed.push_back(jbox_get_object(client_boxes[at]));
            changed_names.push_back(gensym(full_names[at]));
        }
    }
    ~ClientPatch() { host::patcher_free(top); }

    bool whole() const { return !changed.empty(); }

    // The storage object's start-up: what a host does once a patch has loaded.
    void start() {
        host::patcher_loadbang(top);
        host::run_pending();
    }

    // How many clients the storage object lists.
    long listed_clients() {
        Object* before = g_counted;
        g_counted = storage;
        long lines = g_lines;
        typedmess(storage, gensym("getclientlist"), {});
        long listed = g_lines - lines - 1;  // less the closing "done"
        g_counted = before;
        return listed;
    }
};

// Patches built once per size and kind: the benchmark library calls each
// benchmark several times while it settles on an iteration count.
std::map<std::pair<long, bool>, std::unique_ptr<ClientPatch>> g_patches;

ClientPatch* patch_of(long n, bool with_storage) {
    auto& p = g_patches[{n, with_storage}];
    if (!p) {
        p = std::make_unique<ClientPatch>(n, with_storage);
        if (p->whole() && with_storage) {
            p->start();
            if (p->listed_clients() != n) p->changed.clear();
        }
    }
    return p->whole() ? p.get() : nullptr;
}

// ---- the change report ----------------------------------------------------

void BM_report(benchmark::State& state) {
    const long n = state.range(0);
    ClientPatch* p = patch_of(n, true);
    if (!p) {
        state.SkipWithError("the storage object did not find every client");
        return;
    }
    g_counted = p->storage;
    g_lines = 0;
    long errors = g_console_errors.load();
    int64_t v = 0;
    size_t k = 0;
    for (auto _ : state) {
        Atom a = atom_long(++v);
        object_setvalueof(p->changed[k], Atoms(&a, 1));
        if (++k == p->changed.size()) k = 0;
    }
    size_t last = (k + p->changed.size() - 1) % p->changed.size();
    if (g_console_errors.load() != errors)
        state.SkipWithError("the host posted an error");
    else if (g_lines != v || g_last_selector != p->changed_names[last])
        state.SkipWithError("a change went unreported");
    g_counted = nullptr;
}

// ---- floor 1: the same notification to a listener doing only the lookup ----

// Attached to every client's box as the storage object is, it hears the same
// notification the box forwards, and does what a report cannot avoid: one
// lookup of the sender in a table holding the storage object's keys (every
// client's box and every subpatcher's box), then reading the client's value.
// Against it the report shows what the storage object adds: the record's
// bookkeeping, its last value and its output line.
struct LookupListener : Object {
    Hashtab* table = nullptr;
    std::vector<Atom> value;
    int64_t found = 0;
};

__attribute__((noinline)) Err lookup_listener_notify(LookupListener* x, Symbol*, Symbol* msg,
                                                     Object* sender, void*) {
    if (msg != common_symbols_gettable()->s_modified) return ERR_NONE;
    Object* client = nullptr;
    if (hashtab_lookup(x->table, sender, &client) != ERR_NONE) return ERR_NONE;
    if (object_getvalueof(client, x->value) == ERR_NONE) ++x->found;
    return ERR_NONE;
}

Class* lookup_listener_class() {
    static Class* c = [] {
        Class* k =
            class_new<LookupListener>("reportbench_listener", static_cast<Object* (*)()>(nullptr),
                                      static_cast<void (*)(LookupListener*)>(nullptr));
        class_addmethod(k, "notify", lookup_listener_notify, ArgKind::Cant);
        class_register(ns_nobox(), k);
        return k;
    }();
    return c;
}

// The storage object's keys: the clients' boxes (to their objects) and the
// subpatchers' boxes. The table never frees what it holds.
Hashtab* key_table(ClientPatch* p) {
    Hashtab* t = hashtab_new(0);
    if (!t) return nullptr;
    hashtab_flags(t, OBJ_FLAG_REF);
    for (Box* b : p->client_boxes) hashtab_store(t, b, jbox_get_object(b));
    for (Box* b : p->subpatcher_boxes) hashtab_store(t, b, jbox_get_object(b));
    return t;
}

void BM_report_floor(benchmark::State& state) {
    const long n = state.range(0);
    ClientPatch* p = patch_of(n, false);
    auto* l = static_cast<LookupListener*>(object_alloc(lookup_listener_class()));
    if (!p || !l || !(l->table = key_table(p))) {
        state.SkipWithError("could not build the patch");
        if (l) object_free(l);
        return;
    }
    for (Box* b : p->client_boxes) object_attach_byptr(l, b);
    long errors = g_console_errors.load();
    int64_t v = 0;
    size_t k = 0;
    for (auto _ : state) {
        Atom a = atom_long(++v);
        object_setvalueof(p->changed[k], Atoms(&a, 1));
        if (++k == p->changed.size()) k = 0;
    }
    if (g_console_errors.load() != errors)
        state.SkipWithError("the host posted an error");
    else if (l->found != v)
        state.SkipWithError("the listener missed changes");
    object_free(l->table);
    object_free(l);
}

// ---- floor 2: the bare lookup ----------------------------------------------

void BM_lookup_floor(benchmark::State& state) {
    const long n = state.range(0);
    ClientPatch* p = patch_of(n, false);
    Hashtab* t = p ? key_table(p) : nullptr;
    if (!t) {
        state.SkipWithError("could not build the patch");
        return;
    }
    std::vector<Box*> keys;
    for (Object* o : p->changed) keys.push_back(object_get_box(o));
    bool found = true;
    size_t k = 0;
    for (auto _ : state) {
        Object* client = nullptr;
        found = hashtab_lookup(t, keys[k], &client) == ERR_NONE && found;
        benchmark::DoNotOptimize(client);
        if (++k == keys.size()) k = 0;
    }
    if (!found) state.SkipWithError("a key was missing");
    object_free(t);
}

// ---- start-up --------------------------------------------------------------

// Not the target, but what the reports' constant cost is bought with: the
// start-up scan offers every client to the storage object once.
void BM_startup(benchmark::State& state) {
    const long n = state.range(0);
    bool whole = true;
    long errors = g_console_errors.load();
    for (auto _ : state) {
        state.PauseTiming();
        auto p = std::make_unique<ClientPatch>(n, true);
        whole = whole && p->whole();
        state.ResumeTiming();
        p->start();
        state.PauseTiming();
        whole = whole && p->listed_clients() == n;
        p.reset();
        host::run_pending();
        state.ResumeTiming();
    }
    if (!whole || g_console_errors.load() != errors)
        state.SkipWithError("the storage object did not find every client");
}

void sizes(benchmark::internal::Benchmark* b) {
    for (long n : kSizes) b->Arg(n);
}

BENCHMARK(BM_report)->Apply(sizes);
BENCHMARK(BM_report_floor)->Apply(sizes);
BENCHMARK(BM_lookup_floor)->Apply(sizes);
BENCHMARK(BM_startup)->Apply(sizes)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    host::init();
    host::module_path_add(ZOLT_BENCH_MODULE_DIR);
    host::set_output_sink([](Object* x, long, Symbol* s, Atoms) {
        if (!x || x != g_counted) return;
        ++g_lines;
        g_last_selector = s;
    });
    host::set_console_sink([](Object*, host::ConsoleLevel level, const std::string&) {
        if (level == host::ConsoleLevel::Error) ++g_console_errors;
    });

    bench::CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    g_patches.clear();
    host::run_pending();

    std::printf(
        "\nper change report, CPU time; ratio to the floors (notification with one "
        "lookup and the value read; the bare lookup):\n");
    std::vector<double> per_report;
    for (long n : kSizes) {
        std::string arg = text("/", n);
        double report = reporter.time_of("BM_report" + arg);
        double floor = reporter.time_of("BM_report_floor" + arg);
        double lookup = reporter.time_of("BM_lookup_floor" + arg);
        if (report < 0 || floor <= 0 || lookup <= 0) continue;
        per_report.push_back(report);
        std::printf("%ld clients: %.1f ns (floor %.1f ns): %.1fx; bare lookup %.1f ns: %.1fx\n", n,
                    report * 1e9, floor * 1e9, report / floor, lookup * 1e9, report / lookup);
    }
    // A lookup that does not walk the hierarchy keeps this near 1.
    if (per_report.size() == std::size(kSizes))
        std::printf("a report costs %.2fx at %ld clients what it costs at %ld\n",
                    per_report.back() / per_report.front(), kSizes[std::size(kSizes) - 1], kSizes[0]);

    std::printf("\nstart-up (discovering every client), CPU time:\n");
    for (long n : kSizes) {
        double startup = reporter.time_of(text("BM_startup/", n));
        if (startup < 0) continue;
        std::printf("%ld clients: %.3f ms, %.0f ns per client\n", n, startup * 1e3,
                    startup / static_cast<double>(n) * 1e9);
    }
    return 0;
}
