// The host's message paths that every storage client goes through, each
// beside a floor doing the same work by direct calls: setting a value
// object's value, typed and private messages, and notification. Ends with
// each path's ratio to its floor.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "reporter.h"
#include "zolt/zolt.h"

using namespace zolt;

namespace {

// Console errors during a run mean a path was refused, so its time is meaningless.
std::atomic<long> g_console_errors{0};

// A storage object attached to a client's box: it only counts what it hears.
struct Listener : Object {
    // Counts every notification without looking at its message, so one extra or one lost delivery
    // is enough to fail the equality checks after a run.
    int64_t heard = 0;
};

// The target of the typed and private messages.
struct Receiver : Object {
    // Holds just the latest argument, so comparing it with the loop counter shows that the final
    // call arrived with its value intact.
    int64_t last = 0;
    Symbol* last_sym = nullptr;
};

// Handlers are kept out of line so the floors pay a real call, as the host does.
__attribute__((noinline)) Err listener_notify(Listener* x, Symbol*, Symbol*, Object*, void*) {
    ++x->heard;
    return ERR_NONE;
}
__attribute__((noinline)) void receiver_int(Receiver* x, int64_t v) {
    x->last = v;
}
__attribute__((noinline)) Err receiver_pair(Receiver* x, int64_t v, Symbol* s) {
    x->last = v;
    x->last_sym = s;
    return ERR_NONE;
}

// The class is built and registered once, on the first call, through a function-local static. That
// first call happens inside a benchmark, after main has run host::init.
Class* listener_class() {
    static Class* c = [] {
        Class* k = class_new<Listener>(
            "benchlistener",
            +[](Symbol*, Atoms) {
                return object_alloc(class_findbyname(ns_nobox(), gensym("benchlistener")));
            },
            static_cast<void (*)(Listener*)>(nullptr));
        class_addmethod(k, "notify", listener_notify, ArgKind::Cant);
        class_register(ns_nobox(), k);
        return k;
    }();
    return c;
}

// The two handlers are reached differently: "int" is declared as taking a long and gets its value
// from an atom through typedmess, while "pair" gets plain C++ arguments through object_method_imp,
// whose call site passes exactly an int64_t and a Symbol*.
Class* receiver_class() {
    static Class* c = [] {
        Class* k = class_new<Receiver>(
            "benchreceiver",
            +[](Symbol*, Atoms) {
                return object_alloc(class_findbyname(ns_nobox(), gensym("benchreceiver")));
            },
            static_cast<void (*)(Receiver*)>(nullptr));
        class_addmethod(k, "int", receiver_int, ArgKind::Long);
        class_addmethod(k, "pair", receiver_pair, ArgKind::Cant);
        class_register(ns_nobox(), k);
        return k;
    }();
    return c;
}

// Can return null; callers test for it before attaching or counting.
Listener* listener_new() {
    return static_cast<Listener*>(object_alloc(listener_class()));
}
Receiver* receiver_new() {
    return static_cast<Receiver*>(object_alloc(receiver_class()));
}

// Marks a run failed when the host refused a call or the handler missed calls.
void check(benchmark::State& state, long errors_before, bool delivered) {
    // The counter is shared by all benchmarks and never reset, so callers take its value before
    // their loop and pass it here. The host error is tested first because a refused call may also
    // leave the handler short, and the error is the more telling reason.
    if (g_console_errors.load() != errors_before)
        state.SkipWithError("the host posted an error");
    else if (!delivered)
        state.SkipWithError("the handler did not hear every call");
}

// ---- 1. setting a value object's value --------------------------------------

void BM_setvalueof(benchmark::State& state) {
    Patcher* p = host::patcher_new(gensym("bench"));
    Box* box = host::patcher_newbox(p, gensym("number"), {}, gensym("n"));
    Object* number = box ? jbox_get_object(box) : nullptr;
    Listener* l = listener_new();
    // The listener attaches to the box, while the loop sets the value on the number inside it, so
    // the timed path includes the box passing the change on. A failure here still falls through to
    // the cleanup below.
    if (!number || !l || object_attach_byptr(l, box) != ERR_NONE) {
        state.SkipWithError("could not build the patch");
    } else {
        long errors = g_console_errors.load();
        int64_t v = 0;
        for (auto _ : state) {
            // Counting up means no set repeats the value before it, and v doubles as the number of
            // calls: after 1,000 iterations heard must be exactly 1,000.
            Atom a = atom_long(++v);
            benchmark::DoNotOptimize(object_setvalueof(number, Atoms(&a, 1)));
        }
        check(state, errors, l->heard == v);
    }
    if (l) object_free(l);
    host::patcher_free(p);
}

// Models a set value as one store and one call through a pointer, with no lookup of listener or
// method.
struct DirectNumber {
    int64_t value = 0;
    Err (*listener)(Listener*, Symbol*, Symbol*, Object*, void*) = nullptr;
    Listener* l = nullptr;
};

__attribute__((noinline)) void direct_set(DirectNumber* n, int64_t v, Symbol* msg) {
    n->value = v;
    n->listener(n->l, nullptr, msg, nullptr, nullptr);
}

void BM_setvalueof_direct(benchmark::State& state) {
    // Built on the stack rather than by object_alloc, so it is only passed to direct calls and
    // never to a host function.
    Listener l;
    DirectNumber n{0, listener_notify, &l};
    Symbol* modified = common_symbols_gettable()->s_modified;
    int64_t v = 0;
    for (auto _ : state) {
        direct_set(&n, ++v, modified);
        // A compiler barrier: the iteration's memory writes have to be completed instead of being
        // merged with later ones.
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(n.value);
    if (l.heard != v) state.SkipWithError("the listener missed calls");
}

// ---- 2. typed message "int" --------------------------------------------------

void BM_typedmess(benchmark::State& state) {
    Receiver* x = receiver_new();
    // Interned before the loop, so the time covers the message and not the symbol lookup.
    Symbol* s_int = gensym("int");
    long errors = g_console_errors.load();
    int64_t v = 0;
    for (auto _ : state) {
        Atom a = atom_long(++v);
        benchmark::DoNotOptimize(typedmess(x, s_int, Atoms(&a, 1)));
    }
    check(state, errors, x->last == v);
    object_free(x);
}

void BM_typedmess_direct(benchmark::State& state) {
    Receiver x;
    int64_t v = 0;
    for (auto _ : state) {
        receiver_int(&x, ++v);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(x.last);
}

// ---- 3. private call of two arguments ---------------------------------------

void BM_method_imp(benchmark::State& state) {
    Receiver* x = receiver_new();
    Symbol* s_pair = gensym("pair");
    Symbol* arg = gensym("slot");
    long errors = g_console_errors.load();
    int64_t v = 0;
    for (auto _ : state) benchmark::DoNotOptimize(object_method_imp(x, s_pair, ++v, arg));
    // Both arguments are compared, so a call that delivered the number but mixed up the symbol
    // fails too.
    check(state, errors, x->last == v && x->last_sym == arg);
    object_free(x);
}

void BM_method_imp_direct(benchmark::State& state) {
    Receiver x;
    Symbol* arg = gensym("slot");
    int64_t v = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(receiver_pair(&x, ++v, arg));
        benchmark::ClobberMemory();
    }
}

// ---- 4. notification to N listeners -----------------------------------------

void BM_notify(benchmark::State& state) {
    const auto n = static_cast<size_t>(state.range(0));
    Receiver* server = receiver_new();
    std::vector<Listener*> listeners;
    for (size_t i = 0; i < n; ++i) {
        Listener* l = listener_new();
        // Stopping early leaves fewer than n listeners, which makes the size test after the loop
        // fail the run, while those already made are still freed.
        if (!l) break;
        listeners.push_back(l);
        object_attach_byptr(l, server);
    }
    Symbol* modified = common_symbols_gettable()->s_modified;
    long errors = g_console_errors.load();
    int64_t calls = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(object_notify(server, modified, nullptr));
        ++calls;
    }
    bool all = listeners.size() == n;
    // Each listener must have heard every call: with 16 listeners and 1,000 iterations, each one's
    // count is 1,000, not 16,000 shared between them.
    for (Listener* l : listeners) all = all && l->heard == calls;
    check(state, errors, all);
    for (Listener* l : listeners) object_free(l);
    object_free(server);
}

void BM_notify_direct(benchmark::State& state) {
    Receiver server;
    std::vector<Listener> listeners(static_cast<size_t>(state.range(0)));
    Symbol* modified = common_symbols_gettable()->s_modified;
    for (auto _ : state) {
        for (Listener& l : listeners) listener_notify(&l, nullptr, modified, &server, nullptr);
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_setvalueof);
BENCHMARK(BM_setvalueof_direct);
BENCHMARK(BM_typedmess);
BENCHMARK(BM_typedmess_direct);
BENCHMARK(BM_method_imp);
BENCHMARK(BM_method_imp_direct);
// Each argument becomes part of the reported name, as in "BM_notify/16". The table in main looks
// results up by these names, so the arguments here, in the floor's line and in the table have to
// agree.
BENCHMARK(BM_notify)->Arg(1)->Arg(16)->Arg(256);
BENCHMARK(BM_notify_direct)->Arg(1)->Arg(16)->Arg(256);


}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    host::init();
    // Discards whatever objects send out, so printing does not enter the timings.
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
    };
    const Pair pairs[] = {
        {"setvalueof/direct", "BM_setvalueof", "BM_setvalueof_direct"},
        {"typedmess/direct", "BM_typedmess", "BM_typedmess_direct"},
        {"method_imp/direct", "BM_method_imp", "BM_method_imp_direct"},
        {"notify(1)/direct", "BM_notify/1", "BM_notify_direct/1"},
        {"notify(16)/direct", "BM_notify/16", "BM_notify_direct/16"},
        {"notify(256)/direct", "BM_notify/256", "BM_notify_direct/256"},
    };
    std::printf("\nratio of each host path to its floor (CPU time):\n");
    for (const Pair& p : pairs) {
        double path = reporter.time_of(p.path);
        double floor = reporter.time_of(p.floor);
        // A pair without a usable time on both sides is left out, which also keeps the division
        // below from dividing by zero.
        if (path < 0 || floor <= 0) continue;
        // Times are in seconds and scaled to nanoseconds for printing: 5e-8 against 2e-9 prints
        // 25.0x (50.0 ns / 2.0 ns).
        std::printf("%s: %.1fx  (%.1f ns / %.1f ns)\n", p.label, path / floor, path * 1e9,
                    floor * 1e9);
    }
    return 0;
}
