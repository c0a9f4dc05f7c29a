// Hash tables, linked lists, dictionaries, atom arrays, strings, binbufs and
// the registries: ownership, order, copies and concurrent use.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "zolt/zolt.h"

using namespace zolt;

namespace {

// A tiny object that counts its own frees and, as a listener, the frees of
// the objects it watches.
struct Probe : Object {
    // Points at a counter owned by the test, which must outlive the probe because probe_free
    // writes to it. Null means that nobody counts this probe.
    std::atomic<int>* frees = nullptr;
    // Atomic because the notification may come from whichever thread frees the watched object.
    std::atomic<int> heard_free{0};
    // `key` is what the list tests sort and search by, or the number of the storing thread. `id`
    // tells probes of one key apart, usually by the order they were made in.
    int key = 0;
    int id = 0;
};

// Counts the free outside the probe itself, so a test can still read the number once the probe is
// gone.
void probe_free(Probe* p) {
    if (p->frees) ++*p->frees;
}

// Other messages are ignored, so changes in a watched object don't disturb the count of its frees.
Err probe_notify(Probe* p, Symbol*, Symbol* msg, Object*, void*) {
    if (msg == common_symbols_gettable()->s_free) ++p->heard_free;
    return ERR_NONE;
}

// Declared ahead because probe_create needs the class and probe_class needs probe_create.
Class* probe_class();
Object* probe_create() {
    return object_alloc(probe_class());
}

Class* probe_class() {
    // The initializer of a static local runs once even when several threads arrive together, so
    // the class is registered a single time although probes are also made inside threads.
    static Class* c = [] {
        Class* k = class_new<Probe>("containers_probe", probe_create, probe_free);
        class_addmethod(k, "notify", probe_notify, ArgKind::Cant);
        class_register(ns_nobox(), k);
        return k;
    }();
    return c;
}

Probe* probe(std::atomic<int>* frees, int key = 0, int id = 0) {
    auto* p = static_cast<Probe*>(object_alloc(probe_class()));
    p->frees = frees;
    p->key = key;
    p->id = id;
    return p;
}

// Counts the frees of a container through its free notification.
struct Watch {
    // The member initializer runs before the constructor's body, so the listener exists when it is
    // attached. It belongs to the Watch and is freed with it, whether or not the watched object is
    // still there.
    Probe* listener = probe(nullptr);
    explicit Watch(Object* x) { object_attach_byptr(listener, x); }
    // A copy would hold the same listener and free it a second time.
    Watch(const Watch&) = delete;
    ~Watch() { object_free(listener); }
    // Reads the listener's count, not the watched object, so it may be called after that object
    // has been freed.
    int frees() const { return listener->heard_free; }
};

std::string text_of(Atoms atoms) {
    return atom_gettext(atoms);
}

// ---- hash tables -------------------------------------------------------------

enum class HashOp { Delete, Chuck, Clear, Replace, StoreSameAgain, None };

TEST(Hashtab, FreesValuesExactlyOnceUnlessFlagged) {
    // One row stores a single value with the given flags, does one operation, then frees the
    // table. The first count is taken after the operation and the second after the table is gone:
    // storing the same value again gives 0 and then 1, as the table still owns it until its end.
    struct Case {
        const char* what;
        long entry_flags;
        long table_flags;
        HashOp op;
        int frees_after_op;
        int frees_after_table_free;
    };
    const Case cases[] = {
        {"delete frees", 0, 0, HashOp::Delete, 1, 1},
        {"delete keeps a REF entry", OBJ_FLAG_REF, 0, HashOp::Delete, 0, 0},
        {"delete keeps a DATA entry", OBJ_FLAG_DATA, 0, HashOp::Delete, 0, 0},
        {"delete in a REF table", 0, OBJ_FLAG_REF, HashOp::Delete, 0, 0},
        {"chuck never frees", 0, 0, HashOp::Chuck, 0, 0},
        {"clear frees", 0, 0, HashOp::Clear, 1, 1},
        {"clear keeps a REF entry", OBJ_FLAG_REF, 0, HashOp::Clear, 0, 0},
        {"replace frees the old value", 0, 0, HashOp::Replace, 1, 1},
        {"replace keeps an old DATA value", OBJ_FLAG_DATA, 0, HashOp::Replace, 0, 0},
        {"storing the same value again", 0, 0, HashOp::StoreSameAgain, 0, 1},
        {"freeing the table frees", 0, 0, HashOp::None, 0, 1},
        {"a REF table frees nothing", 0, OBJ_FLAG_REF, HashOp::None, 0, 0},
    };
    for (const Case& c : cases) {
        // Symbol and object keys go through separate overloads, so each row runs once for both
        // kinds and they must behave alike.
        for (bool sym_key : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (sym_key ? " (symbol key)" : " (object key)"));
            std::atomic<int> frees{0}, replacement_frees{0};
            // The key object stays the test's: it is freed by hand at the end of each round, after
            // the table, whatever happened to the values.
            Probe* objkey = probe(nullptr);
            Symbol* symkey = gensym("hashtab_case_key");
            Hashtab* h = hashtab_new(0);
            hashtab_flags(h, c.table_flags);
            Probe* p = probe(&frees);
            Probe* q = probe(&replacement_frees);
            auto store = [&](Object* v, long flags) {
                return sym_key ? hashtab_storeflags(h, symkey, v, flags)
                               : hashtab_storeflags(h, static_cast<Object*>(objkey), v, flags);
            };
            ASSERT_EQ(store(p, c.entry_flags), ERR_NONE);
            switch (c.op) {
                case HashOp::Delete:
                    EXPECT_EQ(sym_key ? hashtab_delete(h, symkey) : hashtab_delete(h, objkey),
                              ERR_NONE);
                    break;
                case HashOp::Chuck:
                    EXPECT_EQ(sym_key ? hashtab_chuckkey(h, symkey) : hashtab_chuckkey(h, objkey),
                              ERR_NONE);
                    break;
                case HashOp::Clear:
                    EXPECT_EQ(hashtab_clear(h), ERR_NONE);
                    break;
                case HashOp::Replace:
                    // The second value is stored without flags even where the first had some, so a
                    // row shows that the flags of the old entry alone decide whether the old value
                    // is freed.
                    EXPECT_EQ(store(q, 0), ERR_NONE);
                    break;
                case HashOp::StoreSameAgain:
                    EXPECT_EQ(store(p, 0), ERR_NONE);
                    break;
                case HashOp::None:
                    break;
            }
            EXPECT_EQ(frees, c.frees_after_op);
            bool q_stored = c.op == HashOp::Replace;
            object_free(h);
            EXPECT_EQ(frees, c.frees_after_table_free);
            // A count of zero means the table left the value to the test, as after a chuck or with
            // a REF entry. Freeing it only then avoids a second free and leaves no probe behind.
            if (frees == 0) object_free(p);
            // The second value is counted only in the replace rows, where the table owned it and
            // freed it at the end. In the other rows it was never stored, so the test frees it.
            EXPECT_EQ(replacement_frees, q_stored && !(c.table_flags & OBJ_FLAG_REF) ? 1 : 0);
            if (replacement_frees == 0) object_free(q);
            object_free(objkey);
        }
    }
}

TEST(Hashtab, KeepsInsertionOrderAcrossDeleteAndReplaceWithMixedKeys) {
    Hashtab* h = hashtab_new(4);
    Symbol* a = gensym("order_a");
    Symbol* b = gensym("order_b");
    Symbol* c = gensym("order_c");
    Symbol* d = gensym("order_d");
    Probe* k1 = probe(nullptr);
    Probe* k2 = probe(nullptr);
    std::atomic<int> frees{0};
    std::vector<Probe*> values;
    // Numbers the values in the order they are made, so the list of expected values below can be
    // read by index: 0 to 5 are the first six stores, 6 replaces c's value and 7 is b's second.
    auto value = [&] {
        values.push_back(probe(&frees, 0, static_cast<int>(values.size())));
        return values.back();
    };
    hashtab_store(h, a, value());
    hashtab_store(h, static_cast<Object*>(k1), value());
    hashtab_store(h, b, value());
    hashtab_store(h, c, value());
    hashtab_store(h, static_cast<Object*>(k2), value());
    hashtab_store(h, d, value());
    EXPECT_EQ(hashtab_delete(h, b), ERR_NONE);
    EXPECT_EQ(hashtab_delete(h, static_cast<Object*>(k2)), ERR_NONE);
    Probe* c2 = value();
    hashtab_store(h, c, c2);  // replaced in place
    hashtab_store(h, b, value());
    EXPECT_EQ(frees, 3);  // b's, k2's and c's first values

    // c keeps its place because replacing doesn't move an entry, whereas b was deleted and comes
    // back at the end. Object keys are left out here and listed by the call below.
    EXPECT_EQ(hashtab_getkeys(h), (std::vector<Symbol*>{a, c, d, b}));
    EXPECT_EQ(hashtab_getobjkeys(h), (std::vector<Object*>{k1}));
    EXPECT_EQ(hashtab_getsize(h), 5);
    std::vector<const void*> seen_keys;
    std::vector<Object*> seen_values;
    // Only this walk shows both kinds of key together, so it alone proves that they share one
    // order: k1 stands between a and c.
    hashtab_funall(h, [&](const void* key, Object* v) {
        seen_keys.push_back(key);
        seen_values.push_back(v);
    });
    EXPECT_EQ(seen_keys, (std::vector<const void*>{a, k1, c, d, b}));
    EXPECT_EQ(seen_values, (std::vector<Object*>{values[0], values[1], c2, values[5], values[7]}));

    object_free(h);
    // Eight values were made. Three were freed along the way and the other five with the table,
    // each just once.
    EXPECT_EQ(frees, static_cast<int>(values.size()));
    object_free(k1);
    object_free(k2);
}

TEST(Hashtab, LookupAnswersAbsenceAndNullDataValues) {
    Hashtab* h = hashtab_new(0);
    Symbol* present = gensym("lookup_present");
    Symbol* absent = gensym("lookup_absent");
    Probe* objkey = probe(nullptr);
    // The output starts as a real pointer, so finding null afterwards proves that a failed lookup
    // writes it.
    Object* v = objkey;
    EXPECT_EQ(hashtab_lookup(h, absent, &v), ERR_GENERIC);
    EXPECT_EQ(v, nullptr);
    v = objkey;
    EXPECT_EQ(hashtab_lookup(h, static_cast<Object*>(objkey), &v), ERR_GENERIC);
    EXPECT_EQ(v, nullptr);

    // A "symbol to nothing" table.
    ASSERT_EQ(hashtab_storeflags(h, present, nullptr, OBJ_FLAG_DATA), ERR_NONE);
    v = objkey;
    // A stored null succeeds and a missing key fails, though both give a null value. The return
    // code is therefore the only way to tell them apart.
    EXPECT_EQ(hashtab_lookup(h, present, &v), ERR_NONE);
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(hashtab_getsize(h), 1);
    EXPECT_EQ(hashtab_chuckkey(h, present), ERR_NONE);
    EXPECT_EQ(hashtab_lookup(h, present, &v), ERR_GENERIC);
    // The chuck above already took the entry out, so deleting the key now reports an error.
    EXPECT_EQ(hashtab_delete(h, present), ERR_GENERIC);
    object_free(h);
    object_free(objkey);
}

TEST(Hashtab, SeveralThreadsShareOneTable) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 300;
    Hashtab* h = hashtab_new(0);
    // The threads fight over this one key, while the others carry the thread's number and have a
    // single writer each.
    Symbol* shared = gensym("threads_shared");
    std::atomic<int> frees{0};
    std::atomic<int> lookups_failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                Symbol* key = gensym("threads_" + std::to_string(t) + "_" + std::to_string(i));
                Probe* p = probe(&frees, t, i);
                hashtab_store(h, key, p);
                Object* found = nullptr;
                // No other thread touches this key, so the value just stored must be found in
                // spite of what the rest do to the table.
                if (hashtab_lookup(h, key, &found) != ERR_NONE || found != p) ++lookups_failed;
                // Only the odd rounds delete, so half of each thread's keys remain, in gaps
                // between deleted ones.
                if (i % 2) hashtab_delete(h, key);
                // Stores over the value some thread left there last, which the table must free
                // exactly once even when two stores meet.
                hashtab_store(h, shared, probe(&frees));
                hashtab_getkeys(h);
            }
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(lookups_failed, 0);
    // 4 threads with 300 rounds keep 150 keys each, which makes 600, and the shared key adds one.
    EXPECT_EQ(hashtab_getsize(h), kThreads * kRounds / 2 + 1);
    // Each thread's surviving keys keep the order that thread stored them in.
    std::vector<int> last(kThreads, -1);
    hashtab_funall(h, [&](const void* key, Object* v) {
        // The shared value has key 0 and id 0 whoever stored it, so it would break the order check
        // of thread 0.
        if (key == shared) return;
        auto* p = static_cast<Probe*>(v);
        EXPECT_GT(p->id, last[p->key]);
        last[p->key] = p->id;
    });
    object_free(h);
    // Each round makes two probes, so 4 * 300 rounds make 2400. They all have to be gone, whether
    // by delete, by replacement or with the table.
    EXPECT_EQ(frees, 2 * kThreads * kRounds);
}

// ---- linked lists --------------------------------------------------------------

TEST(Linklist, SortIsStableForEqualKeys) {
    Linklist* l = linklist_new();
    std::atomic<int> frees{0};
    static constexpr int kCount = 200;
    // (i * 7) % 5 runs 0, 2, 4, 1, 3 over and over, so each of the five keys gets 40 entries
    // spread through the list. The id is the position before the sort.
    for (int i = 0; i < kCount; ++i) linklist_append(l, probe(&frees, (i * 7) % 5, i));
    linklist_sort(l, [l](Object* a, Object* b) {
        // The comparator may use the list it sorts.
        EXPECT_EQ(linklist_getsize(l), kCount);
        return static_cast<Probe*>(a)->key < static_cast<Probe*>(b)->key;
    });
    std::vector<Object*> sorted = linklist_snapshot(l);
    ASSERT_EQ(sorted.size(), static_cast<size_t>(kCount));
    for (size_t i = 1; i < sorted.size(); ++i) {
        auto* prev = static_cast<Probe*>(sorted[i - 1]);
        auto* cur = static_cast<Probe*>(sorted[i]);
        ASSERT_LE(prev->key, cur->key) << "at " << i;
        // Equal keys must still stand in the order they were appended, which the rising ids show.
        // Checking the keys alone would also accept a sort that isn't stable.
        if (prev->key == cur->key) {
            ASSERT_LT(prev->id, cur->id) << "at " << i;
        }
    }
    object_free(l);
    EXPECT_EQ(frees, kCount);
}

TEST(Linklist, FindFirstAnswersIndexAndEntry) {
    Linklist* l = linklist_new();
    std::atomic<int> frees{0};
    for (int key : {4, 3, 9, 3}) linklist_append(l, probe(&frees, key));
    auto key_is = [l](int k) {
        return [l, k](Object* o) {
            EXPECT_EQ(linklist_getsize(l), 4);  // the predicate may use the list
            return static_cast<Probe*>(o)->key == k;
        };
    };
    Object* found = nullptr;
    // The key 3 stands at indexes 1 and 3, and the first must win.
    EXPECT_EQ(linklist_findfirst(l, &found, key_is(3)), 1);
    EXPECT_EQ(found, linklist_getindex(l, 1));
    // `found` still holds the entry from the search before, so the null afterwards shows that a
    // search without a match clears it.
    EXPECT_EQ(linklist_findfirst(l, &found, key_is(7)), -1);
    EXPECT_EQ(found, nullptr);
    object_free(l);
    EXPECT_EQ(frees, 4);
}

TEST(Linklist, IndexingAndInsertion) {
    Linklist* l = linklist_new();
    std::atomic<int> frees{0};
    Probe* a = probe(&frees);
    Probe* b = probe(&frees);
    Probe* c = probe(&frees);
    EXPECT_EQ(linklist_append(l, a), 0);
    EXPECT_EQ(linklist_append(l, b), 1);
    EXPECT_EQ(linklist_insertindex(l, c, 0), 0);
    EXPECT_EQ(linklist_snapshot(l), (std::vector<Object*>{c, a, b}));
    EXPECT_EQ(linklist_objptr2index(l, b), 2);
    // The list has three entries, so 4 lies beyond the end, where 3 would still append. Negative
    // indexes are refused as well and don't count from the back, and the size check below shows
    // that nothing was added.
    EXPECT_EQ(linklist_insertindex(l, c, 4), -1);
    EXPECT_EQ(linklist_insertindex(l, c, -1), -1);
    EXPECT_EQ(linklist_append(l, nullptr), -1);
    EXPECT_EQ(linklist_getindex(l, 3), nullptr);
    EXPECT_EQ(linklist_getindex(l, -1), nullptr);
    EXPECT_EQ(linklist_getsize(l), 3);
    object_free(l);
    EXPECT_EQ(frees, 3);
}

TEST(Linklist, ChuckKeepsEntriesAndDeleteFreesThem) {
    // Delete and chuck both take the entry out and differ in who frees it. A REF list never frees,
    // so there the two have the same effect on the object.
    enum class Op { DeleteIndex, ChuckIndex, DeleteObject, ChuckObject, Clear };
    struct Case {
        const char* what;
        Op op;
        long flags;
        int frees;
        long size_after;
    };
    const Case cases[] = {
        {"deleteindex", Op::DeleteIndex, 0, 1, 2},
        {"chuckindex", Op::ChuckIndex, 0, 0, 2},
        {"deleteobject", Op::DeleteObject, 0, 1, 2},
        {"chuckobject", Op::ChuckObject, 0, 0, 2},
        {"deleteindex in a REF list", Op::DeleteIndex, OBJ_FLAG_REF, 0, 2},
        {"deleteobject in a REF list", Op::DeleteObject, OBJ_FLAG_REF, 0, 2},
        {"clear", Op::Clear, 0, 3, 0},
        {"clear in a REF list", Op::Clear, OBJ_FLAG_REF, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<int> frees{0};
        Linklist* l = linklist_new();
        linklist_flags(l, c.flags);
        Probe* items[] = {probe(&frees, 0), probe(&frees, 1), probe(&frees, 2)};
        for (Probe* p : items) linklist_append(l, p);
        switch (c.op) {
            case Op::DeleteIndex:
                EXPECT_EQ(linklist_deleteindex(l, 1), ERR_NONE);
                break;
            case Op::ChuckIndex:
                EXPECT_EQ(linklist_chuckindex(l, 1), ERR_NONE);
                break;
            case Op::DeleteObject:
                EXPECT_EQ(linklist_deleteobject(l, items[1]), ERR_NONE);
                break;
            case Op::ChuckObject:
                EXPECT_EQ(linklist_chuckobject(l, items[1]), ERR_NONE);
                break;
            case Op::Clear:
                linklist_clear(l);
                break;
        }
        EXPECT_EQ(frees, c.frees);
        EXPECT_EQ(linklist_getsize(l), c.size_after);
        if (c.size_after == 2) {
            EXPECT_EQ(linklist_snapshot(l), (std::vector<Object*>{items[0], items[2]}));
        }
        // An index outside the list must fail without harm, also when the list was just cleared.
        EXPECT_EQ(linklist_deleteindex(l, 5), ERR_GENERIC);
        linklist_flags(l, OBJ_FLAG_REF);  // what is left is freed by hand below
        object_free(l);
        for (int i = 0; i < 3; ++i) {
            // Works out which items the list freed already. Clear takes all three or none, and the
            // other operations only touch the middle one: "deleteindex" has freed item 1, so the
            // test frees 0 and 2.
            bool freed_by_list = c.op == Op::Clear ? c.frees == 3 : i == 1 && c.frees == 1;
            if (!freed_by_list) object_free(items[i]);
        }
        EXPECT_EQ(frees, 3);
    }
}

// A list that holds references never frees nor releases what it holds, on
// any way out of it: each entry has another owner, who holds two references
// to it here, so a free by the list shows in the count of its frees at once
// and a release by the list in the count after the owner's first release.
// Nothing is freed twice whatever the list did, so a fault fails here
// without a sanitizer.
TEST(Linklist, AReferenceListLeavesItsEntriesToTheirOwner) {
    enum class Op { DeleteIndex, DeleteObject, Clear, Free };
    const std::pair<const char*, Op> ops[] = {
        {"deleteindex", Op::DeleteIndex},
        {"deleteobject", Op::DeleteObject},
        {"clear", Op::Clear},
        {"the list freed", Op::Free},
    };
    for (auto [what, op] : ops) {
        SCOPED_TRACE(what);
        std::atomic<int> frees[3] = {0, 0, 0};
        Probe* items[3];
        for (int i = 0; i < 3; ++i) {
            items[i] = probe(&frees[i], i);
            // A new probe comes with one reference and this adds the owner's second. One wrong
            // release by the list then doesn't free the probe, and the test can see it without
            // touching freed memory.
            object_retain(items[i]);
        }
        Linklist* l = linklist_new();
        linklist_flags(l, OBJ_FLAG_REF);
        for (Probe* p : items) linklist_append(l, p);
        linklist_append(l, items[1]);  // held twice
        switch (op) {
            case Op::DeleteIndex:
                // The list holds items 0, 1, 2, 1. Once index 1 is gone it holds 0, 2, 1, so index
                // 2 is the second place of the same item.
                EXPECT_EQ(linklist_deleteindex(l, 1), ERR_NONE);
                EXPECT_EQ(linklist_deleteindex(l, 2), ERR_NONE);
                break;
            case Op::DeleteObject:
                EXPECT_EQ(linklist_deleteobject(l, items[1]), ERR_NONE);
                EXPECT_EQ(linklist_deleteobject(l, items[1]), ERR_NONE);
                break;
            case Op::Clear:
                linklist_clear(l);
                break;
            case Op::Free:
                break;
        }
        object_free(l);
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(frees[i], 0) << "freed by the list";
            if (frees[i] != 0) continue;
            // Gives up the first of the two references. Had the list released one, this would
            // already be the last and the count would be 1.
            object_free(items[i]);
            EXPECT_EQ(frees[i], 0) << "a reference released by the list";
            if (frees[i] != 0) continue;
            object_free(items[i]);
            EXPECT_EQ(frees[i], 1);
        }
    }
}

// ---- dictionaries ----------------------------------------------------------------

TEST(Dictionary, AppendingToAKeyReplacesItInPlace) {
    Dictionary* d = dictionary_new();
    Symbol* a = gensym("a");
    Symbol* b = gensym("b");
    Symbol* c = gensym("c");
    dictionary_appendlong(d, a, 1);
    dictionary_appendlong(d, b, 2);
    dictionary_appendlong(d, c, 3);
    // Changes the kind of the value along with the value, and b still keeps its place between a
    // and c.
    dictionary_appendsym(d, b, gensym("x"));
    std::vector<Symbol*> keys;
    ASSERT_EQ(dictionary_getkeys(d, keys), ERR_NONE);
    EXPECT_EQ(keys, (std::vector<Symbol*>{a, b, c}));
    dictionary_freekeys(d, keys);
    EXPECT_TRUE(keys.empty());
    Symbol* s = nullptr;
    EXPECT_EQ(dictionary_getsym(d, b, &s), ERR_NONE);
    EXPECT_EQ(s, gensym("x"));
    EXPECT_EQ(dictionary_getentrycount(d), 3);

    EXPECT_EQ(dictionary_deleteentry(d, a), ERR_NONE);
    dictionary_appendlong(d, a, 4);  // a deleted key comes back last
    dictionary_getkeys(d, keys);
    EXPECT_EQ(keys, (std::vector<Symbol*>{b, c, a}));
    EXPECT_EQ(dictionary_deleteentry(d, gensym("missing")), ERR_GENERIC);
    // A dictionary owns the dictionaries put into it, so one that held itself would have to free
    // itself from within. It is refused.
    EXPECT_EQ(dictionary_appenddictionary(d, gensym("self"), d), ERR_GENERIC);
    object_free(d);
}

TEST(Dictionary, OwnsItsContainerChildrenAndNothingElse) {
    // The ways a child can leave its dictionary, plus storing the same child again, which must not
    // free it although it replaces an entry.
    enum class Op { Replace, AppendSameAgain, Delete, Chuck, Clear, FreeParent };
    struct Case {
        const char* what;
        Op op;
        int child_frees;
    };
    const Case cases[] = {
        {"replacing the value frees the child", Op::Replace, 1},
        {"appending the same child again keeps it", Op::AppendSameAgain, 0},
        {"deleteentry frees the child", Op::Delete, 1},
        {"chuckentry leaves it to the caller", Op::Chuck, 0},
        {"clear frees the child", Op::Clear, 1},
        {"freeing the dictionary frees the child", Op::FreeParent, 1},
    };
    Symbol* key = gensym("child");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Dictionary* d = dictionary_new();
        Dictionary* child = dictionary_new();
        dictionary_appendlong(child, gensym("x"), 1);
        Watch watch(child);
        ASSERT_EQ(dictionary_appenddictionary(d, key, child), ERR_NONE);
        switch (c.op) {
            case Op::Replace:
                dictionary_appendlong(d, key, 7);
                break;
            case Op::AppendSameAgain:
                dictionary_appenddictionary(d, key, child);
                break;
            case Op::Delete:
                dictionary_deleteentry(d, key);
                break;
            case Op::Chuck:
                dictionary_chuckentry(d, key);
                break;
            case Op::Clear:
                dictionary_clear(d);
                break;
            case Op::FreeParent:
                object_free(d);
                // Marks the dictionary as gone, so the shared clean-up below doesn't free it
                // twice.
                d = nullptr;
                break;
        }
        EXPECT_EQ(watch.frees(), c.child_frees);
        if (c.op == Op::AppendSameAgain) {
            Dictionary* got = nullptr;
            EXPECT_EQ(dictionary_getdictionary(d, key, &got), ERR_NONE);
            EXPECT_EQ(got, child);
        }
        if (d) object_free(d);
        // After a chuck the child belongs to the caller. In the other rows the dictionary has
        // freed it by now, so each row ends with a single free.
        if (c.op == Op::Chuck) object_free(child);
        EXPECT_EQ(watch.frees(), 1);
    }

    // Other objects are held by reference.
    std::atomic<int> frees{0};
    Probe* p = probe(&frees);
    Dictionary* d = dictionary_new();
    // The probe is neither a dictionary, an atom array nor a string, so the dictionary keeps only
    // its address and the test must free it itself.
    dictionary_appendatom(d, key, atom_obj(p));
    object_free(d);
    EXPECT_EQ(frees, 0);
    object_free(p);
}

TEST(Dictionary, GettersReadOneAtomOfTheirKind) {
    // Each `_ok` says whether the plain getter succeeds and each `_v` what it gives then. Numbers
    // convert into each other, so -2.75 reads as the long -2, but symbols don't. An entry of two
    // atoms fails for all three kinds even though its first atom would fit.
    struct Case {
        const char* what;
        std::vector<Atom> atoms;  // empty: the key is missing
        bool long_ok;
        int64_t long_v;
        bool float_ok;
        double float_v;
        bool sym_ok;
    };
    Symbol* foo = gensym("foo");
    const Case cases[] = {
        {"long", {atom_long(5)}, true, 5, true, 5.0, false},
        {"float", {atom_float(-2.75)}, true, -2, true, -2.75, false},
        {"symbol", {atom_sym(foo)}, false, 0, false, 0, true},
        {"two atoms", {atom_long(1), atom_long(2)}, false, 0, false, 0, false},
        {"missing", {}, false, 0, false, 0, false},
    };
    Symbol* key = gensym("value");
    constexpr int64_t kLongDef = -99;
    constexpr double kFloatDef = 0.5;
    Symbol* sym_def = gensym("default");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Dictionary* d = dictionary_new();
        if (!c.atoms.empty()) dictionary_appendatoms(d, key, c.atoms);
        // These starting values differ from the defaults used below, so an output left alone by a
        // failed getter can't be mistaken for one filled with a default.
        int64_t l = 1234;
        double f = 12.34;
        Symbol* s = sym_def;
        EXPECT_EQ(dictionary_getlong(d, key, &l) == ERR_NONE, c.long_ok);
        EXPECT_EQ(l, c.long_ok ? c.long_v : 1234);
        EXPECT_EQ(dictionary_getfloat(d, key, &f) == ERR_NONE, c.float_ok);
        EXPECT_EQ(f, c.float_ok ? c.float_v : 12.34);
        EXPECT_EQ(dictionary_getsym(d, key, &s) == ERR_NONE, c.sym_ok);
        EXPECT_EQ(s, c.sym_ok ? foo : sym_def);

        // The getters with a default answer ERR_NONE even for a missing key or a wrong kind. The
        // caller can't tell from the code that the default was used.
        EXPECT_EQ(dictionary_getdeflong(d, key, &l, kLongDef), ERR_NONE);
        EXPECT_EQ(l, c.long_ok ? c.long_v : kLongDef);
        EXPECT_EQ(dictionary_getdeffloat(d, key, &f, kFloatDef), ERR_NONE);
        EXPECT_EQ(f, c.float_ok ? c.float_v : kFloatDef);
        s = nullptr;
        EXPECT_EQ(dictionary_getdefsym(d, key, &s, sym_def), ERR_NONE);
        EXPECT_EQ(s, c.sym_ok ? foo : sym_def);
        EXPECT_EQ(dictionary_hasentry(d, key), !c.atoms.empty());
        object_free(d);
    }
}

TEST(Dictionary, StringsAndBorrowedChildren) {
    Dictionary* d = dictionary_new();
    Symbol* text = gensym("text");
    Symbol* name = gensym("name");
    Symbol* arr = gensym("arr");
    dictionary_appendstring(d, text, "hello world");
    dictionary_appendsym(d, name, gensym("bob"));
    Atom three[] = {atom_long(1), atom_float(2.5), atom_sym(name)};
    // The array is handed to the dictionary by the append below, so freeing the dictionary at the
    // end frees it as well.
    AtomArray* child = atomarray_new(three);
    dictionary_appendatomarray(d, arr, child);

    std::string s;
    EXPECT_EQ(dictionary_getstring(d, text, s), ERR_NONE);
    EXPECT_EQ(s, "hello world");
    EXPECT_EQ(dictionary_getstring(d, name, s), ERR_NONE);
    EXPECT_EQ(s, "bob");
    EXPECT_EQ(dictionary_getstring(d, arr, s), ERR_GENERIC);
    Symbol* sym = nullptr;
    // The two getters aren't symmetric: getstring accepts a symbol, as with "bob" above, but
    // getsym doesn't accept a string object.
    EXPECT_EQ(dictionary_getsym(d, text, &sym), ERR_GENERIC);

    AtomArray* got = nullptr;
    EXPECT_EQ(dictionary_getatomarray(d, arr, &got), ERR_NONE);
    EXPECT_EQ(got, child);
    EXPECT_EQ(as_atomarray(child), child);
    EXPECT_EQ(as_atomarray(d), nullptr);
    EXPECT_EQ(as_dictionary(child), nullptr);
    // Starts as a valid pointer to show that this getter writes null on failure, where getlong and
    // its relatives leave their output as it was.
    Dictionary* none = d;
    EXPECT_EQ(dictionary_getdictionary(d, arr, &none), ERR_GENERIC);
    EXPECT_EQ(none, nullptr);

    // A view of atoms the dictionary keeps, so it must not be used after the entry changes.
    // dictionary_copyatoms gives the caller a vector of its own instead.
    Atoms borrowed;
    EXPECT_EQ(dictionary_getatoms(d, name, &borrowed), ERR_NONE);
    ASSERT_EQ(borrowed.size(), 1u);
    EXPECT_EQ(borrowed[0].a_w.w_sym, gensym("bob"));
    std::vector<Atom> copy;
    EXPECT_EQ(dictionary_copyatoms(d, arr, copy), ERR_NONE);
    ASSERT_EQ(copy.size(), 1u);
    // The copy is shallow: it holds the address of the very same child, which the dictionary still
    // owns.
    EXPECT_EQ(atom_getobj(&copy[0]), child);
    object_free(d);
}

// Builds {n: N, sub: {x: 1, arr: [1 2], s: "t"}}.
Dictionary* nested(int64_t n) {
    Dictionary* d = dictionary_new();
    dictionary_appendlong(d, gensym("n"), n);
    Dictionary* sub = dictionary_new();
    dictionary_appendlong(sub, gensym("x"), 1);
    Atom two[] = {atom_long(1), atom_long(2)};
    // Ownership passes down the chain: the array goes to `sub` and `sub` goes to `d`, so a caller
    // frees only the dictionary returned.
    dictionary_appendatomarray(sub, gensym("arr"), atomarray_new(two));
    dictionary_appendstring(sub, gensym("s"), "t");
    dictionary_appenddictionary(d, gensym("sub"), sub);
    return d;
}

struct Parts {
    // Both pointers are borrowed from the dictionary that parts_of read. They are valid only as
    // long as it keeps those children.
    Dictionary* sub = nullptr;
    AtomArray* arr = nullptr;
    int64_t x = 0;
    std::string s;
};

Parts parts_of(Dictionary* d) {
    Parts p;
    // The three reads below go through p.sub, so the dictionary passed in must have a "sub" entry,
    // as those made by nested do.
    dictionary_getdictionary(d, gensym("sub"), &p.sub);
    dictionary_getatomarray(p.sub, gensym("arr"), &p.arr);
    dictionary_getlong(p.sub, gensym("x"), &p.x);
    dictionary_getstring(p.sub, gensym("s"), p.s);
    return p;
}

TEST(Dictionary, CloneIsDeepAndIndependent) {
    Dictionary* original = nested(1);
    auto* copy = as_dictionary(object_clone(original));
    ASSERT_NE(copy, nullptr);
    Parts o = parts_of(original);
    Parts c = parts_of(copy);
    ASSERT_NE(c.sub, nullptr);
    ASSERT_NE(c.arr, nullptr);
    EXPECT_NE(c.sub, o.sub);
    EXPECT_NE(c.arr, o.arr);
    EXPECT_EQ(c.x, 1);
    EXPECT_EQ(c.s, "t");
    EXPECT_EQ(text_of(atomarray_getatoms(c.arr)), text_of(atomarray_getatoms(o.arr)));

    // Changes a number, an array and a string below the top level of the copy. If any of them were
    // shared, the second reading of the original would show it.
    dictionary_appendlong(c.sub, gensym("x"), 2);
    Atom one[] = {atom_long(9)};
    atomarray_setatoms(c.arr, one);
    dictionary_appendstring(c.sub, gensym("s"), "changed");
    Parts after = parts_of(original);
    EXPECT_EQ(after.x, 1);
    EXPECT_EQ(after.s, "t");
    EXPECT_EQ(atomarray_getsize(after.arr), 2);

    // The copy outlives the original.
    object_free(original);
    EXPECT_EQ(parts_of(copy).x, 2);
    object_free(copy);
}

TEST(Dictionary, CloneToExistingReplacesTheContents) {
    Dictionary* src = nested(5);
    Dictionary* dst = dictionary_new();
    Dictionary* old_child = dictionary_new();
    // Watches the child that must disappear: the target owns it, so replacing the contents has to
    // free it.
    Watch watch(old_child);
    dictionary_appenddictionary(dst, gensym("old"), old_child);
    dictionary_appendlong(dst, gensym("n"), 77);

    ASSERT_EQ(dictionary_clone_to_existing(src, dst), ERR_NONE);
    EXPECT_EQ(watch.frees(), 1);
    std::vector<Symbol*> src_keys, dst_keys;
    dictionary_getkeys(src, src_keys);
    dictionary_getkeys(dst, dst_keys);
    // The target had the keys old, n and the source has n, sub. Equal key lists show that the old
    // entries went away and weren't just overwritten where the names match.
    EXPECT_EQ(dst_keys, src_keys);
    int64_t n = 0;
    EXPECT_EQ(dictionary_getlong(dst, gensym("n"), &n), ERR_NONE);
    EXPECT_EQ(n, 5);
    EXPECT_NE(parts_of(dst).sub, parts_of(src).sub);
    // With one dictionary as source and target, clearing the target before the copy would lose the
    // contents. Both entries must still be there.
    EXPECT_EQ(dictionary_clone_to_existing(dst, dst), ERR_NONE);
    EXPECT_EQ(dictionary_getentrycount(dst), 2);
    object_free(src);
    EXPECT_EQ(parts_of(dst).s, "t");
    object_free(dst);
}

TEST(Dictionary, ConcurrentAppendsAndClones) {
    constexpr int kWriters = 2;
    constexpr int kRounds = 200;
    Dictionary* d = dictionary_new();
    std::vector<std::thread> threads;
    for (int t = 0; t < kWriters; ++t) {
        threads.emplace_back([d, t] {
            for (int i = 0; i < kRounds; ++i) {
                Symbol* key = gensym("w" + std::to_string(t) + "_" + std::to_string(i));
                dictionary_appendlong(d, key, i);
                dictionary_appendstring(d, gensym("shared"), "s");
            }
        });
        threads.emplace_back([d] {
            // Each clone is taken while the writers append and is freed at once, so children
            // copied from a dictionary in motion must be whole and belong to the clone alone.
            for (int i = 0; i < kRounds; ++i) object_free(object_clone(d));
        });
    }
    for (std::thread& th : threads) th.join();
    // Two writers add 200 keys of their own, which makes 400, and the shared key counts once
    // however often it was replaced.
    EXPECT_EQ(dictionary_getentrycount(d), kWriters * kRounds + 1);
    object_free(d);
}

// ---- atom arrays, strings, binbufs, symbol arrays --------------------------------------

TEST(AtomArray, FreeChildrenFlagDecidesOwnership) {
    enum class Op { Replace, ReplaceKeepingChild, FreeArray };
    struct Case {
        const char* what;
        long flags;
        Op op;
        int frees;
    };
    const Case cases[] = {
        {"flag 1: setatoms frees the replaced child", ATOMARRAY_FLAG_FREECHILDREN, Op::Replace, 1},
        {"flag 1: a child still held is kept", ATOMARRAY_FLAG_FREECHILDREN, Op::ReplaceKeepingChild,
         0},
        {"flag 1: freeing the array frees the child", ATOMARRAY_FLAG_FREECHILDREN, Op::FreeArray,
         1},
        {"flag 0: setatoms frees nothing", 0, Op::Replace, 0},
        {"flag 0: freeing the array frees nothing", 0, Op::FreeArray, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<int> frees{0};
        Probe* child = probe(&frees);
        // The child stands in the array twice, yet the expected count is never above 1: the array
        // must free a child once, not once for each atom that names it.
        Atom atoms[] = {atom_long(1), atom_obj(child), atom_obj(child)};
        AtomArray* a = atomarray_new(atoms);
        atomarray_flags(a, c.flags);
        EXPECT_EQ(atomarray_getflags(a), c.flags);
        Atom keep[] = {atom_obj(child)};
        switch (c.op) {
            case Op::Replace:
                // Passes only the first atom, the number, so both places of the child are dropped.
                atomarray_setatoms(a, Atoms(atoms, 1));
                break;
            case Op::ReplaceKeepingChild:
                // One of the two places stays, and a child that is still named anywhere in the new
                // atoms must not be freed.
                atomarray_setatoms(a, keep);
                break;
            case Op::FreeArray:
                object_free(a);
                a = nullptr;
                break;
        }
        EXPECT_EQ(frees, c.frees);
        if (a) {
            // Takes the ownership away before the array is freed, so a child that is still in it
            // goes to the test, which frees it below.
            atomarray_flags(a, 0);
            object_free(a);
        }
        if (frees == 0) object_free(child);
        EXPECT_EQ(frees, 1);
    }
}

TEST(AtomArray, CloneGivesTheCopyItsOwnChildren) {
    for (long flags : {0L, ATOMARRAY_FLAG_FREECHILDREN}) {
        SCOPED_TRACE(flags);
        std::atomic<int> frees{0};
        Probe* shared = probe(&frees);  // has no clone routine
        String* s = string_new("abc");
        Atom atoms[] = {atom_obj(shared), atom_obj(s), atom_sym(gensym("z"))};
        AtomArray* a = atomarray_new(atoms);
        atomarray_flags(a, flags);
        auto* copy = as_atomarray(object_clone(a));
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(atomarray_getflags(copy), flags);
        Atoms got = atomarray_getatoms(copy);
        ASSERT_EQ(got.size(), 3u);
        // A probe can't be cloned, so the copy names the same one whatever the flag says.
        EXPECT_EQ(atom_getobj(&got[0]), static_cast<Object*>(shared));
        EXPECT_EQ(atom_getsym(&got[2]), gensym("z"));
        // An array that frees its children needs a string of its own in the copy, or both arrays
        // would free the same one. Without the flag the arrays only refer to the string and may
        // share it.
        if (flags) {
            Object* s2 = atom_getobj(&got[1]);
            EXPECT_NE(s2, s);
            EXPECT_STREQ(string_getptr(as_string(s2)), "abc");
        } else {
            EXPECT_EQ(atom_getobj(&got[1]), s);
        }
        object_free(a);
        EXPECT_EQ(frees, 0);  // with the flag the copy holds its own reference
        object_free(copy);
        // Neither array owned anything in this case, so the probe and the string are still alive
        // and are the test's to free.
        if (!flags) {
            EXPECT_EQ(frees, 0);
            object_free(shared);
            object_free(s);
        }
        EXPECT_EQ(frees, 1);
    }
}

TEST(AtomArray, CloneToExistingReplacesAtomsAndFlags) {
    std::atomic<int> frees{0};
    Atom old_atoms[] = {atom_obj(probe(&frees))};
    AtomArray* dst = atomarray_new(old_atoms);
    atomarray_flags(dst, ATOMARRAY_FLAG_FREECHILDREN);
    Atom src_atoms[] = {atom_long(1), atom_float(0.25), atom_sym(gensym("q"))};
    AtomArray* src = atomarray_new(src_atoms);

    ASSERT_EQ(atomarray_clone_to_existing(src, dst), ERR_NONE);
    // The old probe is freed under the flag the target had before the call. The check below shows
    // that the flags then become those of the source, so the old ones must be used before they are
    // replaced.
    EXPECT_EQ(frees, 1);
    EXPECT_EQ(atomarray_getflags(dst), 0);
    EXPECT_EQ(text_of(atomarray_getatoms(dst)), text_of(src_atoms));
    // Growing the source afterwards must not reach the target, which has its own storage for the
    // atoms.
    atomarray_appendatom(src, atom_long(2));
    EXPECT_EQ(atomarray_getsize(dst), 3);
    object_free(src);
    object_free(dst);
}

TEST(String, SetAppendAndIndependentCopies) {
    String* s = string_new("ab");
    string_append(s, "cd");
    EXPECT_STREQ(string_getptr(s), "abcd");
    auto* copy = as_string(object_clone(s));
    ASSERT_NE(copy, nullptr);
    string_set(s, "x");
    EXPECT_STREQ(string_getptr(copy), "abcd");
    // A null text is allowed and means the empty one.
    String* other = string_new(nullptr);
    EXPECT_STREQ(string_getptr(other), "");
    EXPECT_EQ(string_clone_to_existing(s, other), ERR_NONE);
    EXPECT_STREQ(string_getptr(other), "x");
    for (String* x : {s, copy, other}) object_free(x);
}

TEST(Binbuf, SetReplacesAppendExtendsAndTextMatchesTheAtomForm) {
    Binbuf* b = binbuf_new();
    Atom first[] = {atom_long(1), atom_sym(gensym("two words"))};
    Atom second[] = {atom_float(3.0), atom_sym(gensym(""))};
    binbuf_set(b, second);
    // Replaces what the line above set. If set appended instead, the text would begin with the
    // second pair.
    binbuf_set(b, first);
    binbuf_append(b, second);
    std::vector<Atom> all{first[0], first[1], second[0], second[1]};
    std::string text;
    EXPECT_EQ(binbuf_totext(b, text), ERR_NONE);
    // The text has to be the same as for a plain vector of the four atoms: 1 "two words" 3. ""
    // with the symbols quoted where the atom form needs it.
    EXPECT_EQ(text, atom_gettext(all));
    EXPECT_EQ(binbuf_getatoms(b).size(), all.size());
    object_free(b);
}

TEST(SymbolArray, SortsByTheBytesOfTheTexts) {
    std::vector<Symbol*> syms;
    for (const char* t : {"b", "B", "ab", "a b", "", "a", "\xc3\xa9", "_"})
        syms.push_back(gensym(t));
    symbolarray_sort(syms);
    std::vector<std::string> texts;
    for (Symbol* s : syms) texts.push_back(s->s_name);
    // Capitals come before the underscore and small letters after it, as their byte values do. The
    // last text begins with byte 0xC3, so it sorts last only if bytes are compared as unsigned; as
    // signed char it would be negative and come first.
    EXPECT_EQ(texts, (std::vector<std::string>{"", "B", "_", "a", "a b", "ab", "b", "\xc3\xa9"}));
}

// ---- registries --------------------------------------------------------------------

struct RegistryKind {
    const char* what;
    // Gives the namespace symbol, under which object_findregistered must see the same object.
    Symbol* (*ns)();
    Object* (*make)();
    // Takes over the caller's reference to the object and returns the object now registered, which
    // may be another one. The name is passed by address because a null or empty one is replaced by
    // a made-up name.
    Object* (*reg)(Object*, Symbol**);
    // Adds a reference to what it finds, so each success must be matched by one `release`.
    Object* (*find)(Symbol*);
    Err (*release)(Object*);
};

// The lambdas only convert between Object* and the typed functions, so one test body can run over
// the three registries. They capture nothing and therefore turn into plain function pointers.
const RegistryKind kRegistries[] = {
    {"dictionary", sym_dictionary, []() -> Object* { return dictionary_new(); },
     [](Object* o, Symbol** n) -> Object* { return dictobj_register(as_dictionary(o), n); },
     [](Symbol* n) -> Object* { return dictobj_findregistered_retain(n); },
     [](Object* o) { return dictobj_release(as_dictionary(o)); }},
    {"atomarray", sym_atomarray, []() -> Object* { return atomarray_new({}); },
     [](Object* o, Symbol** n) -> Object* { return arrayobj_register(as_atomarray(o), n); },
     [](Symbol* n) -> Object* { return arrayobj_findregistered_retain(n); },
     [](Object* o) { return arrayobj_release(as_atomarray(o)); }},
    {"string", sym_string, []() -> Object* { return string_new("s"); },
     [](Object* o, Symbol** n) -> Object* { return stringobj_register(as_string(o), n); },
     [](Symbol* n) -> Object* { return stringobj_findregistered_retain(n); },
     [](Object* o) { return stringobj_release(as_string(o)); }},
};

TEST(Registry, ObjectLivesUntilItsLastReference) {
    for (const RegistryKind& k : kRegistries) {
        for (bool empty_symbol : {false, true}) {
            SCOPED_TRACE(std::string(k.what) + (empty_symbol ? " (empty name)" : " (null name)"));
            Object* o = k.make();
            Watch watch(o);
            // Null and the empty symbol both ask for a new name, which is why the checks below
            // want one that is set and not empty.
            Symbol* name = empty_symbol ? gensym("") : nullptr;
            ASSERT_EQ(k.reg(o, &name), o);
            ASSERT_NE(name, nullptr);
            EXPECT_NE(name->s_name[0], '\0');
            EXPECT_EQ(object_findregistered(k.ns(), name), o);

            EXPECT_EQ(k.find(name), o);  // a second reference
            EXPECT_EQ(k.release(o), ERR_NONE);
            // Two references were held, one from the registration and one from the find. The first
            // release must leave both the object and its name in place.
            EXPECT_EQ(watch.frees(), 0);
            EXPECT_EQ(object_findregistered(k.ns(), name), o);
            // The last reference may go through object_free as well.
            if (empty_symbol)
                object_free(o);
            else
                EXPECT_EQ(k.release(o), ERR_NONE);
            EXPECT_EQ(watch.frees(), 1);
            // The name has to vanish with the last reference, or a later search would give out a
            // freed object.
            EXPECT_EQ(object_findregistered(k.ns(), name), nullptr);
            EXPECT_EQ(k.find(name), nullptr);
        }
    }
}

TEST(Registry, ATakenNameAnswersTheRegisteredObject) {
    for (const RegistryKind& k : kRegistries) {
        SCOPED_TRACE(k.what);
        Symbol* name = gensym(std::string("containers_taken_") + k.what);
        Object* first = k.make();
        Object* second = k.make();
        Watch first_watch(first);
        Watch second_watch(second);
        Symbol* n1 = name;
        ASSERT_EQ(k.reg(first, &n1), first);
        EXPECT_EQ(n1, name);
        Symbol* n2 = name;
        // The name is taken, so the answer is the first object with one more reference, and the
        // caller must go on with that one and forget `second`.
        EXPECT_EQ(k.reg(second, &n2), first);
        EXPECT_EQ(second_watch.frees(), 1);  // the caller's reference to it was handed over
        EXPECT_EQ(object_findregistered(k.ns(), name), first);
        // Both callers now hold a reference to the first object.
        k.release(first);
        // Two references came from the two registrations, so the first release can't free the
        // object and the second must.
        EXPECT_EQ(first_watch.frees(), 0);
        k.release(first);
        EXPECT_EQ(first_watch.frees(), 1);
        EXPECT_EQ(k.find(name), nullptr);
    }
}

TEST(Registry, FindIgnoresObjectsOfOtherClasses) {
    Symbol* name = gensym("containers_cross_kind");
    Dictionary* d = dictionary_new();
    Symbol* n = name;
    ASSERT_EQ(dictobj_register(d, &n), d);
    // The name is in use, but by a dictionary. The two other finders must answer null and not
    // return an object of the wrong class.
    EXPECT_EQ(arrayobj_findregistered_retain(name), nullptr);
    EXPECT_EQ(stringobj_findregistered_retain(name), nullptr);
    dictobj_release(d);
}

// Registering under a name another thread is releasing at that moment: the
// answer must be an object that is still alive, never the one being freed.
TEST(Registry, TwoThreadsRegisteringAndReleasingOneNameSeeOnlyLiveObjects) {
    for (const RegistryKind& k : kRegistries) {
        SCOPED_TRACE(k.what);
        Symbol* name = gensym(std::string("containers_contested_") + k.what);
        std::atomic<bool> failed{false};
        auto churn = [&] {
            for (int i = 0; i < 5000 && !failed; ++i) {
                Symbol* n = name;
                // The new object's reference is given up here: either it is registered and
                // returned, or it is freed and the other thread's object comes back with a
                // reference for this thread.
                Object* o = k.reg(k.make(), &n);
                // A live object under the unchanged name is the only right answer. The flag is
                // shared, so the first failure ends both loops.
                if (!o || !object_valid(o) || n != name) failed = true;
                if (o) k.release(o);
            }
        };
        std::thread a(churn), b(churn);
        a.join();
        b.join();
        EXPECT_FALSE(failed);
        // Each registration was paired with a release, so once both threads are done nothing may
        // be left under the name.
        EXPECT_EQ(object_findregistered(k.ns(), name), nullptr);
    }
}

// ---- model runs: seeded random operations checked against a plain model ------------

// The random choices of one run, reproducible from its seed.
struct Dice {
    std::mt19937 rng;
    explicit Dice(uint32_t seed) : rng(seed) {}
    // Gives 0 to n - 1, so n must be at least 1. Callers that pick from a container check first
    // that it isn't empty, or add to the size.
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
    bool chance(int percent) { return below(100) < percent; }
};

// Values of a run, each with its own free count: every one must be freed
// exactly once over the run, by the container or by the test once it is the
// test's again. Indexes, not pointers, so nothing reads a freed value.
struct Values {
    // A deque because emplace_back leaves the existing elements where they are. The probes keep
    // pointers to these counters, which a growing vector would invalidate.
    std::deque<std::atomic<int>> frees;
    std::vector<Probe*> made;
    std::vector<int> expected;  // the frees each value must have had by now

    int make() {
        frees.emplace_back(0);
        expected.push_back(0);
        // The probe's id is the same as its index here. The list run relies on that when it sorts
        // probes by id and the model by index.
        made.push_back(probe(&frees.back(), 0, static_cast<int>(made.size())));
        return static_cast<int>(made.size()) - 1;
    }
    // The index -1 stands for a stored null, so callers can pass a model value straight through.
    Object* operator[](int v) const { return v < 0 ? nullptr : made[static_cast<size_t>(v)]; }
    // The container gave value `v` back: the test frees it.
    void give_back(int v) {
        object_free(made[static_cast<size_t>(v)]);
        // The test's own frees are counted as expected too, so a value that the container frees as
        // well shows up as 2 against 1.
        ++expected[static_cast<size_t>(v)];
    }
    // Compares the counters with the expected numbers without looking at the probes, many of which
    // are gone by now.
    void expect_counts() const {
        for (size_t v = 0; v < made.size(); ++v) ASSERT_EQ(frees[v], expected[v]) << "value " << v;
    }
};

// Where a run grows the container to and shrinks it back to: a new random
// size each time it gets there, sometimes small, so the runs cross every
// size at which a container changes how it keeps its contents.
struct Tide {
    size_t target = 0;
    bool growing = true;
    // Whether this step should grow the container of `size` (of at most `pool`).
    bool grow(Dice& dice, size_t size, size_t pool) {
        // A new target is drawn only when the old one is reached. Growing at size 40 with target
        // 40 may draw 7; as 7 is not above 40 the tide turns, and it keeps falling until the size
        // is 7 or less.
        if (growing ? size >= target : size <= target) {
            // About three targets in ten lie between 0 and 9, and the rest are spread over 0 to
            // `pool`, both ends included.
            target = dice.chance(30) ? static_cast<size_t>(dice.below(10))
                                     : static_cast<size_t>(dice.below(static_cast<int>(pool) + 1));
            growing = target > size;
        }
        return growing;
    }
};

TEST(Hashtab, AgreesWithAModelOverRandomOperations) {
    struct Case {
        uint32_t seed;
        // The size hint given to hashtab_new. Most runs pass 0 and one passes 64, so both ways of
        // starting a table are covered.
        long hint;
        long table_flags;
        int pool;
        int steps;
    };
    const Case cases[] = {
        {1, 0, 0, 300, 4000},
        {2, 0, 0, 700, 5000},
        {3, 64, 0, 120, 3000},
        {4, 0, OBJ_FLAG_REF, 200, 2000},
    };
    // The full check looks up the whole key pool, so it runs on each 16th step only. The key a
    // step has drawn is looked up on each step.
    constexpr int kCheckEvery = 16;
    for (const Case& c : cases) {
        SCOPED_TRACE("seed " + std::to_string(c.seed));
        Dice dice(c.seed);
        // Keys: consecutive numbers, numbers with leading zeros (same numbers,
        // other symbols), digit strings too long to be numbers, words, objects.
        struct Key {
            const void* p;
            bool sym;
        };
        std::vector<Key> keys;
        std::vector<Probe*> objkeys;
        // Five numbers in a row give two plain numbers, one with zeros in front, one long number
        // or word, and one object. For instance 7 gives "01" and 12 gives "0002", which equal the
        // keys "1" and "2" as numbers but are different symbols.
        for (int i = 0; static_cast<int>(keys.size()) < c.pool; ++i) {
            switch (i % 5) {
                case 0:
                case 1:
                    keys.push_back({gensym(std::to_string(i)), true});
                    break;
                case 2:
                    keys.push_back({gensym((i % 3 ? "0" : "000") + std::to_string(i / 5)), true});
                    break;
                case 3:
                    keys.push_back({gensym(i % 2 ? "ht_model_" + std::to_string(i)
                                                 : "1234567890123456789" + std::to_string(i)),
                                    true});
                    break;
                default:
                    objkeys.push_back(probe(nullptr));
                    keys.push_back({objkeys.back(), false});
                    break;
            }
        }
        struct Stored {
            Key key;
            int value;  // -1: null
            long flags;
        };
        std::vector<Stored> model;  // in insertion order
        auto find = [&](const void* k) {
            return std::find_if(model.begin(), model.end(),
                                [k](const Stored& s) { return s.key.p == k; });
        };
        // The table frees a value only if it isn't null and neither the table nor the entry says
        // otherwise. `removed` uses this to decide who does the free.
        auto owns = [&](const Stored& s) {
            return s.value >= 0 && !(c.table_flags & OBJ_FLAG_REF) &&
                   !(s.flags & (OBJ_FLAG_REF | OBJ_FLAG_DATA));
        };
        Values values;
        // The table freed the value (its own) or gave it back (the test's).
        auto removed = [&](const Stored& s) {
            if (s.value < 0) return;
            if (owns(s))
                ++values.expected[static_cast<size_t>(s.value)];
            else
                values.give_back(s.value);
        };
        auto store = [&](Hashtab* h, Key k, Object* v, long flags) {
            return k.sym ? hashtab_storeflags(h, static_cast<Symbol*>(const_cast<void*>(k.p)), v,
                                              flags)
                         : hashtab_storeflags(h, static_cast<Object*>(const_cast<void*>(k.p)), v,
                                              flags);
        };
        auto lookup = [](Hashtab* h, Key k, Object** v) {
            return k.sym ? hashtab_lookup(h, static_cast<Symbol*>(const_cast<void*>(k.p)), v)
                         : hashtab_lookup(h, static_cast<Object*>(const_cast<void*>(k.p)), v);
        };
        auto remove = [](Hashtab* h, Key k, bool free_value) {
            auto* s = static_cast<Symbol*>(const_cast<void*>(k.p));
            auto* o = static_cast<Object*>(const_cast<void*>(k.p));
            if (free_value) return k.sym ? hashtab_delete(h, s) : hashtab_delete(h, o);
            return k.sym ? hashtab_chuckkey(h, s) : hashtab_chuckkey(h, o);
        };
        auto expect_lookup = [&](Hashtab* h, Key k) {
            // Starts from a real pointer where there is one, so a miss that didn't write null
            // would be noticed. The address is only compared and never followed, as the probe may
            // be gone.
            Object* v = values.made.empty() ? nullptr : values.made[0];
            auto it = find(k.p);
            if (it == model.end()) {
                ASSERT_EQ(lookup(h, k, &v), ERR_GENERIC);
                ASSERT_EQ(v, nullptr);
            } else {
                ASSERT_EQ(lookup(h, k, &v), ERR_NONE);
                ASSERT_EQ(v, values[it->value]);
            }
        };
        auto expect_all = [&](Hashtab* h) {
            ASSERT_EQ(hashtab_getsize(h), static_cast<long>(model.size()));
            // Goes through the whole pool, not just the stored keys, so keys that are absent or
            // were deleted must be reported as missing too.
            for (const Key& k : keys) expect_lookup(h, k);
            std::vector<Symbol*> symkeys;
            std::vector<Object*> okeys;
            std::vector<const void*> order;
            std::vector<Object*> order_values;
            for (const Stored& s : model) {
                if (s.key.sym)
                    symkeys.push_back(static_cast<Symbol*>(const_cast<void*>(s.key.p)));
                else
                    okeys.push_back(static_cast<Object*>(const_cast<void*>(s.key.p)));
                // Symbols and objects go into one order here, for the walk by hashtab_funall. The
                // two lists above keep only their own kind.
                order.push_back(s.key.p);
                order_values.push_back(values[s.value]);
            }
            ASSERT_EQ(hashtab_getkeys(h), symkeys);
            ASSERT_EQ(hashtab_getobjkeys(h), okeys);
            std::vector<const void*> seen;
            std::vector<Object*> seen_values;
            hashtab_funall(h, [&](const void* k, Object* v) {
                seen.push_back(k);
                seen_values.push_back(v);
            });
            ASSERT_EQ(seen, order);
            ASSERT_EQ(seen_values, order_values);
            values.expect_counts();
        };

        Hashtab* h = hashtab_new(c.hint);
        hashtab_flags(h, c.table_flags);
        Tide tide;
        for (int step = 0; step < c.steps; ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            const Key k = keys[static_cast<size_t>(dice.below(c.pool))];
            // The tide doesn't force a step. It only shifts the odds: stores take about 75 in 100
            // steps while growing and 20 while shrinking, and most of the rest remove.
            bool grow = tide.grow(dice, model.size(), keys.size());
            int roll = dice.below(100);
            // Clears the table in about 3 of 1000 steps, whatever the other roll says, so the run
            // also begins again from an empty table at odd moments.
            if (dice.below(1000) < 3) {
                ASSERT_EQ(hashtab_clear(h), ERR_NONE);
                for (const Stored& s : model) removed(s);
                model.clear();
            } else if (roll < (grow ? 75 : 20)) {
                // A new value, a null DATA one, a REF one, or the same one again.
                auto it = find(k.p);
                int v = -1;
                long flags = 0;
                int kind = dice.below(10);
                // Stores the value that is already there with its old flags, which must change
                // nothing and free nothing. If the key is missing or holds null, the roll falls
                // through to a new value.
                if (kind == 0 && it != model.end() && it->value >= 0) {
                    v = it->value;
                    flags = it->flags;
                } else if (kind == 1) {
                    // The value stays -1, so a null is stored. The DATA flag marks it as nothing
                    // to free.
                    flags = OBJ_FLAG_DATA;
                } else {
                    v = values.make();
                    flags = kind == 2 ? OBJ_FLAG_REF : 0;
                }
                ASSERT_EQ(store(h, k, values[v], flags), ERR_NONE);
                if (it == model.end()) {
                    model.push_back({k, v, flags});
                } else {
                    // Copied first because the next line overwrites it, and the old flags decide
                    // who frees the old value.
                    Stored old = *it;
                    *it = {k, v, flags};
                    // Storing the same value again keeps it alive, so it must not be counted as
                    // removed.
                    if (old.value != v) removed(old);
                }
            } else if (roll < (grow ? 92 : 90)) {
                // Mostly a key that is there.
                Key target =
                    !model.empty() && dice.chance(80)
                        ? model[static_cast<size_t>(dice.below(static_cast<int>(model.size())))].key
                        : k;
                bool free_value = dice.chance(70);
                auto it = find(target.p);
                // A key that isn't stored must give an error, whether the value would be freed or
                // not.
                ASSERT_EQ(remove(h, target, free_value),
                          it == model.end() ? ERR_GENERIC : ERR_NONE);
                if (it != model.end()) {
                    // The erase below makes the iterator invalid, so the entry is copied before
                    // it.
                    Stored old = *it;
                    model.erase(it);
                    if (free_value)
                        removed(old);
                    else if (old.value >= 0)
                        values.give_back(old.value);
                }
            }
            ASSERT_EQ(hashtab_getsize(h), static_cast<long>(model.size()));
            expect_lookup(h, k);
            if (step % kCheckEvery == 0) expect_all(h);
        }
        expect_all(h);
        object_free(h);
        // The model still lists what was in the table when it was freed: values the table owned
        // count as freed by it, and the others are freed here.
        for (const Stored& s : model) removed(s);  // freed with it, or the test's now
        values.expect_counts();
        for (size_t v = 0; v < values.made.size(); ++v)
            EXPECT_EQ(values.frees[v], 1) << "value " << v;
        // The key objects go last, after the table that was using them as keys.
        for (Probe* p : objkeys) object_free(p);
    }
}

// Floats are compared with == here, not by their bytes as in the atom text tests. The runs only
// use finite eighths, which a double holds exactly. Symbols can be compared by address because
// there is one symbol for each text.
bool same_atoms(Atoms a, const std::vector<Atom>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].a_type != b[i].a_type) return false;
        switch (a[i].a_type) {
            case AtomType::Long:
                if (a[i].a_w.w_long != b[i].a_w.w_long) return false;
                break;
            case AtomType::Float:
                if (a[i].a_w.w_float != b[i].a_w.w_float) return false;
                break;
            case AtomType::Sym:
                if (a[i].a_w.w_sym != b[i].a_w.w_sym) return false;
                break;
            default:
                if (a[i].a_w.w_obj != b[i].a_w.w_obj) return false;
                break;
        }
    }
    return true;
}

TEST(Dictionary, AgreesWithAModelOverRandomOperations) {
    struct Case {
        uint32_t seed;
        int pool;
        int steps;
        // How many steps pass between full checks. The small pool is checked on each step and the
        // largest only on each 64th, as a full check walks the whole pool.
        int check_every;
    };
    const Case cases[] = {
        {11, 24, 3000, 1},     // around the size where keys stop being walked
        {12, 300, 4000, 16},   // index growth and shrinking by deletes
        {13, 2600, 3000, 64},  // past the largest block of entries
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("seed " + std::to_string(c.seed));
        Dice dice(c.seed);
        std::vector<Symbol*> keys;
        for (int i = 0; i < c.pool; ++i)
            keys.push_back(
                gensym("dict_model_" + std::to_string(c.seed) + "_" + std::to_string(i)));
        // Children the dictionary owns (strings, dictionaries, atom arrays),
        // each with a watch counting its frees; probes it holds by reference.
        struct Child {
            Object* obj;
            // The child's number, which is also written into dictionary and array children, so a
            // later read can tell that an entry still holds the right child with its contents
            // intact.
            int64_t n;
        };
        std::vector<Child> children;
        // A Watch can be neither copied nor moved, so a vector couldn't grow with it. A deque adds
        // at the end and leaves the others in place.
        std::deque<Watch> watches;
        std::vector<int> expected;                     // frees of each child by now
        // Finds a child's number by its address. Entries must be erased when a child goes, because
        // a later child may be given the same address.
        std::unordered_map<Object*, size_t> child_at;  // the live children
        std::atomic<int> ref_frees{0};
        // They are never entered in child_at, so owned_of passes over them. The dictionary must
        // not free them, and the test does so at the end.
        Probe* refs[] = {probe(&ref_frees), probe(&ref_frees)};
        auto child = [&]() -> Object* {
            auto n = static_cast<int64_t>(children.size());
            Object* o = nullptr;
            switch (dice.below(3)) {
                case 0:
                    o = string_new(
                        std::string(static_cast<size_t>(dice.below(90)), 'a' + n % 26).c_str());
                    break;
                case 1: {
                    Dictionary* d = dictionary_new();
                    dictionary_appendlong(d, gensym("n"), n);
                    o = d;
                    break;
                }
                default: {
                    Atom two[] = {atom_long(n), atom_long(n + 1)};
                    o = atomarray_new(two);
                    break;
                }
            }
            children.push_back({o, n});
            watches.emplace_back(o);
            expected.push_back(0);
            child_at[o] = children.size() - 1;
            return o;
        };
        // A child's last holder let it go: the dictionary freed it, or the test does.
        auto gone = [&](Object* o, bool test_frees) {
            // The number is looked up and the address erased before the free, so the map never
            // names a freed object.
            size_t i = child_at.at(o);
            child_at.erase(o);
            if (test_frees) object_free(o);
            ++expected[i];
        };
        // A child may stand several times in one entry but is freed once, so each is listed once.
        // Objects that aren't in child_at belong to nobody here and are left out.
        auto owned_of = [&](const std::vector<Atom>& atoms) {
            std::vector<Object*> owned;
            for (const Atom& a : atoms)
                if (a.a_type == AtomType::Obj && child_at.count(a.a_w.w_obj) &&
                    std::find(owned.begin(), owned.end(), a.a_w.w_obj) == owned.end())
                    owned.push_back(a.a_w.w_obj);
            return owned;
        };
        std::vector<std::pair<Symbol*, std::vector<Atom>>> model;  // in insertion order
        auto find = [&](Symbol* k) {
            return std::find_if(model.begin(), model.end(),
                                [k](const auto& e) { return e.first == k; });
        };
        auto model_put = [&](Symbol* k, const std::vector<Atom>& atoms) {
            auto it = find(k);
            if (it == model.end()) {
                model.emplace_back(k, atoms);
                return;
            }
            // Replacing an entry makes the dictionary free the children that the new atoms no
            // longer name. Those named again stay alive, even if they move or appear fewer times.
            for (Object* o : owned_of(it->second))
                if (std::none_of(atoms.begin(), atoms.end(), [o](const Atom& a) {
                        return a.a_type == AtomType::Obj && a.a_w.w_obj == o;
                    }))
                    gone(o, false);
            it->second = atoms;
        };
        // Atoms for `key`: single numbers and symbols, lists across the two
        // atoms kept in an entry, children (some held twice, in no order), the
        // key's own atoms with a part of them kept.
        auto atoms_for = [&](Symbol* key) {
            std::vector<Atom> atoms;
            auto it = find(key);
            switch (dice.below(9)) {
                case 0:
                    atoms.push_back(atom_long(dice.below(1000) - 500));
                    break;
                case 1:
                    atoms.push_back(atom_float(dice.below(1000) / 8.0));
                    break;
                case 2:
                    atoms.push_back(atom_sym(keys[static_cast<size_t>(dice.below(c.pool))]));
                    break;
                case 3:
                case 4:
                    // Gives one to five atoms. Most are numbers, and now and then one is a probe
                    // that the dictionary holds without owning.
                    for (int n = 1 + dice.below(5); n > 0; --n)
                        atoms.push_back(dice.chance(80) ? atom_long(n) : atom_obj(refs[n % 2]));
                    break;
                case 5:
                    atoms.push_back(atom_obj(child()));
                    break;
                case 6: {
                    std::vector<Object*> made;
                    // Makes two to five children and then names them six to nine times more, so
                    // the entry has 8 to 14 atoms. The shuffle separates the repeats, so finding
                    // them can't rely on neighbours.
                    for (int n = 2 + dice.below(4); n > 0; --n) {
                        made.push_back(child());
                        atoms.push_back(atom_obj(made.back()));
                    }
                    for (int n = 6 + dice.below(4); n > 0; --n)
                        atoms.push_back(atom_obj(
                            made[static_cast<size_t>(dice.below(static_cast<int>(made.size())))]));
                    std::shuffle(atoms.begin(), atoms.end(), dice.rng);
                    break;
                }
                // Keeps each old atom with 60 in 100 odds, so some owned children stay and others
                // drop out in the same replacement. The 7 at the end makes sure that the list is
                // never empty.
                default:
                    if (it != model.end())
                        for (const Atom& a : it->second)
                            if (dice.chance(60)) atoms.push_back(a);
                    atoms.push_back(atom_long(7));
                    break;
            }
            return atoms;
        };
        auto expect_entry = [&](Dictionary* d, Symbol* k) {
            auto it = find(k);
            Atoms got;
            if (it == model.end()) {
                ASSERT_FALSE(dictionary_hasentry(d, k));
                ASSERT_EQ(dictionary_getatoms(d, k, &got), ERR_GENERIC);
                return;
            }
            ASSERT_TRUE(dictionary_hasentry(d, k));
            ASSERT_EQ(dictionary_getatoms(d, k, &got), ERR_NONE);
            ASSERT_TRUE(same_atoms(got, it->second)) << k->s_name << ": " << text_of(got);
            const std::vector<Atom>& a = it->second;
            if (a.size() == 1 && a[0].a_type == AtomType::Long) {
                int64_t v = 0;
                ASSERT_EQ(dictionary_getlong(d, k, &v), ERR_NONE);
                ASSERT_EQ(v, a[0].a_w.w_long);
            }
            if (a.size() == 1 && a[0].a_type == AtomType::Obj && child_at.count(a[0].a_w.w_obj)) {
                Object* o = a[0].a_w.w_obj;
                std::string s;
                Dictionary* sub = nullptr;
                AtomArray* arr = nullptr;
                // Of the three typed getters just the one for the child's class may succeed, so
                // each result is compared with the matching cast.
                ASSERT_EQ(dictionary_getstring(d, k, s) == ERR_NONE, as_string(o) != nullptr);
                ASSERT_EQ(dictionary_getdictionary(d, k, &sub) == ERR_NONE,
                          as_dictionary(o) != nullptr);
                ASSERT_EQ(dictionary_getatomarray(d, k, &arr) == ERR_NONE,
                          as_atomarray(o) != nullptr);
                // Children are told apart by their contents here: a dictionary must hold its
                // number under "n" and an array must read as n and n + 1.
                int64_t n = children[child_at.at(o)].n;
                if (String* str = as_string(o)) {
                    EXPECT_EQ(s, string_getptr(str));
                }
                if (sub) {
                    int64_t v = -1;
                    EXPECT_EQ(dictionary_getlong(sub, gensym("n"), &v), ERR_NONE);
                    EXPECT_EQ(v, n);
                }
                if (arr) {
                    EXPECT_EQ(text_of(atomarray_getatoms(arr)),
                              std::to_string(n) + " " + std::to_string(n + 1));
                }
            }
        };
        auto expect_all = [&](Dictionary* d) {
            ASSERT_EQ(dictionary_getentrycount(d), static_cast<long>(model.size()));
            std::vector<Symbol*> want_keys, got_keys;
            for (const auto& e : model) want_keys.push_back(e.first);
            ASSERT_EQ(dictionary_getkeys(d, got_keys), ERR_NONE);
            ASSERT_EQ(got_keys, want_keys);
            // The entries come as views into the dictionary, in the order of the keys. They are
            // compared right away, before another step can change what they point to.
            std::vector<std::pair<Symbol*, Atoms>> entries;
            ASSERT_EQ(dictionary_getentries(d, entries), ERR_NONE);
            ASSERT_EQ(entries.size(), model.size());
            for (size_t i = 0; i < model.size(); ++i) {
                ASSERT_EQ(entries[i].first, model[i].first);
                ASSERT_TRUE(same_atoms(entries[i].second, model[i].second)) << "entry " << i;
            }
            for (Symbol* k : keys) expect_entry(d, k);
            for (size_t i = 0; i < children.size(); ++i)
                ASSERT_EQ(watches[i].frees(), expected[i]) << "child " << i;
            // The probes were only lent to the dictionary, so no operation may have freed them
            // yet.
            ASSERT_EQ(ref_frees, 0);
        };

        Dictionary* d = dictionary_new();
        Tide tide;
        for (int step = 0; step < c.steps; ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            Symbol* k = keys[static_cast<size_t>(dice.below(c.pool))];
            bool grow = tide.grow(dice, model.size(), keys.size());
            int roll = dice.below(100);
            if (dice.below(1000) < 2) {
                ASSERT_EQ(dictionary_clear(d), ERR_NONE);
                for (const auto& e : model)
                    for (Object* o : owned_of(e.second)) gone(o, false);
                model.clear();
            } else if (roll < (grow ? 55 : 15)) {
                std::vector<Atom> atoms;
                if (dice.chance(10) && find(k) != model.end()) {
                    // The entry's own atoms, lent by the dictionary, given back to it.
                    Atoms own;
                    ASSERT_EQ(dictionary_getatoms(d, k, &own), ERR_NONE);
                    // Copied before the call, because the view points at atoms the dictionary
                    // keeps and the call replaces that entry. The model needs them afterwards. The
                    // call itself must cope with being given its own storage.
                    atoms.assign(own.begin(), own.end());
                    ASSERT_EQ(dictionary_appendatoms(d, k, own), ERR_NONE);
                } else {
                    atoms = atoms_for(k);
                    ASSERT_EQ(dictionary_appendatoms(d, k, atoms), ERR_NONE);
                }
                model_put(k, atoms);
            } else if (roll < (grow ? 75 : 25)) {
                // A batch, keys repeated within it; each key's atoms in order.
                std::vector<std::vector<Atom>> lists;
                std::vector<Symbol*> batch_keys;
                // Up to 64 entries while growing and up to 8 while shrinking, and never an empty
                // batch.
                for (int n = 1 + dice.below(grow ? 64 : 8); n > 0; --n) {
                    // One time in ten the key before is used again, so a batch replaces an entry
                    // it has just made. The children of the first list are then freed within the
                    // same call.
                    Symbol* bk = dice.chance(10) && !batch_keys.empty()
                                     ? batch_keys.back()
                                     : keys[static_cast<size_t>(dice.below(c.pool))];
                    batch_keys.push_back(bk);
                    lists.push_back(atoms_for(bk));
                    // A later atoms_for may look at the model for this key.
                    model_put(bk, lists.back());
                }
                // Holds only views into `lists`, so the lists must stay unchanged until the call
                // is over. That is why the batch is put together after the last list has been
                // added.
                std::vector<std::pair<Symbol*, Atoms>> batch;
                for (size_t i = 0; i < lists.size(); ++i)
                    batch.emplace_back(batch_keys[i], Atoms(lists[i]));
                ASSERT_EQ(dictionary_appendentries(d, batch), ERR_NONE);
            } else if (roll < 95) {
                Symbol* target =
                    !model.empty() && dice.chance(85)
                        ? model[static_cast<size_t>(dice.below(static_cast<int>(model.size())))]
                              .first
                        : k;
                bool free_owned = dice.chance(70);
                auto it = find(target);
                Err want = it == model.end() ? ERR_GENERIC : ERR_NONE;
                ASSERT_EQ(free_owned ? dictionary_deleteentry(d, target)
                                     : dictionary_chuckentry(d, target),
                          want);
                if (it != model.end()) {
                    // Copied before the erase, since the children that were in the entry still
                    // have to be settled.
                    std::vector<Atom> old = it->second;
                    model.erase(it);
                    // After a delete the dictionary has freed the children. After a chuck they are
                    // the test's, which frees each one once even if it was in the entry several
                    // times.
                    for (Object* o : owned_of(old)) gone(o, !free_owned);
                }
            }
            expect_entry(d, k);
            if (step % c.check_every == 0) expect_all(d);
        }
        expect_all(d);
        // Frees what is still stored. The loop below then marks those children as gone, so that in
        // the end each child made during the run has been freed exactly once.
        object_free(d);
        for (const auto& e : model)
            for (Object* o : owned_of(e.second)) gone(o, false);
        for (size_t i = 0; i < children.size(); ++i)
            EXPECT_EQ(watches[i].frees(), 1) << "child " << i;
        EXPECT_EQ(ref_frees, 0);
        for (Probe* p : refs) object_free(p);
    }
}

TEST(String, AgreesWithAModelAcrossTheInlineLimit) {
    // Lengths about the most a string keeps inside itself, and anything up to a few hundred.
    const int near_limit[] = {0, 1, 62, 63, 64, 65, 126, 127, 128};
    for (uint32_t seed : {21u, 22u, 23u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Dice dice(seed);
        auto text = [&](size_t n) {
            std::string t;
            // Draws characters from '!' to 'z'. There is never a NUL among them, so strlen must
            // give the model's length.
            for (size_t i = 0; i < n; ++i) t += static_cast<char>('!' + dice.below(90));
            return t;
        };
        auto length = [&] {
            return static_cast<size_t>(dice.chance(50) ? near_limit[dice.below(9)]
                                                       : dice.below(400));
        };
        std::string model = text(length());
        String* s = string_new(model.c_str());
        String* other = string_new(nullptr);
        std::string other_model;
        for (int step = 0; step < 3000; ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            switch (dice.below(9)) {
                case 0:
                case 1:
                    model = text(length());
                    string_set(s, model.c_str());
                    break;
                case 2:
                case 3: {
                    std::string more = text(static_cast<size_t>(dice.below(70)));
                    string_append(s, more.c_str());
                    model += more;
                    break;
                }
                case 4:
                    // Null and the empty text must have the same effect, so one of them is picked
                    // at random and the model is cleared for both.
                    if (dice.chance(50))
                        string_set(s, nullptr);
                    else
                        string_set(s, "");
                    model.clear();
                    break;
                case 5:
                    // Its own text, appended to itself.
                    string_append(s, string_getptr(s));
                    model += model;
                    break;
                case 6: {
                    // A tail of its own text becomes its text.
                    size_t from =
                        model.empty()
                            ? 0
                            : static_cast<size_t>(dice.below(static_cast<int>(model.size())));
                    // Source and target overlap here: with "abcdef" and from = 2 the text has to
                    // become "cdef", so the copy must not damage what it still has to read.
                    string_set(s, string_getptr(s) + from);
                    model.erase(0, from);
                    break;
                }
                case 7:
                    // Copies in this direction, and in the other one below, let long texts replace
                    // short ones and the reverse. The model is copied along with it.
                    ASSERT_EQ(string_clone_to_existing(s, other), ERR_NONE);
                    other_model = model;
                    break;
                default:
                    ASSERT_EQ(string_clone_to_existing(other, s), ERR_NONE);
                    model = other_model;
                    break;
            }
            // Appending the text to itself doubles it, so a few such steps in a row would make it
            // huge. Beyond 1500 it starts again with a new text.
            if (model.size() > 1500) {
                model = text(length());
                string_set(s, model.c_str());
            }
            const char* got = string_getptr(s);
            ASSERT_EQ(std::strlen(got), model.size());
            ASSERT_EQ(std::string(got), model);
            // The second string is checked on each step too, so a change to the first that reached
            // it through shared storage would be seen at once.
            ASSERT_EQ(std::string(string_getptr(other)), other_model);
        }
        auto* copy = as_string(object_clone(s));
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(std::string(string_getptr(copy)), model);
        for (String* x : {s, other, copy}) object_free(x);
    }
}

TEST(Linklist, AgreesWithAModelOverRandomOperations) {
    for (uint32_t seed : {31u, 32u, 33u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Dice dice(seed);
        Values values;
        std::vector<int> model;  // the entries in order, as value indexes
        // A value may stand in the list more than once, so the number of its places decides
        // whether it can be freed.
        auto held = [&](int v) { return std::count(model.begin(), model.end(), v); };
        // An entry left the list: freed by the list when it was its last
        // place there and the list frees, else the test frees it once it is in no place.
        auto left = [&](int v, bool list_frees) {
            // Callers take the entry out of the model before they call this, so a count above zero
            // means that the value has another place and stays alive.
            if (held(v) > 0) return;
            if (list_frees)
                ++values.expected[static_cast<size_t>(v)];
            else
                values.give_back(v);
        };
        auto drop_all = [&](bool list_frees) {
            std::vector<int> old;
            // Empties the model first, so `held` finds no places for the values that went. They
            // are then sorted and made unique, as a value held twice is freed only once.
            old.swap(model);
            std::sort(old.begin(), old.end());
            old.erase(std::unique(old.begin(), old.end()), old.end());
            for (int v : old) left(v, list_frees);
        };
        auto expect_all = [&](Linklist* l) {
            ASSERT_EQ(linklist_getsize(l), static_cast<long>(model.size()));
            std::vector<Object*> want;
            for (int v : model) want.push_back(values[v]);
            ASSERT_EQ(linklist_snapshot(l), want);
            // Appended after what the vector already holds.
            std::vector<Object*> appended{nullptr};
            ASSERT_EQ(linklist_snapshot_append(l, appended), ERR_NONE);
            // The vector began with one null, so the same null goes in front of the expected
            // entries: the call must add to what is there and not replace it.
            want.insert(want.begin(), nullptr);
            ASSERT_EQ(appended, want);
            values.expect_counts();
        };
        Linklist* l = linklist_new();
        Tide tide;
        for (int step = 0; step < 3000; ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            bool grow = tide.grow(dice, model.size(), 200);
            long size = static_cast<long>(model.size());
            int roll = dice.below(100);
            if (dice.below(1000) < 5) {
                linklist_clear(l);  // entries held twice, in no order of address
                drop_all(true);
            } else if (roll < (grow ? 70 : 25)) {
                // Mostly a new entry; sometimes one already there, again.
                int v = !model.empty() && dice.chance(15)
                            ? model[static_cast<size_t>(dice.below(static_cast<int>(size)))]
                            : values.make();
                // Runs from 0 to size + 1. The value equal to the size is a valid place at the
                // end, and the one above it must be refused.
                long at = dice.below(static_cast<int>(size) + 2);
                if (dice.chance(50)) {
                    ASSERT_EQ(linklist_append(l, values[v]), size);
                    model.push_back(v);
                } else if (at <= size) {
                    ASSERT_EQ(linklist_insertindex(l, values[v], at), at);
                    model.insert(model.begin() + at, v);
                } else {
                    ASSERT_EQ(linklist_insertindex(l, values[v], at), -1);
                    // The list refused the value and took no ownership. If it was made for this
                    // step it is in no place, so the test has to free it.
                    if (held(v) == 0) values.give_back(v);
                }
            } else if (roll < 90 && size > 0) {
                long at = dice.below(static_cast<int>(size));
                int v = model[static_cast<size_t>(at)];
                // Deleting frees the object: only when this is its one place.
                bool by_index = dice.chance(50);
                // A value with a second place is only chucked, since freeing it would leave the
                // other place pointing at a dead object.
                bool free_it = held(v) == 1 && dice.chance(60);
                if (by_index)
                    ASSERT_EQ(free_it ? linklist_deleteindex(l, at) : linklist_chuckindex(l, at),
                              ERR_NONE);
                else
                    ASSERT_EQ(free_it ? linklist_deleteobject(l, values[v])
                                      : linklist_chuckobject(l, values[v]),
                              ERR_NONE);
                // Removing by index takes that very place, while removing by object takes the
                // first place the object has. The two differ for a value held twice.
                auto first =
                    by_index ? model.begin() + at : std::find(model.begin(), model.end(), v);
                model.erase(first);
                left(v, free_it);
            } else if (roll < 95) {
                // Runs from -1 to size + 1, so the indexes just outside the list are asked for as
                // well and must give null.
                long at = dice.below(static_cast<int>(size) + 3) - 1;
                Object* want =
                    at >= 0 && at < size ? values[model[static_cast<size_t>(at)]] : nullptr;
                ASSERT_EQ(linklist_getindex(l, at), want);
                if (want) {
                    auto first =
                        std::find(model.begin(), model.end(), model[static_cast<size_t>(at)]);
                    // For an object held twice the answer is its first place, which may lie before
                    // the index it was read from.
                    ASSERT_EQ(linklist_objptr2index(l, want), first - model.begin());
                }
            } else {
                // Sorts by the id modulo 1 to 4, so many entries count as equal and have to keep
                // their order. With 1 they are all equal and the list must not change.
                int mod = 1 + dice.below(4);
                linklist_sort(l, [mod](Object* a, Object* b) {
                    return static_cast<Probe*>(a)->id % mod < static_cast<Probe*>(b)->id % mod;
                });
                // The model holds value indexes, which are the same as the probes' ids, so both
                // sides sort by the same number.
                std::stable_sort(model.begin(), model.end(),
                                 [mod](int a, int b) { return a % mod < b % mod; });
            }
            if (step % 8 == 0) expect_all(l);
        }
        expect_all(l);
        object_free(l);
        // Freeing the list frees what was still in it, once for each object. With that, each value
        // made in the run has been freed exactly once.
        drop_all(true);
        for (size_t v = 0; v < values.made.size(); ++v)
            EXPECT_EQ(values.frees[v], 1) << "value " << v;
    }
}

}  // namespace
