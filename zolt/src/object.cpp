// Classes, objects, message dispatch, attributes, the extension record,
// outlets, registration and notification.
#include "zolt/object.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "internal.h"
#include "zolt/console.h"
#include "zolt/patcher.h"
#include "zolt/sched.h"
#include "zolt/symbols.h"

namespace zolt {

// The erased function and the rule for feeding it. `kind` tells dispatch_typed which tuple to
// build from atoms. A Cant method is never fed from atoms: method_call and notify_listeners call
// it directly, once the caller's signature equals the one stored in `e`.
struct Method {
    detail::Erased e;
    ArgKind kind = ArgKind::None;
};

using Decorations = std::unordered_map<Symbol*, std::unordered_map<Symbol*, std::vector<Atom>>>;

// What instances of one class share. class_new_erased fills it, class_addmethod_erased and
// class_addattr extend it, and class_register makes it findable by name. Lookups read `methods`
// and `attrmap` without a lock, so additions must be over before other threads use the class.
struct Class {
    Symbol* name = nullptr;
    Symbol* ns = nullptr;
    // Bytes that object_alloc asks for per instance; `construct` then builds the struct in that
    // raw memory.
    size_t size = 0;
    void (*construct)(void*) = nullptr;
    // Ends the instance's lifetime but must not release the memory: object_free does that right
    // after.
    void (*destroy)(Object*) = nullptr;
    detail::Erased creator;
    bool creator_gimme = false;
    // Runs in object_free while the instance is still whole, before `destroy`. May be empty.
    detail::Erased free_routine;
    Object* (*clone)(Object*) = nullptr;
    long flags = 0;
    std::unordered_map<Symbol*, Method> methods;
    // Kept in the order of adding, which is the order object_attr_getnames reports. `attrmap`
    // holds the same pointers by name.
    std::vector<Attr*> attrs;
    std::unordered_map<Symbol*, Attr*> attrmap;
    // Attribute name, then decoration name, to the parsed atoms. An object's own decoration of the
    // same pair is preferred over this one.
    Decorations decorations;
};

// An attribute is an Object made by object_alloc, so it can travel as the data of an attr_modified
// notification and be asked "getname" there.
struct Attr : Object {
    Symbol* name = nullptr;
    AttrType type = AttrType::Long;
    long flags = 0;
    AttrGetter getter = nullptr;
    AttrSetter setter = nullptr;
    // Byte distance from the start of the instance to the first of `count` adjacent values. Used
    // by read_plain when there is no getter and by store_plain when there is no setter.
    size_t offset = 0;
    long count = 1;
    // Turns the range on. `min` and `max` count only where `usemin` and `usemax` are set, so a
    // range may be open at one end.
    bool clip = false;
    double min = 0, max = 0;
    bool usemin = false, usemax = false;
};

namespace detail {

// One keyed value attached to an object. With `owned` set, object_free of the holder also drops a
// reference of the value.
struct ObexEntry {
    Symbol* key;
    Object* value;
    bool owned;
};

// Bookkeeping kept in its own allocation beside the instance. It starts with the one reference
// that the creator of the object holds and is deleted last, after the instance has been destroyed.
struct ObjectState {
    std::atomic<long> refs{1};
    std::mutex m;
    std::vector<ObexEntry> obex;
    // The mirror of `servers`: while A listens to B, A is in B's `listeners` and B is in A's
    // `servers`. Attach and detach change both lists with both objects locked. Neither list holds
    // a reference.
    std::vector<Object*> listeners;  // objects attached to this one
    std::vector<Object*> servers;    // objects this one is attached to
    std::vector<Outlet*> outlets;
    Decorations decorations;
    std::unordered_set<Symbol*> disabled;
    Symbol* reg_ns = nullptr;
    Symbol* reg_name = nullptr;
    // "notify" calls into this object under way on any thread; object_free
    // waits for those of other threads once no new one can start.
    std::atomic<long> receiving{0};
};

}  // namespace detail

namespace {

// Guards both maps below, the classes and the registered objects.
std::mutex g_registry_mutex;
std::map<std::pair<Symbol*, Symbol*>, Class*>& classes() {
    // Made on first use and never deleted, so the map works whatever the order of static
    // construction and can still be reached while the process is exiting.
    static auto* m = new std::map<std::pair<Symbol*, Symbol*>, Class*>;
    return *m;
}
std::map<std::pair<Symbol*, Symbol*>, Object*>& registered() {
    static auto* m = new std::map<std::pair<Symbol*, Symbol*>, Object*>;
    return *m;
}

// Guards the set of live objects. An address is in it from the end of object_alloc until
// object_free is about to destroy the instance.
std::mutex g_live_mutex;
std::unordered_set<Object*>& live() {
    static auto* s = new std::unordered_set<Object*>;
    return *s;
}

// How many of the next object_alloc calls are to fail; set through host::set_alloc_failures.
std::atomic<long> g_alloc_failures{0};

// The "notify" calls this thread is making, innermost last; `freed` is set
// when the listener frees itself from inside its call.
struct Receiving {
    Object* listener;
    bool freed;
};
// Used as a stack, since a listener may cause further notifications from inside its call. The same
// listener can therefore appear more than once.
thread_local std::vector<Receiving> t_receiving;

CommonSymbols* cs() { return common_symbols_gettable(); }

Symbol* attr_getname(Attr* a) { return a->name; }

Class* attr_class() {
    // A function-local static: the class is made and registered once, even if several threads get
    // here first together.
    static Class* c = [] {
        Class* k = class_new<Attr>("attr", static_cast<Object* (*)()>(nullptr),
                                   static_cast<void (*)(Attr*)>(nullptr));
        class_addmethod(k, "getname", attr_getname, ArgKind::Cant);
        class_register(ns_nobox(), k);
        return k;
    }();
    return c;
}

Class* outlet_class() {
    static Class* c = [] {
        Class* k = class_new<Outlet>("outlet", static_cast<Object* (*)()>(nullptr),
                                     static_cast<void (*)(Outlet*)>(nullptr));
        class_register(ns_nobox(), k);
        return k;
    }();
    return c;
}

const Method* find_method(Object* x, Symbol* s) {
    // The result points into the class's map. Adding other methods leaves it valid, because an
    // unordered_map doesn't move its elements when it grows.
    if (!x || !x->o_class || !s) return nullptr;
    auto it = x->o_class->methods.find(s);
    return it == x->o_class->methods.end() ? nullptr : &it->second;
}

Attr* find_attr(Object* x, Symbol* name) {
    if (!x || !x->o_class || !name) return nullptr;
    auto it = x->o_class->attrmap.find(name);
    return it == x->o_class->attrmap.end() ? nullptr : it->second;
}

// The argument types a method must have for atoms of kind `k` to be passed to it. Cant has no
// fixed types and yields typeid(void); class_addmethod_erased doesn't compare that kind.
const std::type_info& kind_signature(ArgKind k) {
    switch (k) {
        case ArgKind::None:
            return detail::signature<>();
        case ArgKind::Long:
        case ArgKind::DefLong:
            return detail::signature<int64_t>();
        case ArgKind::Float:
            return detail::signature<double>();
        case ArgKind::Gimme:
            return detail::signature<Symbol*, Atoms>();
        case ArgKind::Cant:
            break;
    }
    return typeid(void);
}

// Runs a typed method with atoms as a patch would send them.
Err dispatch_typed(Object* x, const Method& m, Symbol* s, Atoms args) {
    // Each case builds exactly the tuple type that kind_signature demands, because the callee
    // reads it back through an untyped pointer. The match was checked when the method was added,
    // so nothing is checked here.
    switch (m.kind) {
        case ArgKind::None: {
            std::tuple<> t;
            m.e.call(m.e.fn, x, &t);
            return ERR_NONE;
        }
        case ArgKind::Long:
        case ArgKind::DefLong: {
            // A missing argument becomes 0 and further ones are ignored: atoms "5 6" call the
            // method with 5.
            std::tuple<int64_t> t{args.empty() ? 0 : atom_getlong(&args[0])};
            m.e.call(m.e.fn, x, &t);
            return ERR_NONE;
        }
        case ArgKind::Float: {
            std::tuple<double> t{args.empty() ? 0.0 : atom_getfloat(&args[0])};
            m.e.call(m.e.fn, x, &t);
            return ERR_NONE;
        }
        case ArgKind::Gimme: {
            std::tuple<Symbol*, Atoms> t{s, args};
            m.e.call(m.e.fn, x, &t);
            return ERR_NONE;
        }
        case ArgKind::Cant:
            break;
    }
    return ERR_GENERIC;
}

bool is_number(const Atom& a) { return a.a_type == AtomType::Long || a.a_type == AtomType::Float; }

// Keeps the numeric atoms of `in` within the attribute's clip range.
std::vector<Atom> clipped(const Attr* a, Atoms in) {
    std::vector<Atom> out(in.begin(), in.end());
    if (!a->clip) return out;
    for (Atom& v : out) {
        if (!is_number(v)) continue;
        double d = atom_getfloat(&v);
        double c = d;
        if (a->usemin && c < a->min) c = a->min;
        if (a->usemax && c > a->max) c = a->max;
        // A value within range keeps its original atom. Writing it back would send a long through
        // a double, and 9007199254740993 would lose its last digit.
        if (c == d) continue;
        // The atom keeps its type: with a maximum of 2.5, a long 7 is cut to 2.5 and stored as the
        // long 2, while a float 7.0 becomes 2.5.
        if (v.a_type == AtomType::Long)
            atom_setlong(&v, static_cast<int64_t>(c));
        else
            atom_setfloat(&v, c);
    }
    return out;
}

int64_t clamp_to(int64_t v, int64_t lo, int64_t hi) { return std::min(std::max(v, lo), hi); }

// Writes the atoms straight into the instance's member for an attribute without a setter. The
// member at `offset` must really be an array of `count` values of the attribute's type, since the
// casts below take that on trust.
Err store_plain(Object* x, Attr* a, Atoms args) {
    char* base = reinterpret_cast<char*>(x) + a->offset;
    // Extra atoms are dropped, and missing ones leave their elements as they were: two atoms for a
    // count of 4 write elements 0 and 1 only.
    long n = std::min<long>(a->count, static_cast<long>(args.size()));
    for (long i = 0; i < n; ++i) {
        const Atom* v = &args[i];
        switch (a->type) {
            case AttrType::Char:
                // Clamped before narrowing, as a bare cast would wrap: 300 is stored as 255, not
                // 44, and -5 as 0.
                reinterpret_cast<uint8_t*>(base)[i] =
                    static_cast<uint8_t>(clamp_to(atom_getlong(v), 0, 255));
                break;
            case AttrType::Int8:
                reinterpret_cast<int8_t*>(base)[i] =
                    static_cast<int8_t>(clamp_to(atom_getlong(v), -128, 127));
                break;
            case AttrType::Long:
                reinterpret_cast<int64_t*>(base)[i] = atom_getlong(v);
                break;
            case AttrType::Float64:
                reinterpret_cast<double*>(base)[i] = atom_getfloat(v);
                break;
            case AttrType::Sym:
                // An atom that isn't a symbol stores s_nothing, so the member never receives a
                // null pointer from here.
                reinterpret_cast<Symbol**>(base)[i] =
                    v->a_type == AtomType::Sym ? v->a_w.w_sym : cs()->s_nothing;
                break;
            case AttrType::Atom:
                reinterpret_cast<Atom*>(base)[i] = *v;
                break;
        }
    }
    return ERR_NONE;
}

// Appends `count` atoms to `out` without clearing it; object_attr_getvalueof clears it first.
void read_plain(Object* x, Attr* a, std::vector<Atom>& out) {
    const char* base = reinterpret_cast<const char*>(x) + a->offset;
    for (long i = 0; i < a->count; ++i) {
        switch (a->type) {
            case AttrType::Char:
                out.push_back(atom_long(reinterpret_cast<const uint8_t*>(base)[i]));
                break;
            case AttrType::Int8:
                out.push_back(atom_long(reinterpret_cast<const int8_t*>(base)[i]));
                break;
            case AttrType::Long:
                out.push_back(atom_long(reinterpret_cast<const int64_t*>(base)[i]));
                break;
            case AttrType::Float64:
                out.push_back(atom_float(reinterpret_cast<const double*>(base)[i]));
                break;
            case AttrType::Sym: {
                Symbol* s = reinterpret_cast<Symbol* const*>(base)[i];
                // A symbol member that was never set may be null; callers get s_nothing in its
                // place.
                out.push_back(atom_sym(s ? s : cs()->s_nothing));
                break;
            }
            case AttrType::Atom:
                out.push_back(reinterpret_cast<const Atom*>(base)[i]);
                break;
        }
    }
}

void remove_one(std::vector<Object*>& v, Object* o) {
    // Removing the first match is enough, because object_attach_byptr keeps the lists free of
    // duplicates. An absent object is no error: the other side may have detached already.
    auto it = std::find(v.begin(), v.end(), o);
    if (it != v.end()) v.erase(it);
}

// Calls "notify" of every listener of `server`, naming `sender`.
void notify_listeners(Object* server, Object* sender, Symbol* msg, void* data) {
    detail::ObjectState* st = server->o_state;
    if (!st) return;
    // Most objects have a few listeners: copy them without allocating.
    constexpr size_t kInline = 8;
    // Up to 8 listeners are copied to the stack, a ninth moves the whole copy to the heap. A copy
    // is needed because the calls are made without the lock, and a listener may attach, detach or
    // free objects while the loop runs.
    Object* inline_copy[kInline];
    std::vector<Object*> heap_copy;
    std::span<Object*> snapshot;
    Symbol* ns;
    {
        std::lock_guard<std::mutex> lk(st->m);
        const std::vector<Object*>& ls = st->listeners;
        if (ls.empty()) return;
        if (ls.size() <= kInline) {
            std::copy(ls.begin(), ls.end(), inline_copy);
            snapshot = std::span<Object*>(inline_copy, ls.size());
        } else {
            heap_copy = ls;
            snapshot = heap_copy;
        }
        ns = st->reg_ns ? st->reg_ns : cs()->s_nothing;
    }
    Symbol* s_notify = cs()->s_notify;
    const std::type_info& sig = detail::signature<Symbol*, Symbol*, Object*, void*>();
    for (Object* l : snapshot) {
        {
            // A listener may have detached (or been freed) during an earlier
            // call. Counted while the server is locked, so a free of `l` on
            // another thread, which leaves this list first, waits for the call.
            std::lock_guard<std::mutex> lk(st->m);
            // The search is in the current list, the loop over the copy. So a listener detached
            // meanwhile is skipped, and one attached meanwhile doesn't hear this message.
            if (std::find(st->listeners.begin(), st->listeners.end(), l) == st->listeners.end())
                continue;
            l->o_state->receiving.fetch_add(1);
        }
        // Pushed before the call so that an object_free of `l` inside it finds this entry, doesn't
        // wait for it, and marks it freed.
        t_receiving.push_back({l, false});
        // A listener without a private "notify" method is passed over silently.
        if (const Method* m = find_method(l, s_notify); m && m->kind == ArgKind::Cant) {
            // With equal signatures the tuple can be handed over directly; anything else goes
            // through the checked call.
            if (*m->e.sig == sig) {
                std::tuple<Symbol*, Symbol*, Object*, void*> args{ns, msg, sender, data};
                m->e.call(m->e.fn, l, &args);
            } else {
                intptr_t r = 0;  // reports the mismatch
                object_method_checked(l, s_notify, &r, ns, msg, sender, data);
            }
        }
        // The last entry is this call's own again, since nested notifications pop what they
        // pushed.
        bool freed = t_receiving.back().freed;
        t_receiving.pop_back();
        // If the listener was freed during the call, its state is deleted memory, so the counter
        // must not be touched.
        if (!freed) l->o_state->receiving.fetch_sub(1);
    }
}

}  // namespace

Symbol* ns_box() { return common_symbols_gettable()->s_box; }
Symbol* ns_nobox() { return common_symbols_gettable()->s_nobox; }

namespace detail {

// Makes a class that nobody can find by name until class_register. Returns null when memory runs
// out.
Class* class_new_erased(const char* name, size_t size, void (*construct)(void*),
                        void (*destroy)(Object*), Erased creator, bool creator_gimme,
                        Erased free_routine) {
    auto* c = new (std::nothrow) Class;
    if (!c) return nullptr;
    c->name = gensym(name);
    c->size = size;
    c->construct = construct;
    c->destroy = destroy;
    c->creator = creator.fn ? creator : Erased{};
    c->creator_gimme = creator_gimme;
    c->free_routine = free_routine;
    return c;
}

Err class_addmethod_erased(Class* c, const char* name, Erased m, ArgKind kind) {
    if (!c || !name) return ERR_INVALID_PTR;
    // Checked once here, so dispatch_typed can pass its tuples without checking on each message.
    // Cant methods are compared at each call instead.
    if (kind != ArgKind::Cant && *m.sig != kind_signature(kind)) {
        error("class %s: method \"%s\" does not fit its argument kind", c->name->s_name, name);
        return ERR_GENERIC;
    }
    // Adding a name again replaces the earlier method.
    c->methods[gensym(name)] = Method{m, kind};
    return ERR_NONE;
}

// The caller offers its arguments twice: as a typed tuple `args` described by `sig`, and as atoms
// when `atoms_ok` says they could be converted. A Cant method takes the tuple, everything else
// goes through typedmess with the atoms. Only a Cant method gives a result; otherwise it stays 0.
Err method_call(Object* x, Symbol* s, const std::type_info& sig, void* args, const Atom* atoms,
                long natoms, bool atoms_ok, intptr_t* result) {
    *result = 0;
    if (!x || !x->o_class || !s) return ERR_INVALID_PTR;
    const Method* m = find_method(x, s);
    if (m && m->kind == ArgKind::Cant) {
        // The types must be equal, because the callee reads the tuple through an untyped pointer
        // with no conversion.
        if (*m->e.sig != sig) {
            object_error(x, "private method \"%s\" called with the wrong argument types",
                         s->s_name);
            return ERR_GENERIC;
        }
        *result = m->e.call(m->e.fn, x, args);
        return ERR_NONE;
    }
    if (!atoms_ok) {
        object_error(x, m ? "method \"%s\" takes atoms, not these arguments"
                          : "doesn't understand \"%s\"",
                     s->s_name);
        return ERR_GENERIC;
    }
    return typedmess(x, s, Atoms(atoms, static_cast<size_t>(natoms)));
}

Object* new_call(Symbol* ns, Symbol* classname, const std::type_info& sig, void* args,
                 const Atom* atoms, long natoms, bool atoms_ok) {
    Class* c = class_findbyname(ns, classname);
    // An unknown class gets a second lookup after the host has had a chance to load a module that
    // registers it.
    if (!c && host::module_load_for(ns, classname)) c = class_findbyname(ns, classname);
    if (!c) {
        error("no class named \"%s\"", classname ? classname->s_name : "");
        return nullptr;
    }
    if (!c->creator.fn) {
        error("class \"%s\" has no creation routine", c->name->s_name);
        return nullptr;
    }
    // A creator that takes a symbol and atoms is preferred whenever the arguments exist as atoms,
    // so the typed signature doesn't matter for it. Other creators need an exact match below.
    if (c->creator_gimme && atoms_ok) {
        std::tuple<Symbol*, Atoms> t{classname, Atoms(atoms, static_cast<size_t>(natoms))};
        return reinterpret_cast<Object*>(c->creator.call(c->creator.fn, nullptr, &t));
    }
    if (*c->creator.sig != sig) {
        error("class \"%s\" created with the wrong argument types", c->name->s_name);
        return nullptr;
    }
    return reinterpret_cast<Object*>(c->creator.call(c->creator.fn, nullptr, args));
}

}  // namespace detail

// ---- classes ---------------------------------------------------------------

Err class_register(Symbol* ns, Class* c) {
    if (!ns || !c) return ERR_INVALID_PTR;
    std::lock_guard<std::mutex> lk(g_registry_mutex);
    auto key = std::make_pair(ns, c->name);
    // The first class registered under a name stays; a later one is refused and left unchanged.
    if (classes().count(key)) return ERR_DUPLICATE;
    c->ns = ns;
    classes()[key] = c;
    return ERR_NONE;
}

Class* class_findbyname(Symbol* ns, Symbol* name) {
    std::lock_guard<std::mutex> lk(g_registry_mutex);
    auto it = classes().find(std::make_pair(ns, name));
    return it == classes().end() ? nullptr : it->second;
}

Symbol* class_nameget(Class* c) { return c ? c->name : nullptr; }
void class_setflags(Class* c, long flags) {
    if (c) c->flags = flags;
}
long class_getflags(Class* c) { return c ? c->flags : 0; }
void class_setclone(Class* c, Object* (*clone)(Object*)) {
    if (c) c->clone = clone;
}

// ---- objects ---------------------------------------------------------------

Object* object_alloc(Class* c) {
    if (!c) return nullptr;
    // Takes one from the counter without going below zero: a failed exchange reloads `n`, and the
    // loop ends once it is 0. With a count of 2, two calls return null and the third allocates.
    for (long n = g_alloc_failures.load(); n > 0;) {
        if (g_alloc_failures.compare_exchange_weak(n, n - 1)) return nullptr;
    }
    void* mem = ::operator new(c->size, std::nothrow);
    if (!mem) return nullptr;
    // Allocated before `construct`, so that a failure here only has to give back raw memory and no
    // half-made object needs destroying.
    auto* st = new (std::nothrow) detail::ObjectState;
    if (!st) {
        ::operator delete(mem);
        return nullptr;
    }
    c->construct(mem);
    auto* x = static_cast<Object*>(mem);
    // Set after `construct`, so that nothing it writes to the object's header can replace them.
    x->o_class = c;
    x->o_state = st;
    std::lock_guard<std::mutex> lk(g_live_mutex);
    live().insert(x);
    return x;
}

void host::set_alloc_failures(long count) { g_alloc_failures = count; }

Object* object_new_typed(Symbol* ns, Symbol* classname, Atoms args) {
    // There is no typed tuple here, only atoms. typeid(void) fits no creator's signature, so a
    // class whose creator doesn't take atoms reports wrong argument types.
    return detail::new_call(ns, classname, typeid(void), nullptr, args.data(),
                            static_cast<long>(args.size()), true);
}

void object_retain(Object* x) {
    // The caller must already be sure of a reference. To go from a name to a reference use
    // object_findregistered_retain, which refuses an object that is on its way out.
    if (x && x->o_state) x->o_state->refs.fetch_add(1);
}

bool object_valid(Object* x) {
    if (!x) return false;
    // Only compares the address with the set and never reads through it, so `x` may point to
    // memory that is already released.
    std::lock_guard<std::mutex> lk(g_live_mutex);
    return live().count(x) != 0;
}

Err object_free(Object* x) {
    if (!x) return ERR_INVALID_PTR;
    detail::ObjectState* st = x->o_state;
    if (!st) return ERR_GENERIC;
    // fetch_sub returns the count before the subtraction: from 3 it leaves 2 and returns here;
    // only the caller that takes it from 1 to 0 goes on to the teardown.
    if (st->refs.fetch_sub(1) > 1) return ERR_NONE;

    // The order matters: first the name goes, so no lookup finds the object any more, then
    // listeners hear "free" while it is still whole, then what the host has queued for it is
    // dropped.
    object_unregister(x);
    object_notify(x, cs()->s_free, nullptr);
    host::drop_queued(x);

    // Stop listening before the free routine tears the object down: leave
    // every server's list, so no new "notify" call into `x` starts, then wait
    // for those under way on other threads (this thread's own are its callers).
    std::vector<Object*> servers;
    {
        // The list is taken out under this lock and walked without it, so only one object's lock
        // is held at a time and this can't deadlock with an attach locking two.
        std::lock_guard<std::mutex> lk(st->m);
        servers.swap(st->servers);
    }
    for (Object* s : servers) {
        if (!s->o_state) continue;
        std::lock_guard<std::mutex> lk(s->o_state->m);
        remove_one(s->o_state->listeners, x);
    }
    // Calls into `x` further up this thread's own stack can't return before object_free does, so
    // waiting for them would never end. With 3 calls counted and 1 of them this thread's, the loop
    // below waits until 1 is left.
    long own = 0;
    for (Receiving& r : t_receiving) {
        if (r.listener != x || r.freed) continue;
        r.freed = true;
        ++own;
    }
    while (st->receiving.load() > own) std::this_thread::yield();

    if (const detail::Erased& f = x->o_class->free_routine; f.fn) {
        std::tuple<> none;
        f.call(f.fn, x, &none);
    }

    // Objects still listening to `x` forget it.
    std::vector<Object*> listeners;
    {
        std::lock_guard<std::mutex> lk(st->m);
        listeners.swap(st->listeners);
        // Attachments the free routine made are dropped too.
        servers.swap(st->servers);
    }
    for (Object* s : servers) {
        if (!s->o_state) continue;
        std::lock_guard<std::mutex> lk(s->o_state->m);
        remove_one(s->o_state->listeners, x);
    }
    // Takes `x` out of each listener's `servers`, so that their own later free doesn't reach for
    // an object that is gone.
    for (Object* l : listeners) {
        if (!l->o_state) continue;
        std::lock_guard<std::mutex> lk(l->o_state->m);
        remove_one(l->o_state->servers, x);
    }

    std::vector<detail::ObexEntry> obex;
    std::vector<Outlet*> outlets;
    {
        std::lock_guard<std::mutex> lk(st->m);
        obex.swap(st->obex);
        outlets.swap(st->outlets);
    }
    // Last stored, first freed, so a value can rely on those stored before it. object_free drops
    // one reference: a value someone else also holds lives on.
    for (auto it = obex.rbegin(); it != obex.rend(); ++it)
        if (it->owned && it->value) object_free(it->value);
    for (Outlet* o : outlets) object_free(o);

    {
        // Leaves the live set before destruction, so object_valid turns false before the memory
        // goes.
        std::lock_guard<std::mutex> lk(g_live_mutex);
        live().erase(x);
    }
    // From here on `x` has no usable fields, which is why its state is deleted through the local
    // `st`.
    x->o_class->destroy(x);
    delete st;
    ::operator delete(static_cast<void*>(x));
    return ERR_NONE;
}

Object* object_clone(Object* x) {
    if (!x || !x->o_class || !x->o_class->clone) return nullptr;
    return x->o_class->clone(x);
}

Symbol* object_classname(Object* x) { return x && x->o_class ? x->o_class->name : nullptr; }

bool object_classname_compare(Object* x, Symbol* name) {
    return x && x->o_class && x->o_class->name == name;
}

// ---- messages --------------------------------------------------------------

MethodPtr zgetfn(Object* x, Symbol* s) {
    // The bare function without its types: the caller has to cast it to what it really is.
    const Method* m = find_method(x, s);
    return m ? m->e.fn : nullptr;
}

MethodPtr object_getmethod(Object* x, Symbol* s) { return zgetfn(x, s); }

intptr_t method_true(Object*) { return 1; }

// Tries in turn: a method of that name that takes atoms, the int or float method for a number, an
// attribute to set, "get" plus an attribute name, and the "anything" method. The first that fits
// handles the message; if none does, an error is posted.
Err typedmess(Object* x, Symbol* s, Atoms args) {
    if (!x || !x->o_class || !s) return ERR_INVALID_PTR;
    CommonSymbols* c = cs();
    if (const Method* m = find_method(x, s); m && m->kind != ArgKind::Cant)
        return dispatch_typed(x, *m, s, args);

    // Numbers arrive as the kind the object takes.
    if (s == c->s_int || s == c->s_float || (s == c->s_list && args.size() == 1 &&
                                             is_number(args[0]))) {
        bool is_float = s == c->s_float || (s == c->s_list && args[0].a_type == AtomType::Float);
        Symbol* other = is_float ? c->s_int : c->s_float;
        Symbol* same = is_float ? c->s_float : c->s_int;
        // The number's own kind comes first, then the other; `s` itself was already tried above. A
        // list of the single float 3.5 goes to "float" if there is one, else to "int".
        for (Symbol* alt : {same, other}) {
            if (alt == s) continue;
            if (const Method* m = find_method(x, alt); m && m->kind != ArgKind::Cant)
                return dispatch_typed(x, *m, alt, args);
        }
    }

    if (Attr* a = find_attr(x, s)) {
        // This flag stops messages only. Code calling object_attr_setvalueof directly can still
        // set the attribute.
        if (a->flags & ATTR_SET_OPAQUE_USER) {
            object_error(x, "attribute \"%s\" is read-only", s->s_name);
            return ERR_GENERIC;
        }
        return object_attr_setvalueof(x, s, args);
    }
    // "getgain" asks for the attribute "gain"; a bare "get" has nothing after the prefix and falls
    // through.
    if (std::strncmp(s->s_name, "get", 3) == 0 && s->s_name[3]) {
        if (Attr* a = find_attr(x, gensym(s->s_name + 3)); a && !(a->flags & ATTR_GET_OPAQUE_USER)) {
            std::vector<Atom> v;
            Err e = object_attr_getvalueof(x, a->name, v);
            // The value isn't returned to the sender; it leaves through the object's dumpout
            // outlet, headed by the attribute's name.
            if (e == ERR_NONE) object_obex_dumpout(x, a->name, v);
            return e;
        }
    }
    // The handler gets the original selector `s`, so it can tell which message arrived.
    if (const Method* m = find_method(x, c->s_anything); m && m->kind == ArgKind::Gimme)
        return dispatch_typed(x, *m, s, args);
    object_error(x, "doesn't understand \"%s\"", s->s_name);
    return ERR_GENERIC;
}

Err object_method_typed(Object* x, Symbol* s, Atoms args) { return typedmess(x, s, args); }

// ---- attributes ------------------------------------------------------------

Attr* attr_offset_new(const char* name, AttrType type, long flags, AttrGetter getter,
                      AttrSetter setter, size_t offset, long count) {
    auto* a = static_cast<Attr*>(object_alloc(attr_class()));
    if (!a) return nullptr;
    a->name = gensym(name);
    a->type = type;
    a->flags = flags;
    a->getter = getter;
    a->setter = setter;
    a->offset = offset;
    // A count below 1 is taken as 1, so a plain attribute has at least one value.
    a->count = count < 1 ? 1 : count;
    return a;
}

Err class_addattr(Class* c, Attr* a) {
    if (!c || !a) return ERR_INVALID_PTR;
    // A taken name is refused before anything is added, keeping `attrs` and `attrmap` in step.
    if (c->attrmap.count(a->name)) return ERR_DUPLICATE;
    c->attrs.push_back(a);
    c->attrmap[a->name] = a;
    return ERR_NONE;
}

void attr_addfilter_clip(Attr* a, double min, double max, bool usemin, bool usemax) {
    if (!a) return;
    // Only records the range. object_attr_setvalueof applies it to incoming numbers, before a
    // custom setter as well as before plain storage; a value already stored isn't touched.
    a->clip = true;
    a->min = min;
    a->max = max;
    a->usemin = usemin;
    a->usemax = usemax;
}

Err class_attr_addattr_parse(Class* c, const char* attrname, const char* decoration,
                             const char* text) {
    if (!c || !attrname || !decoration) return ERR_INVALID_PTR;
    std::vector<Atom> v;
    // Parsed into a local first, so text that fails to parse leaves an earlier decoration as it
    // was. Null text counts as empty.
    if (atom_setparse(text ? text : "", v) != ERR_NONE) return ERR_GENERIC;
    c->decorations[gensym(attrname)][gensym(decoration)] = std::move(v);
    return ERR_NONE;
}

Err object_attr_addattr_parse(Object* x, const char* attrname, const char* decoration,
                              const char* text) {
    if (!x || !x->o_state || !attrname || !decoration) return ERR_INVALID_PTR;
    std::vector<Atom> v;
    if (atom_setparse(text ? text : "", v) != ERR_NONE) return ERR_GENERIC;
    std::lock_guard<std::mutex> lk(x->o_state->m);
    x->o_state->decorations[gensym(attrname)][gensym(decoration)] = std::move(v);
    return ERR_NONE;
}

std::vector<Atom> object_attr_getdecoration(Object* x, Symbol* attrname, Symbol* decoration) {
    if (!x || !x->o_class) return {};
    // The object's own decoration wins and replaces the class's as a whole; the two are never
    // merged. The atoms are copied out while the lock is held.
    if (x->o_state) {
        std::lock_guard<std::mutex> lk(x->o_state->m);
        auto& d = x->o_state->decorations;
        if (auto a = d.find(attrname); a != d.end())
            if (auto v = a->second.find(decoration); v != a->second.end()) return v->second;
    }
    auto& d = x->o_class->decorations;
    if (auto a = d.find(attrname); a != d.end())
        if (auto v = a->second.find(decoration); v != a->second.end()) return v->second;
    return {};
}

Symbol* attr_name(Attr* a) { return a ? a->name : nullptr; }
AttrType attr_type(Attr* a) { return a ? a->type : AttrType::Long; }

Attr* object_attr_get(Object* x, Symbol* name) { return find_attr(x, name); }

Err object_attr_getvalueof(Object* x, Symbol* name, std::vector<Atom>& out) {
    // Cleared before the lookup, so an unknown attribute leaves no old values behind.
    out.clear();
    Attr* a = find_attr(x, name);
    if (!a) return ERR_GENERIC;
    if (a->getter) return a->getter(x, a, out);
    read_plain(x, a, out);
    return ERR_NONE;
}

Err object_attr_setvalueof(Object* x, Symbol* name, Atoms args) {
    Attr* a = find_attr(x, name);
    if (!a) return ERR_GENERIC;
    // Clipping works on a copy, so the caller's atoms stay unchanged and a custom setter sees only
    // values within the range.
    std::vector<Atom> v = clipped(a, args);
    Err e = a->setter ? a->setter(x, a, v) : store_plain(x, a, v);
    // Sent only after a successful set, with the attribute as data. It is sent even when the new
    // value equals the old.
    if (e == ERR_NONE) object_notify(x, cs()->s_attr_modified, a);
    return e;
}

int64_t object_attr_getlong(Object* x, Symbol* name) {
    std::vector<Atom> v;
    // A missing attribute, a failing getter and an empty value all give 0; use
    // object_attr_getvalueof to tell them apart.
    if (object_attr_getvalueof(x, name, v) != ERR_NONE || v.empty()) return 0;
    return atom_getlong(&v[0]);
}

double object_attr_getfloat(Object* x, Symbol* name) {
    std::vector<Atom> v;
    if (object_attr_getvalueof(x, name, v) != ERR_NONE || v.empty()) return 0;
    return atom_getfloat(&v[0]);
}

Symbol* object_attr_getsym(Object* x, Symbol* name) {
    std::vector<Atom> v;
    if (object_attr_getvalueof(x, name, v) != ERR_NONE || v.empty()) return cs()->s_nothing;
    return atom_getsym(&v[0]);
}

Err object_attr_setlong(Object* x, Symbol* name, int64_t v) {
    Atom a = atom_long(v);
    return object_attr_setvalueof(x, name, Atoms(&a, 1));
}

Err object_attr_setfloat(Object* x, Symbol* name, double v) {
    Atom a = atom_float(v);
    return object_attr_setvalueof(x, name, Atoms(&a, 1));
}

Err object_attr_setsym(Object* x, Symbol* name, Symbol* v) {
    Atom a = atom_sym(v ? v : cs()->s_nothing);
    return object_attr_setvalueof(x, name, Atoms(&a, 1));
}

Err object_attr_setdisabled(Object* x, Symbol* name, bool disabled) {
    // Only records the state per object. Setting the value of a disabled attribute still works, as
    // object_attr_setvalueof doesn't look at it.
    if (!find_attr(x, name) || !x->o_state) return ERR_GENERIC;
    std::lock_guard<std::mutex> lk(x->o_state->m);
    if (disabled)
        x->o_state->disabled.insert(name);
    else
        x->o_state->disabled.erase(name);
    return ERR_NONE;
}

bool object_attr_getdisabled(Object* x, Symbol* name) {
    if (!x || !x->o_state) return false;
    std::lock_guard<std::mutex> lk(x->o_state->m);
    return x->o_state->disabled.count(name) != 0;
}

std::vector<Symbol*> object_attr_getnames(Object* x) {
    std::vector<Symbol*> names;
    if (!x || !x->o_class) return names;
    for (Attr* a : x->o_class->attrs) names.push_back(a->name);
    return names;
}

static bool is_attr_key(const Atom& a) {
    // At least one character must follow the "@": a lone "@" is an ordinary argument.
    return a.a_type == AtomType::Sym && a.a_w.w_sym->s_name[0] == '@' && a.a_w.w_sym->s_name[1];
}

// The number of plain arguments before the first attribute key: 2 for "440 0.5 @gain 2", and the
// full length when there is no key.
long attr_args_offset(Atoms args) {
    for (size_t i = 0; i < args.size(); ++i)
        if (is_attr_key(args[i])) return static_cast<long>(i);
    return static_cast<long>(args.size());
}

void attr_args_process(Object* x, Atoms args) {
    // Plain arguments in front are skipped, so a creator can pass all its atoms. From here on `i`
    // stands on a key at the top of the loop.
    size_t i = static_cast<size_t>(attr_args_offset(args));
    while (i < args.size()) {
        Symbol* name = gensym(args[i].a_w.w_sym->s_name + 1);
        size_t j = i + 1;
        while (j < args.size() && !is_attr_key(args[j])) ++j;
        // An unknown name is reported and its values skipped; the keys after it are still handled.
        // For "@size 10 20 @on", "size" is set to the two atoms and "on" to an empty list.
        if (!find_attr(x, name))
            object_error(x, "no attribute named \"%s\"", name->s_name);
        else
            object_attr_setvalueof(x, name, args.subspan(i + 1, j - i - 1));
        i = j;
    }
}

// ---- extension record and outlets ------------------------------------------

Err object_obex_store(Object* x, Symbol* key, Object* value, bool owned) {
    if (!x || !x->o_state || !key) return ERR_INVALID_PTR;
    std::lock_guard<std::mutex> lk(x->o_state->m);
    for (auto& e : x->o_state->obex) {
        if (e.key != key) continue;
        e.value = value;
        e.owned = owned;
        return ERR_NONE;
    }
    // New keys go to the end, which makes them the first to be freed in object_free.
    x->o_state->obex.push_back({key, value, owned});
    return ERR_NONE;
}

// Hands out the stored pointer without adding a reference, so it is good only as long as the
// entry's value lives. `*value` is null unless ERR_NONE is returned.
Err object_obex_lookup(Object* x, Symbol* key, Object** value) {
    *value = nullptr;
    if (!x || !x->o_state) return ERR_INVALID_PTR;
    std::lock_guard<std::mutex> lk(x->o_state->m);
    for (auto& e : x->o_state->obex) {
        if (e.key != key) continue;
        *value = e.value;
        return ERR_NONE;
    }
    return ERR_GENERIC;
}

Err object_obex_remove(Object* x, Symbol* key) {
    if (!x || !x->o_state) return ERR_INVALID_PTR;
    std::lock_guard<std::mutex> lk(x->o_state->m);
    auto& v = x->o_state->obex;
    auto it = std::find_if(v.begin(), v.end(), [&](const auto& e) { return e.key == key; });
    if (it == v.end()) return ERR_GENERIC;
    v.erase(it);
    return ERR_NONE;
}

Outlet* outlet_new(Object* x, const char*) {
    if (!x || !x->o_state) return nullptr;
    auto* o = static_cast<Outlet*>(object_alloc(outlet_class()));
    if (!o) return nullptr;
    o->owner = x;
    std::lock_guard<std::mutex> lk(x->o_state->m);
    // The number of outlets so far, so the first gets 0. Read and extended under one lock, so two
    // threads can't get the same index. The outlet belongs to `x`, whose free releases it.
    o->index = static_cast<long>(x->o_state->outlets.size());
    x->o_state->outlets.push_back(o);
    return o;
}

void outlet_anything(Outlet* o, Symbol* s, Atoms args) {
    if (o) detail::emit_output(o->owner, o->index, s, args);
}

void outlet_int(Outlet* o, int64_t v) {
    Atom a = atom_long(v);
    outlet_anything(o, cs()->s_int, Atoms(&a, 1));
}

void outlet_float(Outlet* o, double v) {
    Atom a = atom_float(v);
    outlet_anything(o, cs()->s_float, Atoms(&a, 1));
}

void outlet_list(Outlet* o, Atoms args) { outlet_anything(o, cs()->s_list, args); }

void object_obex_dumpout(Object* x, Symbol* s, Atoms args) {
    Object* o = nullptr;
    // Without an entry under s_dumpout nothing is sent. The cast requires that whatever is stored
    // there is an Outlet.
    if (object_obex_lookup(x, cs()->s_dumpout, &o) == ERR_NONE && o)
        outlet_anything(static_cast<Outlet*>(o), s, args);
}

Outlet* outlet_of(Object* x, long index) {
    if (!x || !x->o_state) return nullptr;
    std::lock_guard<std::mutex> lk(x->o_state->m);
    auto& v = x->o_state->outlets;
    return index >= 0 && index < static_cast<long>(v.size()) ? v[index] : nullptr;
}

// ---- registration and notification -----------------------------------------

Object* object_register(Symbol* ns, Symbol* name, Object* obj) {
    if (!ns || !name || !obj || !obj->o_state) return nullptr;
    std::lock_guard<std::mutex> lk(g_registry_mutex);
    auto key = std::make_pair(ns, name);
    // When the name is taken, the present holder is returned and `obj` stays unregistered; the
    // caller compares the result with `obj` to find out. The registry takes no reference.
    if (auto it = registered().find(key); it != registered().end()) return it->second;
    if (obj->o_state->reg_name) return nullptr;  // already registered under another name
    registered()[key] = obj;
    obj->o_state->reg_ns = ns;
    obj->o_state->reg_name = name;
    return obj;
}

Err object_unregister(Object* obj) {
    if (!obj || !obj->o_state) return ERR_INVALID_PTR;
    std::lock_guard<std::mutex> lk(g_registry_mutex);
    detail::ObjectState* st = obj->o_state;
    if (!st->reg_name) return ERR_GENERIC;
    registered().erase(std::make_pair(st->reg_ns, st->reg_name));
    st->reg_ns = st->reg_name = nullptr;
    return ERR_NONE;
}

Object* object_findregistered(Symbol* ns, Symbol* name) {
    // The returned pointer carries no reference, so the object may go once the lock is released.
    // Use the retaining version when another thread might free it.
    std::lock_guard<std::mutex> lk(g_registry_mutex);
    auto it = registered().find(std::make_pair(ns, name));
    return it == registered().end() ? nullptr : it->second;
}

Object* object_findregistered_retain(Symbol* ns, Symbol* name) {
    std::lock_guard<std::mutex> lk(g_registry_mutex);
    auto it = registered().find(std::make_pair(ns, name));
    if (it == registered().end()) return nullptr;
    // Reading the count through the pointer relies on the lock: object_free must take the same
    // mutex to unregister before it tears the object down.
    std::atomic<long>& refs = it->second->o_state->refs;
    // An object whose last reference is already gone is being freed: not found.
    for (long n = refs.load(); n > 0;)
        if (refs.compare_exchange_weak(n, n + 1)) return it->second;
    return nullptr;
}

Err object_findregisteredbyptr(Symbol** ns, Symbol** name, Object* obj) {
    if (!obj || !obj->o_state) return ERR_INVALID_PTR;
    std::lock_guard<std::mutex> lk(g_registry_mutex);
    if (!obj->o_state->reg_name) return ERR_GENERIC;
    *ns = obj->o_state->reg_ns;
    *name = obj->o_state->reg_name;
    return ERR_NONE;
}

Err object_attach_byptr(Object* client, Object* server) {
    if (!client || !server || !client->o_state || !server->o_state) return ERR_INVALID_PTR;
    // Lock both in address order so two attaches in opposite directions can't deadlock.
    std::mutex& a = client < server ? client->o_state->m : server->o_state->m;
    std::mutex& b = client < server ? server->o_state->m : client->o_state->m;
    std::lock_guard<std::mutex> la(a);
    std::unique_lock<std::mutex> lb(b, std::defer_lock);
    // An object may attach to itself; then both names mean one mutex, which must not be locked
    // twice.
    if (&a != &b) lb.lock();
    auto& ls = server->o_state->listeners;
    // Attaching again changes nothing and still returns ERR_NONE, so one detach undoes any number
    // of attaches.
    if (std::find(ls.begin(), ls.end(), client) == ls.end()) {
        ls.push_back(client);
        client->o_state->servers.push_back(server);
    }
    return ERR_NONE;
}

Err object_attach_byptr_register(Object* client, Object* server, Symbol* ns) {
    if (!server || !server->o_state) return ERR_INVALID_PTR;
    Symbol *rns, *rname;
    // A server that already has a name keeps it and `ns` is ignored; only an unregistered one gets
    // a unique name in `ns`.
    if (object_findregisteredbyptr(&rns, &rname, server) != ERR_NONE &&
        !object_register(ns, symbol_unique(), server))
        return ERR_GENERIC;
    return object_attach_byptr(client, server);
}

Err object_detach_byptr(Object* client, Object* server) {
    if (!client || !server || !client->o_state || !server->o_state) return ERR_INVALID_PTR;
    // The same address order as in object_attach_byptr, so attaching and detaching on two threads
    // can't deadlock.
    std::mutex& a = client < server ? client->o_state->m : server->o_state->m;
    std::mutex& b = client < server ? server->o_state->m : client->o_state->m;
    std::lock_guard<std::mutex> la(a);
    std::unique_lock<std::mutex> lb(b, std::defer_lock);
    if (&a != &b) lb.lock();
    auto& ls = server->o_state->listeners;
    if (std::find(ls.begin(), ls.end(), client) == ls.end()) return ERR_GENERIC;
    remove_one(ls, client);
    remove_one(client->o_state->servers, server);
    return ERR_NONE;
}

namespace {

// A notification of an object sent while the same thread is still delivering
// another one of that object waits until that one has reached every listener,
// so listeners hear an object's notifications in the order they were sent.
struct Delivery {
    // Lives on the stack of the object_notify call that started the delivery; t_deliveries points
    // to it until that call is done.
    Object* server;
    std::vector<std::pair<Symbol*, void*>> waiting;
};
thread_local std::vector<Delivery*> t_deliveries;

void deliver(Object* x, Symbol* msg, void* data) {
    // Listeners of `x` come first, then those of its box, which see the box as the sender. The
    // check against `x` keeps a box from notifying its own listeners twice.
    notify_listeners(x, x, msg, data);
    // Boxes are host objects deriving from Object, first base.
    if (auto* b = reinterpret_cast<Object*>(object_get_box(x)); b && b != x)
        notify_listeners(b, b, msg, data);
}

}  // namespace

Err object_notify(Object* x, Symbol* msg, void* data) {
    if (!x || !x->o_state) return ERR_INVALID_PTR;
    // Looks only at this thread's deliveries, so two threads may notify about the same object at
    // once, in no fixed order.
    for (Delivery* d : t_deliveries) {
        if (d->server != x) continue;
        // Returns before anyone has heard the message, so `data` must stay valid until the outer
        // delivery has worked through its queue.
        d->waiting.emplace_back(msg, data);
        return ERR_NONE;
    }
    Delivery d{x, {}};
    t_deliveries.push_back(&d);
    deliver(x, msg, data);
    // By index, with the size read anew each time, because a delivery may append to `waiting` and
    // move its elements. Messages sent while the queue is being worked off are thus delivered too.
    for (size_t i = 0; i < d.waiting.size(); ++i) deliver(x, d.waiting[i].first, d.waiting[i].second);
    t_deliveries.pop_back();
    return ERR_NONE;
}

}  // namespace zolt
