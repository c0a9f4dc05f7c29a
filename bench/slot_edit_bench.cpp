// Slot editing among 1,000 clients: "insert" at the bottom of 1,000 slots, and
// "renumber" closing a gap of 1, 2 or 2,000,000,000 numbers below 500 or 1,000
// slots (the worst place for a gap: every entry moves). Beside them, in the
// same run, the floor: rebuilding the same maps once, that is the used-slot and
// slot-name maps with every key moved, and one pass over every client's
// entries giving each its new number. Insert and renumber move every entry
// once, so each should
// stay a small multiple of the floor; renumber's cost is that of the entries,
// whatever the gaps: any gap, the same time; half the slots, half the time.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clients/items.h"
#include "reporter.h"
#include "slots/slot.h"
#include "storage/storage.h"
#include "zolt/zolt.h"

using namespace zolt;
using vrex::Item;
using vrex::Slot;
using vrex::Storage;

namespace {

constexpr long kClients = 1000;
// Clients per subpatcher: an offer walks every box of each enclosing patcher,
// so one flat patcher of many clients starts up in quadratic time.
constexpr long kPerSubpatcher = 100;
// The widest gap below 1,000 slots that 32-bit slot numbers leave room for, rounded.
constexpr long kWideGap = 2000000000;

// Console errors during a run mean a message was refused, so its time is meaningless.
std::atomic<long> g_console_errors{0};

// Appended rather than prefixed: g++ 12 at -O3 warns falsely about "literal" + string.
std::string text(const char* head, long i) {
    std::string t = head;
    t += std::to_string(i);
    return t;
}

void send(Object* x, const char* selector, std::vector<Atom> args = {}) {
    typedmess(x, gensym(selector), args);
}

// Every record of the hierarchy below `list` that has slot entries.
void clients_below(Linklist* list, std::vector<Item*>& out) {
    for (long i = 0, n = list ? linklist_getsize(list) : 0; i < n; ++i) {
        auto* r = static_cast<Item*>(linklist_getindex(list, i));
        if (vrex::slot_entries_listed(r)) out.push_back(r);
        clients_below(r->children, out);
    }
}

// A patch of kClients vrex clients and a storage object s holding `slots`
// slots (1 to `slots`, each named), every client with an entry in each.
struct EditPatch {
    Patcher* top = nullptr;
    Object* storage = nullptr;
    std::vector<Item*> clients;
    long slots = 0;

    explicit EditPatch(long n) : slots(n) {
        top = host::patcher_new(gensym("bench"));
        EventContext* loading = eventcontext_begin(EVENTCONTEXT_LOADING);
        Atom args[] = {atom_sym(gensym("s")), atom_sym(gensym("@autorestore")), atom_long(0)};
        Box* b = host::patcher_newbox(top, gensym("vrexstorage"), args, gensym("s"));
        storage = b ? jbox_get_object(b) : nullptr;
        for (long k = 0; k * kPerSubpatcher < kClients; ++k) {
            Box* holder = host::patcher_newbox(top, gensym("patcher"), {}, gensym(text("p", k)));
            long first = 0;
            Patcher* sub = holder ? object_subpatcher(jbox_get_object(holder), &first) : nullptr;
            if (!sub) break;
            for (long i = 0; i < kPerSubpatcher; ++i) {
                Symbol* name = gensym(text("v", i));
                Atom a[] = {atom_sym(name), atom_sym(gensym("@initial")), atom_long(i)};
                host::patcher_newbox(sub, gensym("vrex"), a, name);
            }
        }
        if (loading) eventcontext_end_checked(loading);
        if (!storage) return;
        host::patcher_loadbang(top);
        host::run_pending();
        // One store, then copies: a copy adds each client's entry without
        // walking its list, so the patch is ready in linear time.
        send(storage, "store", {atom_long(1), atom_sym(gensym("verse"))});
        for (long slot = 2; slot <= n; ++slot) send(storage, "copy", {atom_long(1), atom_long(0)});
        clients_below(x()->client_list, clients);
    }
    ~EditPatch() { host::patcher_free(top); }

    Storage* x() const { return static_cast<Storage*>(storage); }

    // Whether the slots are 1 to `slots` again, every client holding one
    // indexed entry in each and nothing left over.
    bool whole() const {
        if (!storage || static_cast<long>(clients.size()) != kClients) return false;
        vrex::SlotMaps::Used used = x()->slot_maps.used_slots();
        if (static_cast<long>(used.size()) != slots || used.begin()->first != 1 ||
            used.rbegin()->first != slots ||
            static_cast<long>(x()->slot_maps.names().size()) != slots)
            return false;
        for (Item* r : clients) {
            if (static_cast<long>(r->slots.size()) != slots) return false;
            int32_t previous = 0;
            for (const Slot& e : r->slots) {
                if (e.number != previous + 1) return false;
                previous = e.number;
            }
        }
        return true;
    }

    // A gap of `gap` numbers below the slots, which then are gap + 1 to gap +
    // slots: every used slot, name and entry re-keyed in place. Messages open a gap one number at a time ("insert"
    // then "delete" below the slots), which no run could do two billion
    // times; this is the same work for every gap, so every case starts alike.
    void open_gap(long gap) {
        Storage* s = x();
        auto moved = [gap](int64_t slot) { return std::optional<int64_t>(slot + gap); };
        s->slot_maps.place_used(moved);
        s->slot_maps.place_names(moved);
        for (Item* r : clients)
            for (Slot& e : r->slots.entries) e.number = static_cast<int32_t>(e.number + gap);
    }
};

std::map<long, std::unique_ptr<EditPatch>> g_patches;

EditPatch* patch_of(long slots) {
    auto& p = g_patches[slots];
    if (!p) p = std::make_unique<EditPatch>(slots);
    return p->whole() ? p.get() : nullptr;
}

// ---- insert ----------------------------------------------------------------

void BM_insert(benchmark::State& state) {
    EditPatch* p = patch_of(state.range(0));
    if (!p) {
        state.SkipWithError("could not build the patch");
        return;
    }
    long errors = g_console_errors.load();
    for (auto _ : state) {
        send(p->storage, "insert", {atom_long(1)});
        state.PauseTiming();
        // Back to slots 1 to n: the stored slot goes, then its number.
        send(p->storage, "delete", {atom_long(1)});
        send(p->storage, "remove", {atom_long(1)});
        state.ResumeTiming();
    }
    if (g_console_errors.load() != errors)
        state.SkipWithError("the storage object posted an error");
    else if (!p->whole())
        state.SkipWithError("the slots did not come back whole");
}

// ---- renumber --------------------------------------------------------------

void BM_renumber(benchmark::State& state) {
    EditPatch* p = patch_of(state.range(0));
    const long gap = state.range(1);
    if (!p) {
        state.SkipWithError("could not build the patch");
        return;
    }
    long errors = g_console_errors.load();
    for (auto _ : state) {
        state.PauseTiming();
        p->open_gap(gap);
        state.ResumeTiming();
        send(p->storage, "renumber");
    }
    if (g_console_errors.load() != errors)
        state.SkipWithError("the storage object posted an error");
    else if (!p->whole())
        state.SkipWithError("renumbering left gaps or entries behind");
}

// ---- the floor: the same maps rebuilt once -----------------------------------

// What any edit that moves every slot by one must at least do: a fresh
// used-slot map and slot-name map with every key moved, and for every client
// one pass over its entries giving each its new number (here into a copy of
// the numbers, so the patch stays as it is).
void BM_rebuild_floor(benchmark::State& state) {
    EditPatch* p = patch_of(state.range(0));
    if (!p) {
        state.SkipWithError("could not build the patch");
        return;
    }
    bool whole = true;
    const vrex::SlotMaps::Used used_now = p->x()->slot_maps.used_slots();
    const vrex::SlotMaps::Names names_now = p->x()->slot_maps.names();
    std::vector<int32_t> numbers;
    for (auto _ : state) {
        std::map<int64_t, uint8_t> used;
        for (auto [slot, flags] : used_now) used.emplace_hint(used.end(), slot + 1, flags);
        std::map<int64_t, Symbol*> names;
        for (auto [slot, name] : names_now) names.emplace_hint(names.end(), slot + 1, name);
        benchmark::DoNotOptimize(used);
        benchmark::DoNotOptimize(names);
        for (Item* r : p->clients) {
            numbers.clear();
            for (const Slot& e : r->slots) numbers.push_back(e.number + 1);
            benchmark::DoNotOptimize(numbers.data());
            whole = whole && static_cast<long>(numbers.size()) == p->slots;
        }
    }
    if (!whole) state.SkipWithError("an index was not rebuilt whole");
}

BENCHMARK(BM_insert)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_renumber)
    ->Args({1000, 1})
    ->Args({1000, 2})
    ->Args({1000, kWideGap})
    ->Args({500, 1})
    ->Args({100, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_rebuild_floor)->Arg(1000)->Arg(500)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    host::init();
    host::module_path_add(ZOLT_BENCH_MODULE_DIR);
    host::set_output_sink([](Object*, long, Symbol*, Atoms) {});
    host::set_console_sink([](Object*, host::ConsoleLevel level, const std::string&) {
        if (level == host::ConsoleLevel::Error) ++g_console_errors;
    });

    bench::CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    g_patches.clear();
    host::run_pending();

    double floor1000 = reporter.time_of("BM_rebuild_floor/1000");
    double floor500 = reporter.time_of("BM_rebuild_floor/500");
    double insert = reporter.time_of("BM_insert/1000");
    double gap1 = reporter.time_of("BM_renumber/1000/1");
    double gap2 = reporter.time_of("BM_renumber/1000/2");
    double wide = reporter.time_of("BM_renumber/1000/" + std::to_string(kWideGap));
    double half = reporter.time_of("BM_renumber/500/1");
    std::printf("\n%ld clients, CPU time; ratio to rebuilding the same maps once:\n", kClients);
    if (floor1000 > 0 && insert >= 0)
        std::printf("insert below 1000 slots: %.1f ms (floor %.1f ms): %.1fx\n", insert * 1e3,
                    floor1000 * 1e3, insert / floor1000);
    if (floor1000 > 0 && gap1 >= 0 && gap2 >= 0) {
        std::printf("renumber 1000 slots, gap 1: %.1f ms: %.1fx\n", gap1 * 1e3, gap1 / floor1000);
        std::printf("renumber 1000 slots, gap 2: %.1f ms: %.1fx\n", gap2 * 1e3, gap2 / floor1000);
        // Every entry moves once, whatever the gap: this stays near 1.
        std::printf("gap 2 against gap 1: %.2fx\n", gap2 / gap1);
    }
    if (floor1000 > 0 && gap1 > 0 && wide >= 0) {
        std::printf("renumber 1000 slots, gap %ld: %.1f ms: %.1fx\n", kWideGap, wide * 1e3,
                    wide / floor1000);
        // And so does this.
        std::printf("gap %ld against gap 1: %.2fx\n", kWideGap, wide / gap1);
    }
    if (floor500 > 0 && half >= 0 && gap1 > 0) {
        std::printf("renumber 500 slots, gap 1: %.1f ms (floor %.1f ms): %.1fx\n", half * 1e3,
                    floor500 * 1e3, half / floor500);
        // Each remove walks every entry once: this stays near 0.5.
        std::printf("500 slots against 1000: %.2fx\n", half / gap1);
    }
    return 0;
}
