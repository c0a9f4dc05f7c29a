// Hash tables, linked lists, dictionaries, atom arrays, strings, binbufs and
// the registries: ownership, order, copies and concurrent use.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "zolt/zolt.h"

using namespace zolt;

namespace {

// A tiny object that counts its own frees and, as a listener, the frees of
// the objects it watches.
struct Probe : Object {
    std::atomic<int>* frees = nullptr;
    std::atomic<int> heard_free{0};
    int key = 0;
    int id = 0;
};

void probe_free(Probe* p) {
    if (p->frees) ++*p->frees;
}

Err probe_notify(Probe* p, Symbol*, Symbol* msg, Object*, void*) {
    if (msg == common_symbols_gettable()->s_free) ++p->heard_free;
    return ERR_NONE;
}

Class* probe_class();
Object* probe_create() {
    return object_alloc(probe_class());
}

Class* probe_class() {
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
    Probe* listener = probe(nullptr);
    explicit Watch(Object* x) { object_attach_byptr(listener, x); }
    Watch(const Watch&) = delete;
    ~Watch() { object_free(listener); }
    int frees() const { return listener->heard_free; }
};

std::string text_of(Atoms atoms) {
    return atom_gettext(atoms);
}

// ---- hash tables -------------------------------------------------------------

enum class HashOp { Delete, Chuck, Clear, Replace, StoreSameAgain, None };

TEST(Hashtab, FreesValuesExactlyOnceUnlessFlagged) {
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
        for (bool sym_key : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (sym_key ? " (symbol key)" : " (object key)"));
            std::atomic<int> frees{0}, replacement_frees{0};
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
            if (frees == 0) object_free(p);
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

    EXPECT_EQ(hashtab_getkeys(h), (std::vector<Symbol*>{a, c, d, b}));
    EXPECT_EQ(hashtab_getobjkeys(h), (std::vector<Object*>{k1}));
    EXPECT_EQ(hashtab_getsize(h), 5);
    std::vector<const void*> seen_keys;
    std::vector<Object*> seen_values;
    hashtab_funall(h, [&](const void* key, Object* v) {
        seen_keys.push_back(key);
        seen_values.push_back(v);
    });
    EXPECT_EQ(seen_keys, (std::vector<const void*>{a, k1, c, d, b}));
    EXPECT_EQ(seen_values, (std::vector<Object*>{values[0], values[1], c2, values[5], values[7]}));

    object_free(h);
    EXPECT_EQ(frees, static_cast<int>(values.size()));
    object_free(k1);
    object_free(k2);
}

TEST(Hashtab, LookupAnswersAbsenceAndNullDataValues) {
    Hashtab* h = hashtab_new(0);
    Symbol* present = gensym("lookup_present");
    Symbol* absent = gensym("lookup_absent");
    Probe* objkey = probe(nullptr);
    Object* v = objkey;
    EXPECT_EQ(hashtab_lookup(h, absent, &v), ERR_GENERIC);
    EXPECT_EQ(v, nullptr);
    v = objkey;
    EXPECT_EQ(hashtab_lookup(h, static_cast<Object*>(objkey), &v), ERR_GENERIC);
    EXPECT_EQ(v, nullptr);

    // A "symbol to nothing" table.
    ASSERT_EQ(hashtab_storeflags(h, present, nullptr, OBJ_FLAG_DATA), ERR_NONE);
    v = objkey;
    EXPECT_EQ(hashtab_lookup(h, present, &v), ERR_NONE);
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(hashtab_getsize(h), 1);
    EXPECT_EQ(hashtab_chuckkey(h, present), ERR_NONE);
    EXPECT_EQ(hashtab_lookup(h, present, &v), ERR_GENERIC);
    EXPECT_EQ(hashtab_delete(h, present), ERR_GENERIC);
    object_free(h);
    object_free(objkey);
}

TEST(Hashtab, SeveralThreadsShareOneTable) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 300;
    Hashtab* h = hashtab_new(0);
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
                if (hashtab_lookup(h, key, &found) != ERR_NONE || found != p) ++lookups_failed;
                if (i % 2) hashtab_delete(h, key);
                hashtab_store(h, shared, probe(&frees));
                hashtab_getkeys(h);
            }
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(lookups_failed, 0);
    EXPECT_EQ(hashtab_getsize(h), kThreads * kRounds / 2 + 1);
    // Each thread's surviving keys keep the order that thread stored them in.
    std::vector<int> last(kThreads, -1);
    hashtab_funall(h, [&](const void* key, Object* v) {
        if (key == shared) return;
        auto* p = static_cast<Probe*>(v);
        EXPECT_GT(p->id, last[p->key]);
        last[p->key] = p->id;
    });
    object_free(h);
    EXPECT_EQ(frees, 2 * kThreads * kRounds);
}

// ---- linked lists --------------------------------------------------------------

TEST(Linklist, SortIsStableForEqualKeys) {
    Linklist* l = linklist_new();
    std::atomic<int> frees{0};
    static constexpr int kCount = 200;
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
    EXPECT_EQ(linklist_findfirst(l, &found, key_is(3)), 1);
    EXPECT_EQ(found, linklist_getindex(l, 1));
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
        EXPECT_EQ(linklist_deleteindex(l, 5), ERR_GENERIC);
        linklist_flags(l, OBJ_FLAG_REF);  // what is left is freed by hand below
        object_free(l);
        for (int i = 0; i < 3; ++i) {
            bool freed_by_list = c.op == Op::Clear ? c.frees == 3 : i == 1 && c.frees == 1;
            if (!freed_by_list) object_free(items[i]);
        }
        EXPECT_EQ(frees, 3);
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
    EXPECT_EQ(dictionary_appenddictionary(d, gensym("self"), d), ERR_GENERIC);
    object_free(d);
}

TEST(Dictionary, OwnsItsContainerChildrenAndNothingElse) {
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
        if (c.op == Op::Chuck) object_free(child);
        EXPECT_EQ(watch.frees(), 1);
    }

    // Other objects are held by reference.
    std::atomic<int> frees{0};
    Probe* p = probe(&frees);
    Dictionary* d = dictionary_new();
    dictionary_appendatom(d, key, atom_obj(p));
    object_free(d);
    EXPECT_EQ(frees, 0);
    object_free(p);
}

TEST(Dictionary, GettersReadOneAtomOfTheirKind) {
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
        int64_t l = 1234;
        double f = 12.34;
        Symbol* s = sym_def;
        EXPECT_EQ(dictionary_getlong(d, key, &l) == ERR_NONE, c.long_ok);
        EXPECT_EQ(l, c.long_ok ? c.long_v : 1234);
        EXPECT_EQ(dictionary_getfloat(d, key, &f) == ERR_NONE, c.float_ok);
        EXPECT_EQ(f, c.float_ok ? c.float_v : 12.34);
        EXPECT_EQ(dictionary_getsym(d, key, &s) == ERR_NONE, c.sym_ok);
        EXPECT_EQ(s, c.sym_ok ? foo : sym_def);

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
    AtomArray* child = atomarray_new(three);
    dictionary_appendatomarray(d, arr, child);

    std::string s;
    EXPECT_EQ(dictionary_getstring(d, text, s), ERR_NONE);
    EXPECT_EQ(s, "hello world");
    EXPECT_EQ(dictionary_getstring(d, name, s), ERR_NONE);
    EXPECT_EQ(s, "bob");
    EXPECT_EQ(dictionary_getstring(d, arr, s), ERR_GENERIC);
    Symbol* sym = nullptr;
    EXPECT_EQ(dictionary_getsym(d, text, &sym), ERR_GENERIC);

    AtomArray* got = nullptr;
    EXPECT_EQ(dictionary_getatomarray(d, arr, &got), ERR_NONE);
    EXPECT_EQ(got, child);
    EXPECT_EQ(as_atomarray(child), child);
    EXPECT_EQ(as_atomarray(d), nullptr);
    EXPECT_EQ(as_dictionary(child), nullptr);
    Dictionary* none = d;
    EXPECT_EQ(dictionary_getdictionary(d, arr, &none), ERR_GENERIC);
    EXPECT_EQ(none, nullptr);

    Atoms borrowed;
    EXPECT_EQ(dictionary_getatoms(d, name, &borrowed), ERR_NONE);
    ASSERT_EQ(borrowed.size(), 1u);
    EXPECT_EQ(borrowed[0].a_w.w_sym, gensym("bob"));
    std::vector<Atom> copy;
    EXPECT_EQ(dictionary_copyatoms(d, arr, copy), ERR_NONE);
    ASSERT_EQ(copy.size(), 1u);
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
    dictionary_appendatomarray(sub, gensym("arr"), atomarray_new(two));
    dictionary_appendstring(sub, gensym("s"), "t");
    dictionary_appenddictionary(d, gensym("sub"), sub);
    return d;
}

struct Parts {
    Dictionary* sub = nullptr;
    AtomArray* arr = nullptr;
    int64_t x = 0;
    std::string s;
};

Parts parts_of(Dictionary* d) {
    Parts p;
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
    Watch watch(old_child);
    dictionary_appenddictionary(dst, gensym("old"), old_child);
    dictionary_appendlong(dst, gensym("n"), 77);

    ASSERT_EQ(dictionary_clone_to_existing(src, dst), ERR_NONE);
    EXPECT_EQ(watch.frees(), 1);
    std::vector<Symbol*> src_keys, dst_keys;
    dictionary_getkeys(src, src_keys);
    dictionary_getkeys(dst, dst_keys);
    EXPECT_EQ(dst_keys, src_keys);
    int64_t n = 0;
    EXPECT_EQ(dictionary_getlong(dst, gensym("n"), &n), ERR_NONE);
    EXPECT_EQ(n, 5);
    EXPECT_NE(parts_of(dst).sub, parts_of(src).sub);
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
            for (int i = 0; i < kRounds; ++i) object_free(object_clone(d));
        });
    }
    for (std::thread& th : threads) th.join();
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
        Atom atoms[] = {atom_long(1), atom_obj(child), atom_obj(child)};
        AtomArray* a = atomarray_new(atoms);
        atomarray_flags(a, c.flags);
        EXPECT_EQ(atomarray_getflags(a), c.flags);
        Atom keep[] = {atom_obj(child)};
        switch (c.op) {
            case Op::Replace:
                atomarray_setatoms(a, Atoms(atoms, 1));
                break;
            case Op::ReplaceKeepingChild:
                atomarray_setatoms(a, keep);
                break;
            case Op::FreeArray:
                object_free(a);
                a = nullptr;
                break;
        }
        EXPECT_EQ(frees, c.frees);
        if (a) {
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
        EXPECT_EQ(atom_getobj(&got[0]), static_cast<Object*>(shared));
        EXPECT_EQ(atom_getsym(&got[2]), gensym("z"));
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
    EXPECT_EQ(frees, 1);
    EXPECT_EQ(atomarray_getflags(dst), 0);
    EXPECT_EQ(text_of(atomarray_getatoms(dst)), text_of(src_atoms));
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
    binbuf_set(b, first);
    binbuf_append(b, second);
    std::vector<Atom> all{first[0], first[1], second[0], second[1]};
    std::string text;
    EXPECT_EQ(binbuf_totext(b, text), ERR_NONE);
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
    EXPECT_EQ(texts, (std::vector<std::string>{"", "B", "_", "a", "a b", "ab", "b", "\xc3\xa9"}));
}

// ---- registries --------------------------------------------------------------------

struct RegistryKind {
    const char* what;
    Symbol* (*ns)();
    Object* (*make)();
    Object* (*reg)(Object*, Symbol**);
    Object* (*find)(Symbol*);
    Err (*release)(Object*);
};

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
            Symbol* name = empty_symbol ? gensym("") : nullptr;
            ASSERT_EQ(k.reg(o, &name), o);
            ASSERT_NE(name, nullptr);
            EXPECT_NE(name->s_name[0], '\0');
            EXPECT_EQ(object_findregistered(k.ns(), name), o);

            EXPECT_EQ(k.find(name), o);  // a second reference
            EXPECT_EQ(k.release(o), ERR_NONE);
            EXPECT_EQ(watch.frees(), 0);
            EXPECT_EQ(object_findregistered(k.ns(), name), o);
            // The last reference may go through object_free as well.
            if (empty_symbol)
                object_free(o);
            else
                EXPECT_EQ(k.release(o), ERR_NONE);
            EXPECT_EQ(watch.frees(), 1);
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
        EXPECT_EQ(k.reg(second, &n2), first);
        EXPECT_EQ(second_watch.frees(), 1);  // the caller's reference to it was handed over
        EXPECT_EQ(object_findregistered(k.ns(), name), first);
        // Both callers now hold a reference to the first object.
        k.release(first);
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
                Object* o = k.reg(k.make(), &n);
                if (!o || !object_valid(o) || n != name) failed = true;
                if (o) k.release(o);
            }
        };
        std::thread a(churn), b(churn);
        a.join();
        b.join();
        EXPECT_FALSE(failed);
        EXPECT_EQ(object_findregistered(k.ns(), name), nullptr);
    }
}

}  // namespace
