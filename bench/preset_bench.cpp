// The storage object's preset paths over 1,000 and 10,000 `vrex` clients:
// "store N", plain recall "recall N", interpolated recall "recall A B
// position" (every client linear, the default) and "recallmulti A B". Each
// runs with two kinds of value: one long per client, or a list of four
// floats. Beside each, in the same run and on a patch of the same shape,
// its floor: what the path cannot avoid, done directly. The end prints each
// path's ratio to its floor against its target (recalls within 1.5x, store
// within 2x), its cost per client at both sizes and how that grows, and
// what setting up the patch costs: making its boxes, the storage object's
// start-up (in subpatchers and in one flat patcher) and freeing it all, and
// the heap a client takes. At 10,000 clients the paths are bound by memory
// and swing with other load on the machine: for figures to compare, run
// with --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "reporter.h"
#include "zolt/zolt.h"

using namespace zolt;

namespace {

constexpr long kSizes[] = {1000, 10000};
// Clients per subpatcher: an offer walks every box of each enclosing
// patcher, so one flat patcher of 10,000 clients starts up in quadratic time
// (BM_startup_flat shows how much).
constexpr long kPerSubpatcher = 100;
constexpr long kListLength = 4;
enum Kind : long { kLong = 0, kList = 1 };
constexpr Kind kKinds[] = {kLong, kList};
// Each kind has two slots of its own (A and B); stores write kStoreSlot.
constexpr int32_t kStoreSlot = 10;
int32_t slot_a(long kind) {
    return static_cast<int32_t>(1 + 2 * kind);
}
int32_t slot_b(long kind) {
    return static_cast<int32_t>(2 + 2 * kind);
}
// Interpolated recalls alternate between these positions, and mixes
// between these weights of A (B gets the rest), so every call changes every
// client's value.
constexpr double kPositions[] = {0.25, 0.75};

// Console errors during a run mean a path was refused, so its time is meaningless.
std::atomic<long> g_console_errors{0};

// What the storage object sends out: counted, so set-up can check that it
// found every client.
Object* g_counted = nullptr;
long g_lines = 0;

// Appended rather than prefixed: g++ 12 at -O3 warns falsely about "literal" + string.
std::string text(const char* head, long i) {
    std::string t = head;
    t += std::to_string(i);
    return t;
}

using Value = std::vector<Atom>;

// What client `i` holds in `slot`: a long, or four floats.
Value stored(long kind, int32_t slot, long i) {
    double base = static_cast<double>(slot) * 1e6 + static_cast<double>(i);
    if (kind == kLong) return {atom_long(static_cast<int64_t>(base))};
    Value v;
    for (long k = 0; k < kListLength; ++k) v.push_back(atom_float(base + 0.25 * k));
    return v;
}

// What a linear interpolation at `p` and a mix with weights `wa` and `wb`
// make of two values, in the order the storage object computes them.
Value interpolated(const Value& a, const Value& b, double p) {
    Value out;
    for (size_t k = 0; k < a.size(); ++k) {
        double av = atom_getfloat(&a[k]), bv = atom_getfloat(&b[k]);
        out.push_back(atom_float((bv - av) * p + av));
    }
    return out;
}
Value mixed(const Value& a, double wa, const Value& b, double wb) {
    Value out;
    for (size_t k = 0; k < a.size(); ++k) {
        double v = 0.0;
        v += atom_getfloat(&a[k]) * wa;
        v += atom_getfloat(&b[k]) * wb;
        out.push_back(atom_float(v));
    }
    return out;
}

bool same_value(const Value& got, const Value& want) {
    if (got.size() != want.size()) return false;
    for (size_t k = 0; k < got.size(); ++k) {
        if (got[k].a_type != want[k].a_type) return false;
        if (got[k].a_type == AtomType::Long && got[k].a_w.w_long != want[k].a_w.w_long)
            return false;
        if (got[k].a_type == AtomType::Float &&
            std::fabs(got[k].a_w.w_float - want[k].a_w.w_float) >
                1e-9 * std::fabs(want[k].a_w.w_float))
            return false;
    }
    return true;
}

// ---- the listeners -----------------------------------------------------------

// Counts the notifications `counted` it hears; attached to the storage
// object it proves that stores and recalls happened, and attached to every
// client's box of a floor's patch it stands for the storage object there.
struct Counter : Object {
    Symbol* counted = nullptr;
    int64_t heard = 0;
};

__attribute__((noinline)) Err counter_notify(Counter* x, Symbol*, Symbol* msg, Object*, void*) {
    if (msg == x->counted) ++x->heard;
    return ERR_NONE;
}

Class* counter_class() {
    static Class* c = [] {
        Class* k = class_new<Counter>("presetbench_counter", static_cast<Object* (*)()>(nullptr),
                                      static_cast<void (*)(Counter*)>(nullptr));
        class_addmethod(k, "notify", counter_notify, ArgKind::Cant);
        class_register(ns_nobox(), k);
        return k;
    }();
    return c;
}

Counter* counter_new(Symbol* counted) {
    auto* c = static_cast<Counter*>(object_alloc(counter_class()));
    if (c) c->counted = counted;
    return c;
}

// ---- the patches ---------------------------------------------------------------

// A top patcher holding `n` vrex clients (v0, v1, ...) in subpatchers p0,
// p1, ... of `per_subpatcher` each (0: all in the top patcher), made as a
// patch file's load makes them; with `with_storage`, first a "vrexstorage"
// in the top patcher.
struct ClientPatch {
    Patcher* top = nullptr;
    Object* storage = nullptr;
    std::vector<Box*> boxes;
    std::vector<Object*> clients;

    ClientPatch(long n, long per_subpatcher, bool with_storage) {
        top = host::patcher_new(gensym("bench"));
        EventContext* loading = eventcontext_begin(EVENTCONTEXT_LOADING);
        if (with_storage) {
            Atom args[] = {atom_sym(gensym("s")), atom_sym(gensym("@autorestore")), atom_long(0)};
            Box* b = host::patcher_newbox(top, gensym("vrexstorage"), args, gensym("s"));
            storage = b ? jbox_get_object(b) : nullptr;
        }
        long per = per_subpatcher > 0 ? per_subpatcher : n;
        for (long k = 0; k * per < n; ++k) {
            Patcher* holder = top;
            if (per_subpatcher > 0) {
                Box* b = host::patcher_newbox(top, gensym("patcher"), {}, gensym(text("p", k)));
                long first = 0;
                holder = b ? object_subpatcher(jbox_get_object(b), &first) : nullptr;
                if (!holder) break;
            }
            for (long i = 0; i < per && k * per + i < n; ++i) {
                Symbol* name = gensym(text("v", i));
                Atom arg = atom_sym(name);
                Box* b = host::patcher_newbox(holder, gensym("vrex"), Atoms(&arg, 1), name);
                if (!b) break;
                boxes.push_back(b);
                clients.push_back(jbox_get_object(b));
            }
        }
        if (loading) eventcontext_end_checked(loading);
        if (static_cast<long>(clients.size()) != n || (with_storage && !storage)) clients.clear();
    }
    ~ClientPatch() { host::patcher_free(top); }

    bool whole() const { return !clients.empty(); }

    // The storage object's start-up: what a host does once a patch has loaded.
    void start() {
        host::patcher_loadbang(top);
        host::run_pending();
    }

    // How many clients the storage object lists.
    long listed_clients() {
        g_counted = storage;
        long lines = g_lines;
        typedmess(storage, gensym("getclientlist"), {});
        g_counted = nullptr;
        return g_lines - lines - 1;  // less the closing "done"
    }

    // Sets client i to `value(i)` as a user would, outside any storage context.
    template <typename F>
    void set_all(F value) {
        for (size_t i = 0; i < clients.size(); ++i)
            object_setvalueof(clients[i], value(static_cast<long>(i)));
    }

    // Whether client i holds `value(i)`, for every client.
    template <typename F>
    bool all_hold(F value) {
        Value got;
        for (size_t i = 0; i < clients.size(); ++i) {
            if (object_getvalueof(clients[i], got) != ERR_NONE ||
                !same_value(got, value(static_cast<long>(i))))
                return false;
        }
        return true;
    }
};

// The storage object's patch of `n` clients, started, with slots A and B of
// both kinds stored from the values `stored` gives; null when the storage
// object did not find every client.
std::unique_ptr<ClientPatch> prepared_patch(long n) {
    auto p = std::make_unique<ClientPatch>(n, kPerSubpatcher, true);
    if (!p->whole()) return nullptr;
    p->start();
    if (p->listed_clients() != n) return nullptr;
    Symbol* s_store = gensym("store");
    for (Kind kind : kKinds) {
        for (int32_t slot : {slot_a(kind), slot_b(kind)}) {
            p->set_all([&](long i) { return stored(kind, slot, i); });
            Atom a = atom_long(slot);
            typedmess(p->storage, s_store, Atoms(&a, 1));
        }
    }
    host::run_pending();
    return p;
}

// Built once per size: the benchmark library calls each benchmark several
// times while it settles on an iteration count.
std::map<long, std::unique_ptr<ClientPatch>> g_storage_patches;

ClientPatch* storage_patch(long n) {
    auto it = g_storage_patches.find(n);
    if (it == g_storage_patches.end()) it = g_storage_patches.emplace(n, prepared_patch(n)).first;
    return it->second.get();
}

// A floor's patch: the same clients without a storage object, and in its
// place one bare counter attached to every client's box. The storage object
// is attached to every client's box and hears each value it sets (a change
// report per client per recall); without an equal listener the floor would
// skip the host's delivery of those notifications, which is the host's cost
// and not the storage object's. With it, the ratio shows only what the
// storage object adds.
struct FloorPatch {
    ClientPatch patch;
    Counter* listener = nullptr;
    // Client i's atoms in each slot, as a slot entry holds them.
    std::map<int32_t, std::vector<Value>> slots;

    explicit FloorPatch(long n) : patch(n, kPerSubpatcher, false) {
        listener = counter_new(common_symbols_gettable()->s_modified);
        if (!patch.whole() || !listener) {
            patch.clients.clear();
            return;
        }
        for (Box* b : patch.boxes) object_attach_byptr(listener, b);
        for (Kind kind : kKinds) {
            for (int32_t slot : {slot_a(kind), slot_b(kind)}) {
                auto& values = slots[slot];
                for (long i = 0; i < n; ++i) values.push_back(stored(kind, slot, i));
            }
        }
    }
    ~FloorPatch() {
        if (listener) object_free(listener);
    }
};

std::map<long, std::unique_ptr<FloorPatch>> g_floor_patches;

FloorPatch* floor_patch(long n) {
    auto& p = g_floor_patches[n];
    if (!p) p = std::make_unique<FloorPatch>(n);
    return p->patch.whole() ? p.get() : nullptr;
}

// Marks a run failed when the host refused a call or the work did not happen.
void check(benchmark::State& state, long errors_before, bool done, const char* what) {
    if (g_console_errors.load() != errors_before)
        state.SkipWithError("the host posted an error");
    else if (!done)
        state.SkipWithError(what);
}

// Every benchmark below times its path per call over all n clients.
void per_call(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// ---- plain recall ----------------------------------------------------------------

void BM_recall(benchmark::State& state) {
    const long n = state.range(0);
    const long kind = state.range(1);
    ClientPatch* p = storage_patch(n);
    Counter* heard = counter_new(common_symbols_gettable()->s_modified);
    if (!p || !heard || object_attach_byptr(heard, p->storage) != ERR_NONE) {
        state.SkipWithError("could not build the patch");
        if (heard) object_free(heard);
        return;
    }
    Symbol* s_recall = gensym("recall");
    const int32_t slots[] = {slot_a(kind), slot_b(kind)};
    long errors = g_console_errors.load();
    int64_t calls = 0;
    for (auto _ : state) {
        Atom a = atom_long(slots[calls++ & 1]);
        typedmess(p->storage, s_recall, Atoms(&a, 1));
        host::run_pending();
    }
    int32_t last = slots[(calls - 1) & 1];
    check(state, errors,
          heard->heard == calls && p->all_hold([&](long i) { return stored(kind, last, i); }),
          "a recall did not set every client");
    object_free(heard);
    per_call(state);
}

void BM_recall_floor(benchmark::State& state) {
    const long n = state.range(0);
    const long kind = state.range(1);
    FloorPatch* f = floor_patch(n);
    if (!f) {
        state.SkipWithError("could not build the patch");
        return;
    }
    const std::vector<Value>* slots[] = {&f->slots[slot_a(kind)], &f->slots[slot_b(kind)]};
    std::vector<Object*>& clients = f->patch.clients;
    long errors = g_console_errors.load();
    int64_t heard = f->listener->heard;
    int64_t calls = 0;
    for (auto _ : state) {
        const std::vector<Value>& values = *slots[calls++ & 1];
        for (size_t i = 0; i < clients.size(); ++i) {
            EventContext* c = eventcontext_begin(EVENTCONTEXT_STORAGE);
            object_setvalueof(clients[i], values[i]);
            if (c) eventcontext_end_checked(c);
        }
        host::run_pending();
    }
    const std::vector<Value>& last = *slots[(calls - 1) & 1];
    check(state, errors, f->listener->heard - heard == calls * n && f->patch.all_hold([&](long i) {
        return last[static_cast<size_t>(i)];
    }),
          "the floor did not set every client");
    per_call(state);
}

// ---- interpolated recall -----------------------------------------------------

void BM_interp(benchmark::State& state) {
    const long n = state.range(0);
    const long kind = state.range(1);
    ClientPatch* p = storage_patch(n);
    Counter* heard = counter_new(common_symbols_gettable()->s_modified);
    if (!p || !heard || object_attach_byptr(heard, p->storage) != ERR_NONE) {
        state.SkipWithError("could not build the patch");
        if (heard) object_free(heard);
        return;
    }
    Symbol* s_recall = gensym("recall");
    const int32_t a = slot_a(kind), b = slot_b(kind);
    long errors = g_console_errors.load();
    int64_t calls = 0;
    for (auto _ : state) {
        Atom args[] = {atom_long(a), atom_long(b), atom_float(kPositions[calls++ & 1])};
        typedmess(p->storage, s_recall, args);
        host::run_pending();
    }
    double last = kPositions[(calls - 1) & 1];
    check(state, errors, heard->heard == calls && p->all_hold([&](long i) {
        return interpolated(stored(kind, a, i), stored(kind, b, i), last);
    }),
          "an interpolated recall did not set every client");
    object_free(heard);
    per_call(state);
}

// The floors of the two mixing paths: each client's numbers of slots A and B
// mixed by `mix(a, b, w)` (w alternating between the two positions) and set
// directly; `holds(a, b, w)` tells a client holds the mix of the last call.
template <class Mix, class Holds>
void mix_floor(benchmark::State& state, Mix mix, Holds holds) {
    const long n = state.range(0);
    const long kind = state.range(1);
    FloorPatch* f = floor_patch(n);
    if (!f) {
        state.SkipWithError("could not build the patch");
        return;
    }
    const std::vector<Value>& as = f->slots[slot_a(kind)];
    const std::vector<Value>& bs = f->slots[slot_b(kind)];
    std::vector<Object*>& clients = f->patch.clients;
    long errors = g_console_errors.load();
    int64_t heard = f->listener->heard;
    int64_t calls = 0;
    for (auto _ : state) {
        double w = kPositions[calls++ & 1];
        for (size_t i = 0; i < clients.size(); ++i) {
            const Value& va = as[i];
            const Value& vb = bs[i];
            Atom out[kListLength];
            size_t m = va.size();
            for (size_t k = 0; k < m; ++k)
                out[k] = atom_float(mix(atom_getfloat(&va[k]), atom_getfloat(&vb[k]), w));
            EventContext* c = eventcontext_begin(EVENTCONTEXT_STORAGE);
            object_setvalueof(clients[i], Atoms(out, m));
            if (c) eventcontext_end_checked(c);
        }
        host::run_pending();
    }
    double last = kPositions[(calls - 1) & 1];
    check(state, errors, f->listener->heard - heard == calls * n && f->patch.all_hold([&](long i) {
        auto k = static_cast<size_t>(i);
        return holds(as[k], bs[k], last);
    }),
          "the floor did not set every client");
    per_call(state);
}

// The floor's own arithmetic: each number of A and B mixed as a float.
void BM_interp_floor(benchmark::State& state) {
    mix_floor(
        state, [](double av, double bv, double p) { return (bv - av) * p + av; },
        [](const Value& a, const Value& b, double p) { return interpolated(a, b, p); });
}

// ---- recallmulti -----------------------------------------------------------------

void BM_recallmulti(benchmark::State& state) {
    const long n = state.range(0);
    const long kind = state.range(1);
    ClientPatch* p = storage_patch(n);
    if (!p) {
        state.SkipWithError("could not build the patch");
        return;
    }
    Symbol* s_recallmulti = gensym("recallmulti");
    const int32_t a = slot_a(kind), b = slot_b(kind);
    long errors = g_console_errors.load();
    int64_t calls = 0;
    for (auto _ : state) {
        // "A.w B.v": the fractions are the weights, 0.25 and 0.75 (or the other way).
        double wa = kPositions[calls++ & 1];
        Atom args[] = {atom_float(a + wa), atom_float(b + (1.0 - wa))};
        typedmess(p->storage, s_recallmulti, args);
        host::run_pending();
    }
    double wa = kPositions[(calls - 1) & 1];
    check(state, errors, p->all_hold([&](long i) {
        return mixed(stored(kind, a, i), wa, stored(kind, b, i), 1.0 - wa);
    }),
          "a recallmulti did not set every client");
    per_call(state);
}

void BM_recallmulti_floor(benchmark::State& state) {
    mix_floor(
        state,
        [](double av, double bv, double wa) {
            double v = 0.0;
            v += av * wa;
            v += bv * (1.0 - wa);
            return v;
        },
        [](const Value& a, const Value& b, double wa) { return mixed(a, wa, b, 1.0 - wa); });
}

// ---- store -----------------------------------------------------------------------

void BM_store(benchmark::State& state) {
    const long n = state.range(0);
    const long kind = state.range(1);
    ClientPatch* p = storage_patch(n);
    Counter* heard = counter_new(gensym("slot_modified"));
    if (!p || !heard || object_attach_byptr(heard, p->storage) != ERR_NONE) {
        state.SkipWithError("could not build the patch");
        if (heard) object_free(heard);
        return;
    }
    Symbol* s_store = gensym("store");
    Symbol* s_recall = gensym("recall");
    p->set_all([&](long i) { return stored(kind, kStoreSlot, i); });
    long errors = g_console_errors.load();
    int64_t calls = 0;
    for (auto _ : state) {
        Atom a = atom_long(kStoreSlot);
        typedmess(p->storage, s_store, Atoms(&a, 1));
        host::run_pending();
        ++calls;
    }
    // Other values set directly, then a recall of the stored slot, show what
    // the store kept: a client it left out keeps the other value.
    p->set_all([&](long i) { return stored(kind, slot_a(kind), i); });
    Atom a = atom_long(kStoreSlot);
    typedmess(p->storage, s_recall, Atoms(&a, 1));
    check(state, errors,
          heard->heard == calls && p->all_hold([&](long i) { return stored(kind, kStoreSlot, i); }),
          "a store did not keep every client's value");
    object_free(heard);
    per_call(state);
}

// Copying the clients' last values into one fresh heap block per client, as
// a store replaces each client's entry with a new one.
void BM_store_floor(benchmark::State& state) {
    const long n = state.range(0);
    const long kind = state.range(1);
    FloorPatch* f = floor_patch(n);
    if (!f) {
        state.SkipWithError("could not build the patch");
        return;
    }
    f->patch.set_all([&](long i) { return stored(kind, kStoreSlot, i); });
    std::vector<Value> last(static_cast<size_t>(n));
    for (long i = 0; i < n; ++i)
        object_getvalueof(f->patch.clients[static_cast<size_t>(i)], last[static_cast<size_t>(i)]);
    struct Entry {
        Atom* atoms = nullptr;
        size_t count = 0;
    };
    std::vector<Entry> entries(static_cast<size_t>(n));
    long errors = g_console_errors.load();
    bool allocated = true;
    for (auto _ : state) {
        for (size_t i = 0; i < entries.size(); ++i) {
            const Value& v = last[i];
            sysmem_freeptr(entries[i].atoms);
            auto* copy =
                static_cast<Atom*>(sysmem_newptr(static_cast<long>(v.size() * sizeof(Atom))));
            allocated = allocated && copy;
            if (copy) std::memcpy(copy, v.data(), v.size() * sizeof(Atom));
            entries[i] = {copy, copy ? v.size() : 0};
        }
        benchmark::ClobberMemory();
    }
    bool kept = allocated;
    for (size_t i = 0; i < entries.size(); ++i) {
        kept = kept && same_value(Value(entries[i].atoms, entries[i].atoms + entries[i].count),
                                  stored(kind, kStoreSlot, static_cast<long>(i)));
        sysmem_freeptr(entries[i].atoms);
    }
    check(state, errors, kept, "the floor did not copy every value");
    per_call(state);
}

// Copying the clients' last values into one contiguous array, every atom
// after the one before: what storing the same atoms costs at least.
void BM_store_floor_flat(benchmark::State& state) {
    const long n = state.range(0);
    const long kind = state.range(1);
    FloorPatch* f = floor_patch(n);
    if (!f) {
        state.SkipWithError("could not build the patch");
        return;
    }
    f->patch.set_all([&](long i) { return stored(kind, kStoreSlot, i); });
    std::vector<Value> last(static_cast<size_t>(n));
    size_t total = 0;
    for (long i = 0; i < n; ++i) {
        object_getvalueof(f->patch.clients[static_cast<size_t>(i)], last[static_cast<size_t>(i)]);
        total += last[static_cast<size_t>(i)].size();
    }
    std::vector<Atom> flat(total);
    std::vector<size_t> ends(last.size());
    long errors = g_console_errors.load();
    for (auto _ : state) {
        size_t at = 0;
        for (size_t i = 0; i < last.size(); ++i) {
            std::memcpy(flat.data() + at, last[i].data(), last[i].size() * sizeof(Atom));
            at += last[i].size();
            ends[i] = at;
        }
        benchmark::ClobberMemory();
    }
    bool kept = true;
    for (size_t i = 0, start = 0; i < last.size(); start = ends[i], ++i)
        kept = kept && same_value(Value(flat.begin() + static_cast<long>(start),
                                        flat.begin() + static_cast<long>(ends[i])),
                                  stored(kind, kStoreSlot, static_cast<long>(i)));
    check(state, errors, kept, "the floor did not copy every value");
    per_call(state);
}

// ---- set-up ------------------------------------------------------------------------

// Making the boxes of a patch of n clients with a storage object, as a load does.
void BM_build(benchmark::State& state) {
    const long n = state.range(0);
    bool whole = true;
    for (auto _ : state) {
        auto p = std::make_unique<ClientPatch>(n, kPerSubpatcher, true);
        state.PauseTiming();
        whole = whole && p->whole();
        p.reset();
        host::run_pending();
        state.ResumeTiming();
    }
    if (!whole) state.SkipWithError("could not build the patch");
}

// The storage object's start-up over the clients in subpatchers
// (per_subpatcher) or all in the top patcher (0).
void startup(benchmark::State& state, long per_subpatcher) {
    const long n = state.range(0);
    bool whole = true;
    long errors = g_console_errors.load();
    for (auto _ : state) {
        state.PauseTiming();
        auto p = std::make_unique<ClientPatch>(n, per_subpatcher, true);
        whole = whole && p->whole();
        state.ResumeTiming();
        p->start();
        state.PauseTiming();
        whole = whole && p->listed_clients() == n;
        p.reset();
        host::run_pending();
        state.ResumeTiming();
    }
    check(state, errors, whole, "the storage object did not find every client");
}

void BM_startup(benchmark::State& state) {
    startup(state, kPerSubpatcher);
}
void BM_startup_flat(benchmark::State& state) {
    startup(state, 0);
}

// Freeing a started patch, as quitting does: each client's box tells the
// storage object that it goes.
void BM_teardown(benchmark::State& state) {
    const long n = state.range(0);
    bool whole = true;
    long errors = g_console_errors.load();
    for (auto _ : state) {
        state.PauseTiming();
        auto p = std::make_unique<ClientPatch>(n, kPerSubpatcher, true);
        whole = whole && p->whole();
        p->start();
        state.ResumeTiming();
        p.reset();
        host::run_pending();
    }
    check(state, errors, whole, "could not build the patch");
}

// Large blocks (hash tables' bucket arrays) are mapped apart from the heap: count them too.
size_t heap_in_use() {
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// The heap the slot store takes per stored atom: n started clients, each
// storing four floats in kMemorySlots slots. The counter "bytes_per_atom"
// is the figure (its floor: an atom is sizeof(Atom) bytes); the time is
// what making the slots took.
constexpr int32_t kMemorySlots = 100;

void BM_memory(benchmark::State& state) {
    const long n = state.range(0);
    double per_atom = -1;
    long errors = g_console_errors.load();
    bool whole = true;
    for (auto _ : state) {
        state.PauseTiming();
        auto p = std::make_unique<ClientPatch>(n, kPerSubpatcher, true);
        whole = whole && p->whole();
        if (!whole) break;
        p->start();
        whole = p->listed_clients() == n;
        host::run_pending();
        size_t before = heap_in_use();
        state.ResumeTiming();
        Symbol* s_store = gensym("store");
        for (int32_t slot = 1; slot <= kMemorySlots; ++slot) {
            p->set_all([&](long i) { return stored(kList, slot, i); });
            Atom a = atom_long(slot);
            typedmess(p->storage, s_store, Atoms(&a, 1));
        }
        host::run_pending();
        state.PauseTiming();
        size_t after = heap_in_use();
        per_atom = static_cast<double>(after - before) /
                   static_cast<double>(n * kMemorySlots * kListLength);
        p.reset();
        host::run_pending();
        state.ResumeTiming();
    }
    check(state, errors, whole && per_atom > 0, "the storage object did not find every client");
    state.counters["bytes_per_atom"] = per_atom;
    state.counters["atom_bytes"] = static_cast<double>(sizeof(Atom));
}

void paths(benchmark::internal::Benchmark* b) {
    for (long n : kSizes)
        for (Kind kind : kKinds) b->Args({n, kind});
    b->Unit(benchmark::kMicrosecond);
}

void sizes(benchmark::internal::Benchmark* b) {
    for (long n : kSizes) b->Arg(n);
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_recall)->Apply(paths);
BENCHMARK(BM_recall_floor)->Apply(paths);
BENCHMARK(BM_interp)->Apply(paths);
BENCHMARK(BM_interp_floor)->Apply(paths);
BENCHMARK(BM_recallmulti)->Apply(paths);
BENCHMARK(BM_recallmulti_floor)->Apply(paths);
BENCHMARK(BM_store)->Apply(paths);
BENCHMARK(BM_store_floor)->Apply(paths);
BENCHMARK(BM_store_floor_flat)->Apply(paths);
BENCHMARK(BM_build)->Apply(sizes);
BENCHMARK(BM_startup)->Apply(sizes);
BENCHMARK(BM_startup_flat)->Apply(sizes)->Iterations(1);
BENCHMARK(BM_teardown)->Apply(sizes);
BENCHMARK(BM_memory)->Apply(sizes)->Iterations(1);

// Heap bytes per client that a patch of `n` clients holds: without a storage
// object, and prepared as the benchmarks use it (started, four slots stored).
// Measured on a second patch, so the names interned by the first (which live
// on) are not counted.
std::pair<double, double> bytes_per_client(long n) {
    {
        ClientPatch first(n, kPerSubpatcher, false);
        auto first_prepared = prepared_patch(n);
    }
    host::run_pending();
    size_t before = heap_in_use();
    auto bare = std::make_unique<ClientPatch>(n, kPerSubpatcher, false);
    size_t middle = heap_in_use();
    auto prepared = prepared_patch(n);
    size_t after = heap_in_use();
    if (!bare->whole() || !prepared) return {-1, -1};
    auto per = [n](size_t bytes) { return static_cast<double>(bytes) / static_cast<double>(n); };
    return {per(middle - before), per(after - middle)};
}

// Heap bytes per stored atom of a preset bank: `slots` slots stored over `n`
// clients holding four floats each, beyond what the patch held before.
constexpr long kBankSlots = 100;
double bytes_per_stored_atom(long n) {
    auto p = prepared_patch(n);
    if (!p) return -1;
    p->set_all([](long i) { return stored(kList, 0, i); });
    host::run_pending();
    Symbol* s_store = gensym("store");
    size_t before = heap_in_use();
    for (long k = 0; k < kBankSlots; ++k) {
        Atom a = atom_long(100 + k);
        typedmess(p->storage, s_store, Atoms(&a, 1));
    }
    host::run_pending();
    size_t after = heap_in_use();
    return static_cast<double>(after - before) / static_cast<double>(n * kBankSlots * kListLength);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    host::init();
    host::module_path_add(ZOLT_BENCH_MODULE_DIR);
    host::set_output_sink([](Object* x, long, Symbol*, Atoms) {
        if (x && x == g_counted) ++g_lines;
    });
    host::set_console_sink([](Object*, host::ConsoleLevel level, const std::string&) {
        if (level == host::ConsoleLevel::Error) ++g_console_errors;
    });

    bench::CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    g_storage_patches.clear();
    g_floor_patches.clear();
    host::run_pending();

    struct Path {
        const char* label;
        const char* path;
        const char* floor;
        double target;  // the largest ratio to the floor that meets it; 0: none set
    };
    const Path all[] = {
        {"recall", "BM_recall", "BM_recall_floor", 1.5},
        {"interpolated recall", "BM_interp", "BM_interp_floor", 1.5},
        {"recallmulti", "BM_recallmulti", "BM_recallmulti_floor", 0},
        {"store", "BM_store", "BM_store_floor", 2.0},
        {"store against one contiguous array", "BM_store", "BM_store_floor_flat", 2.0},
    };
    const char* kind_names[] = {"one long", "four floats"};
    std::printf("\nper client, CPU time; ratio to the floor, and growth from %ld to %ld clients:\n",
                kSizes[0], kSizes[1]);
    for (const Path& p : all) {
        for (Kind kind : kKinds) {
            std::vector<double> per_client, per_floor;
            for (long n : kSizes) {
                std::string arg = text("/", n) + text("/", kind);
                double path = reporter.time_of(p.path + arg);
                double floor = reporter.time_of(p.floor + arg);
                if (path < 0 || floor <= 0) continue;
                double ratio = path / floor;
                per_client.push_back(path / static_cast<double>(n));
                per_floor.push_back(floor / static_cast<double>(n));
                std::printf("%s, %s, %ld clients: %.1f ns (floor %.1f ns): %.2fx", p.label,
                            kind_names[kind], n, per_client.back() * 1e9, per_floor.back() * 1e9,
                            ratio);
                if (p.target > 0)
                    std::printf(" (target %.1fx: %s)", p.target,
                                ratio <= p.target ? "met" : "NOT met");
                std::printf("\n");
            }
            // Linear growth keeps these near 1.
            if (per_client.size() == std::size(kSizes))
                std::printf(
                    "%s, %s: each client costs %.2fx at %ld clients what it costs at %ld "
                    "(floor %.2fx)\n",
                    p.label, kind_names[kind], per_client.back() / per_client.front(), kSizes[1],
                    kSizes[0], per_floor.back() / per_floor.front());
        }
    }

    std::printf("\nset-up, CPU time (clients in subpatchers of %ld, or flat in the top patcher):\n",
                kPerSubpatcher);
    for (long n : kSizes) {
        double build = reporter.time_of(text("BM_build/", n));
        double start = reporter.time_of(text("BM_startup/", n));
        double flat = reporter.time_of(text("BM_startup_flat/", n));
        if (build >= 0 && start >= 0)
            std::printf(
                "%ld clients: making the boxes %.1f ms, start-up %.1f ms (%.0f ns per client)\n", n,
                build * 1e3, start * 1e3, start / static_cast<double>(n) * 1e9);
        if (flat >= 0)
            std::printf("%ld clients, flat: start-up %.1f ms (%.0f ns per client)\n", n, flat * 1e3,
                        flat / static_cast<double>(n) * 1e9);
        double teardown = reporter.time_of(text("BM_teardown/", n));
        if (teardown >= 0)
            std::printf("%ld clients: freeing the patch %.1f ms (%.0f ns per client)\n", n,
                        teardown * 1e3, teardown / static_cast<double>(n) * 1e9);
    }

    std::printf("\nheap bytes per stored atom, four floats in %d slots (an atom is %zu bytes):\n",
                kMemorySlots, sizeof(Atom));
    for (long n : kSizes) {
        double per_atom = reporter.counter_of(text("BM_memory/", n), "bytes_per_atom");
        if (per_atom > 0) std::printf("%ld clients: %.1f B per atom\n", n, per_atom);
    }

    std::printf("\nheap bytes per client (what a recall walks through):\n");
    for (long n : kSizes) {
        auto [bare, prepared] = bytes_per_client(n);
        // Zero: the allocator does not report its use (a sanitizer's does not).
        if (bare <= 0) continue;
        std::printf(
            "%ld clients: %.0f B for the client alone, %.0f B with the storage object "
            "and four slots\n",
            n, bare, bare + prepared);
    }
    double per_atom = bytes_per_stored_atom(kSizes[1]);
    if (per_atom > 0)
        std::printf("%ld clients x %ld slots of %ld floats: %.1f B per stored atom (an atom is %zu B)\n",
                    kSizes[1], kBankSlots, kListLength, per_atom, sizeof(Atom));
    return 0;
}
