// The storage object under load from both threads at once, for STRESS_SECONDS
// seconds (3 when unset): the scheduler thread recalls, interpolates, mixes,
// sets clients and stores now and then; the main thread stores, edits the
// slots, reads and writes preset files, makes, renames and frees client boxes
// and purges. Clients report their changes on both threads. Run under the
// address and thread sanitizers, whose reports end the run. Afterwards the
// slot store's invariants hold and a preset file written and read back holds
// the final state. Prints what each thread did, per second.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "clients/items.h"
#include "fuzz/slot_store_checks.h"
#include "slots/slot.h"
#include "storage/storage.h"
#include "tests/storage/fixture.h"
#include "tests/storage/scheduler_loop.h"

namespace vrex::test {
namespace {

// atof gives 0 for text that is not a number, so an unset, unreadable, zero or negative setting
// ends up as 3 seconds, while "0.5" runs for half a second.
double stress_seconds() {
    const char* text = std::getenv("STRESS_SECONDS");
    double s = text ? std::atof(text) : 0.0;
    return s > 0 ? s : 3.0;
}

// What the slot store holds, as a preset file keeps it: per client (by full
// name) the value of each used slot it has an entry for, and the slots that
// hold a value, with their lock bits and names. A file has no room for a slot
// that no client holds a value of, for the entries of a patcher level, nor
// for an entry of a slot that is not used (a client busy while its slot was
// deleted or moved keeps one).
struct Stored {
    // Slot number to the flags the slot store's snapshot reports for it. A slot that has a name
    // but is missing here cannot occur in what stored() returns, since both maps are filled in the
    // same step.
    std::map<int64_t, uint8_t> used;
    std::map<int64_t, std::string> names;
    // Full client name, then slot number, then the value as text. Values are therefore compared as
    // atom_gettext prints them, not bit by bit.
    std::map<std::string, std::map<int32_t, std::string>> values;
    bool operator==(const Stored&) const = default;
};

// Walks the record tree depth first and only adds to out, so records of nested patchers land in
// the same flat map; the full name is what keeps them apart.
void stored_values(Linklist* list, Stored& out) {
    for (Object* o : linklist_snapshot(list)) {
        auto* r = static_cast<Item*>(o);
        // A patcher level's entries ("fillempty" gives it some) are not in files.
        if (!r->children) {
            slot_entries_each(r, [&](int32_t n, Atoms atoms) {
                // Operator[] runs only for an entry that passes the test, so a client with nothing
                // to keep is absent instead of mapped to an empty map. The defaulted == would
                // count those two as different.
                if (n >= 1 && !atoms.empty())
                    out.values[r->full_name->s_name][n] = atom_gettext(atoms);
            });
        }
        if (r->children) stored_values(r->children, out);
    }
}

// What differs between two states, as "what: before -> after" lines.
std::string difference(const Stored& a, const Stored& b) {
    std::string out;
    // Equal texts add nothing, so callers can offer every key and the result stays empty when the
    // two states agree.
    auto note = [&out](const std::string& what, const std::string& x, const std::string& y) {
        if (x != y) out += what + ": " + x + " -> " + y + "\n";
    };
    // A key missing on one side becomes "(none)", so a slot lost in the file shows as "slot 5: 0
    // -> (none)". The branch must be if constexpr: to_string does not compile for a string, nor
    // the string conversion for a uint8_t.
    auto text = [](const auto& m, auto key) {
        auto it = m.find(key);
        if (it == m.end()) return std::string("(none)");
        if constexpr (std::is_same_v<std::decay_t<decltype(it->second)>, uint8_t>)
            return std::to_string(it->second);
        else
            return std::string(it->second);
    };
    // The keys of both states are merged first, so a slot or client found in only one of them is
    // still reported.
    std::set<int64_t> slots;
    for (const Stored* s : {&a, &b}) {
        for (auto [slot, flags] : s->used) slots.insert(slot);
        for (const auto& [slot, name] : s->names) slots.insert(slot);
    }
    for (int64_t slot : slots) {
        note("slot " + std::to_string(slot), text(a.used, slot), text(b.used, slot));
        note("name of " + std::to_string(slot), text(a.names, slot), text(b.names, slot));
    }
    std::set<std::string> clients;
    for (const Stored* s : {&a, &b})
        for (const auto& [client, values] : s->values) clients.insert(client);
    // Stands in for a client that one state lacks. It is a const lvalue of the same type as the
    // maps, so va and vb below bind to existing maps without a copy.
    static const std::map<int32_t, std::string> none;
    for (const std::string& client : clients) {
        auto ia = a.values.find(client), ib = b.values.find(client);
        const auto& va = ia == a.values.end() ? none : ia->second;
        const auto& vb = ib == b.values.end() ? none : ib->second;
        std::set<int32_t> numbers;
        for (const auto& [n, v] : va) numbers.insert(n);
        for (const auto& [n, v] : vb) numbers.insert(n);
        for (int32_t n : numbers)
            note(client + " in " + std::to_string(n), text(va, n), text(vb, n));
    }
    return out;
}

class Stress : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        s = make(top, "vrexstorage", {S("s"), S("@outputmode"), L(1)}, "s");
        // The names v0 to v7 matter: the main loop addresses these clients by name in its client
        // settings. Only boxes made during the run are renamed or freed, so the names stay valid.
        for (int i = 0; i < 8; ++i) top_clients.push_back(make_vrex(top, "v" + std::to_string(i)));
        sub = named_subpatcher(top, "sub");
        for (int i = 0; i < 4; ++i) make_vrex(sub, "c" + std::to_string(i));
        for (int i = 0; i < 3; ++i) make(sub, "number", {}, ("n" + std::to_string(i)).c_str());
        make(sub, "autovrex", {S("g")}, "g");
        host::run_pending();
        // Both sinks drop what they are given and touch no shared state, so either thread may
        // produce output without adding a race of the test's own.
        host::set_output_sink([](Object*, long, Symbol*, Atoms) {});
        host::set_console_sink([](Object*, host::ConsoleLevel, const std::string&) {});
        // Numbers 1 to 4 are stored before the load begins. Recalls draw from 1 to 12, so from the
        // first round they can meet stored numbers as well as ones never stored.
        for (int64_t slot = 1; slot <= 4; ++slot) {
            for (Object* c : top_clients)
                object_setvalueof(c, std::vector<Atom>{L(slot), F(slot * 0.5)});
            send(obj(s), "store", {L(slot)});
        }
    }
    Box* make_vrex(Patcher* p, const std::string& name) {
        Box* b = make(p, "vrex", {S(name.c_str())}, name.c_str());
        return b;
    }
    Storage* x() { return storage(s); }
    // Runs the slot store's checks, then reduces its contents to what a file can carry: first
    // values of unused slots go, then used slots left without any value. It reads the records
    // directly, so it is called only once the scheduler loop has been stopped.
    Stored stored() {
        Stored out;
        fuzz::SlotStoreSnapshot snap = fuzz::check_slot_store(x());
        Stored all;
        stored_values(x()->client_list, all);
        for (auto& [client, values] : all.values)
            for (auto& [slot, value] : values)
                if (snap.used.contains(slot)) out.values[client][slot] = value;
        for (auto [slot, flags] : snap.used) {
            // Looks in the filtered values, not in all, so an entry dropped above cannot keep a
            // slot. If slot 5 is used but no client has a value for it, both its flags and its
            // name are left out.
            bool held = false;
            for (const auto& [client, values] : out.values) held = held || values.contains(slot);
            if (!held) continue;
            out.used[slot] = flags;
            auto it = snap.names.find(slot);
            if (it != snap.names.end() && it->second != gensym(""))
                out.names[slot] = it->second->s_name;
        }
        return out;
    }

    Box* s = nullptr;
    Patcher* sub = nullptr;
    std::vector<Box*> top_clients;
};

// What the scheduler thread did.
struct SchedulerCounts {
    // Written only by the scheduler's callback and read by the main thread after scheduler.stop(),
    // which is why plain longs do.
    long recalls = 0, interpolations = 0, mixes = 0, values = 0, stores = 0, queries = 0;
};

TEST_F(Stress, BothThreadsAtOnce) {
    const double seconds = stress_seconds();
    Object* storage_object = obj(s);
    // Both threads read this list during the run, so it is filled beforehand and not changed
    // again. Its objects belong to boxes the main loop never frees.
    std::vector<Object*> settable;
    for (Box* b : top_clients) settable.push_back(jbox_get_object(b));

    SchedulerCounts sc;
    // Each thread has its own generator, because a shared one would itself be a data race. The
    // fixed seeds repeat each thread's sequence of draws, but not how the two threads interleave.
    std::mt19937 sched_random(1);
    // Declared after everything its callback captures by reference: locals are destroyed in
    // reverse order, so the loop goes before the counts and the generator.
    SchedulerLoop scheduler([&] {
        auto pick = [&](int n) { return static_cast<int64_t>(sched_random() % n); };
        auto send_here = [&](const char* selector, std::vector<Atom> args) {
            typedmess(storage_object, gensym(selector), args);
        };
        // Of eight equally likely draws, two are plain recalls and two interpolated ones; mixes,
        // client values, stores and queries get one each.
        switch (sched_random() % 8) {
            case 0:
            case 1:
                send_here("recall", {L(1 + pick(12))});
                ++sc.recalls;
                break;
            case 2:
            case 3:
                // The two slots are drawn separately and may be the same or not exist. The
                // fraction runs from 0 to 0.99.
                send_here("recall", {L(1 + pick(12)), L(1 + pick(12)), F(0.01 * pick(100))});
                ++sc.interpolations;
                break;
            case 4:
                send_here("recallmulti", {L(1 + pick(12)), F(2 + 0.5), L(1 + pick(12))});
                ++sc.mixes;
                break;
            case 5:
                object_setvalueof(settable[pick(settable.size())],
                                  std::vector<Atom>{L(pick(1000))});
                ++sc.values;
                break;
            case 6:
                // These stores go to 20 to 23, outside the 1 to 12 that the main thread's messages
                // name.
                send_here("store", {L(20 + pick(4))});
                ++sc.stores;
                break;
            default:
                send_here("getslotlist", {});
                send_here("getcurrent", {});
                ++sc.queries;
                break;
        }
    });

    std::map<std::string, long> main_counts;
    std::mt19937 random(2);
    // Gives 0 to n - 1, so 1 + pick(12) is 1 to 12. With n = 0 it would divide by zero, so a pick
    // from made needs the empty check first.
    auto pick = [&](int n) { return static_cast<int64_t>(random() % n); };
    std::vector<Box*> made;  // boxes this test made at run time, still there
    // Never goes back, and renames advance it too, so no run-time name comes twice: "t4" may be
    // followed by "r5" and then "t6".
    long made_count = 0;
    auto start = std::chrono::steady_clock::now();
    long rounds = 0;
    while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() <
           seconds) {
        ++rounds;
        // Boxes are made in two of sixteen draws and freed in one, so made tends to grow with the
        // length of the run.
        switch (random() % 16) {
            case 0:
            case 1:
                object_setvalueof(settable[pick(settable.size())],
                                  std::vector<Atom>{L(pick(1000))});
                send(obj(s), "store", {L(1 + pick(12))});
                ++main_counts["stores"];
                break;
            case 2:
                send(obj(s), "insert", {L(1 + pick(12))});
                ++main_counts["edits"];
                break;
            case 3:
                send(obj(s), "remove", {L(1 + pick(12))});
                ++main_counts["edits"];
                break;
            case 4:
                if (pick(4))
                    send(obj(s), "copy", {L(1 + pick(12)), L(1 + pick(12))});
                else
                    send(obj(s), "renumber");
                ++main_counts["edits"];
                break;
            case 5:
                if (pick(2))
                    send(obj(s), "slotname", {L(1 + pick(12)), S("name"), L(pick(5))});
                else
                    send(obj(s), "slotname", {L(1 + pick(12))});
                ++main_counts["slot names"];
                break;
            case 6:
                send(obj(s), "lock", {L(1 + pick(12)), L(pick(3) == 0)});
                ++main_counts["locks"];
                break;
            case 7:
                send(obj(s), pick(2) ? "writejson" : "writexml", {S("stress")});
                ++main_counts["file writes"];
                break;
            case 8:
                // Nothing orders reads after writes, so a read may ask for a file this run has not
                // written yet, or bring back an older state.
                send(obj(s), "read", {S(pick(2) ? "stress.json" : "stress.xml")});
                ++main_counts["file reads"];
                break;
            case 9:
            case 10: {
                std::string name = "t" + std::to_string(made_count++);
                Patcher* where = pick(2) ? top : sub;
                made.push_back(pick(3) ? make_vrex(where, name)
                                       : make(where, "number", {}, name.c_str()));
                ++main_counts["boxes made"];
                break;
            }
            case 11:
                // Leaves the switch without counting, so the printed counts can add up to less
                // than the number of rounds.
                if (made.empty()) break;
                {
                    size_t i = static_cast<size_t>(pick(made.size()));
                    host::box_free(made[i]);
                    // The pointer leaves the list in the same step as the free, so that a later
                    // free or rename cannot pick a dead box.
                    made.erase(made.begin() + static_cast<long>(i));
                }
                ++main_counts["boxes freed"];
                break;
            case 12:
                if (made.empty()) break;
                jbox_set_varname(made[static_cast<size_t>(pick(made.size()))],
                                 gensym(("r" + std::to_string(made_count++)).c_str()));
                ++main_counts["renames"];
                break;
            case 13:
                send(obj(s), "purge");
                ++main_counts["purges"];
                break;
            case 14: {
                std::string name = "v" + std::to_string(pick(8));
                send(obj(s), "priority", {S(name.c_str()), L(pick(5))});
                send(obj(s), "active", {S(name.c_str()), L(pick(4) != 0)});
                ++main_counts["client settings"];
                break;
            }
            default:
                if (pick(8))
                    send(obj(s), "delete", {L(1 + pick(12))});
                else
                    send(obj(s), "fillempty");
                ++main_counts["edits"];
                break;
        }
        // Reached after every case, also one that left early, so queued main-thread work runs
        // between messages and does not pile up.
        host::run_pending();
    }
    // Must come before sc is read and before stored() walks the records. The time is taken
    // afterwards, so it includes the stopping.
    long scheduler_rounds = scheduler.stop();
    double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Runs what the scheduler thread's last rounds may still have queued for the main thread.
    host::run_pending();

    std::printf(
        "stress: %.1f s; scheduler thread: %ld rounds (%.0f/s): %ld recalls, %ld "
        "interpolated recalls, %ld recallmultis, %ld client values, %ld stores, %ld "
        "queries\n",
        elapsed, scheduler_rounds, scheduler_rounds / elapsed, sc.recalls, sc.interpolations,
        sc.mixes, sc.values, sc.stores, sc.queries);
    std::printf("stress: main thread: %ld rounds (%.0f/s):", rounds, rounds / elapsed);
    for (const auto& [what, n] : main_counts) std::printf(" %ld %s,", n, what.c_str());
    std::printf("\n");
    // Without a round on each thread the test would pass having exercised nothing.
    EXPECT_GT(scheduler_rounds, 0);
    EXPECT_GT(rounds, 0);

    // The final state survives a preset file: written, read back, the same.
    send(obj(s), "purge");
    host::run_pending();
    Stored before = stored();
    // A name of its own keeps this file apart from the "stress" files written under load, so the
    // read cannot pick up one of those.
    send(obj(s), "writejson", {S("final")});
    send(obj(s), "read", {S("final.json")});
    host::run_pending();
    Stored after = stored();
    EXPECT_TRUE(after == before) << difference(before, after);
    // Two empty states would compare equal, so the comparison counts only if some slot was held.
    EXPECT_FALSE(before.used.empty());
}

}  // namespace
}  // namespace vrex::test
