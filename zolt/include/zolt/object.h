// Classes, objects, methods, attributes, the extension record, outlets,
// registration and notification.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <tuple>
#include <utility>
#include <span>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "zolt/atom.h"

namespace zolt {

struct Class;
struct Attr;
namespace detail {
struct ObjectState;
}

// The header every host object starts with. Instances are structs deriving
// from it, so the header is their first member.
struct Object {
    Class* o_class = nullptr;
    detail::ObjectState* o_state = nullptr;  // host bookkeeping, set by object_alloc
};

// An outlet: owned by its object, freed with it.
struct Outlet : Object {
    Object* owner = nullptr;
    long index = 0;
};

// Name spaces of the class registry.
Symbol* ns_box();    // "box": classes a patch box can hold
Symbol* ns_nobox();  // "nobox": internal classes

// Argument kinds of the method table.
enum class ArgKind : uint8_t {
    None,     // fn(T*)
    Long,     // fn(T*, int64_t)
    Float,    // fn(T*, double)
    DefLong,  // fn(T*, int64_t), 0 when the argument is missing
    Gimme,    // fn(T*, Symbol* selector, Atoms args)
    Cant,     // private: any C++ signature, called only through object_method_imp
};

namespace detail {

// Argument types of a private call are normalised before they are compared:
// every integer becomes int64_t, every floating type double, and the object
// pointers T* of instance structs stay as they are.
template <class A>
using norm_t = std::conditional_t<
    std::is_same_v<std::decay_t<A>, bool> || std::is_integral_v<std::decay_t<A>> ||
        std::is_enum_v<std::decay_t<A>>,
    int64_t,
    std::conditional_t<std::is_floating_point_v<std::decay_t<A>>, double, std::decay_t<A>>>;

template <class... A>
const std::type_info& signature() {
    return typeid(void (*)(norm_t<A>...));
}

template <class R>
intptr_t to_result(R r) {
    if constexpr (std::is_pointer_v<R>)
        return reinterpret_cast<intptr_t>(r);
    else
        return static_cast<intptr_t>(r);
}

// A type-erased method: `call` unpacks `args` (a pointer to a std::tuple of the
// normalised argument types) and returns the result as intptr_t.
struct Erased {
    void* fn = nullptr;
    const std::type_info* sig = nullptr;
    intptr_t (*call)(void* fn, Object* self, void* args) = nullptr;
};

template <class T, class R, class... A, size_t... I>
intptr_t invoke(void* fn, Object* self, void* args, std::index_sequence<I...>) {
    auto f = reinterpret_cast<R (*)(T*, A...)>(fn);
    auto& tup = *static_cast<std::tuple<norm_t<A>...>*>(args);
    if constexpr (std::is_void_v<R>) {
        f(static_cast<T*>(self), static_cast<A>(std::get<I>(tup))...);
        return 0;
    } else {
        return to_result<R>(f(static_cast<T*>(self), static_cast<A>(std::get<I>(tup))...));
    }
}

template <class T, class R, class... A>
Erased erase(R (*fn)(T*, A...)) {
    Erased e;
    e.fn = reinterpret_cast<void*>(fn);
    e.sig = &signature<A...>();
    e.call = [](void* f, Object* self, void* args) -> intptr_t {
        return invoke<T, R, A...>(f, self, args, std::index_sequence_for<A...>{});
    };
    return e;
}

// Registry entry points behind the templates below.
Class* class_new_erased(const char* name, size_t size, void (*construct)(void*),
                        void (*destroy)(Object*), Erased creator, bool creator_gimme,
                        Erased free_routine);
Err class_addmethod_erased(Class* c, const char* name, Erased m, ArgKind kind);
// Calls method `s` of `x` with `args`: a private method whose signature equals
// `sig`, or a typed method when `atoms` could be built from the arguments.
Err method_call(Object* x, Symbol* s, const std::type_info& sig, void* args, const Atom* atoms,
                long natoms, bool atoms_ok, intptr_t* result);
Object* new_call(Symbol* ns, Symbol* classname, const std::type_info& sig, void* args,
                 const Atom* atoms, long natoms, bool atoms_ok);

template <class A>
constexpr bool atomable() {
    using D = std::decay_t<A>;
    // Only plain Object* becomes an object atom: other pointer types may be incomplete here.
    return std::is_integral_v<D> || std::is_floating_point_v<D> || std::is_same_v<D, Symbol*> ||
           std::is_same_v<D, Object*>;
}
template <class A>
Atom to_atom(const A& a) {
    using D = std::decay_t<A>;
    if constexpr (std::is_floating_point_v<D>)
        return atom_float(static_cast<double>(a));
    else if constexpr (std::is_integral_v<D>)
        return atom_long(static_cast<int64_t>(a));
    else if constexpr (std::is_same_v<D, Symbol*>)
        return atom_sym(a);
    else
        return atom_obj(a);
}

}  // namespace detail

// ---- classes ---------------------------------------------------------------

// Any thread. Creates a class whose instances are T (T derives from Object).
// `creator` is either variadic, `Object* (*)(Symbol* s, Atoms args)`, or takes
// private C++ arguments; `free_routine` runs before the instance is destroyed.
// The host owns the class.
template <class T, class... A>
Class* class_new(const char* name, Object* (*creator)(A...), void (*free_routine)(T*)) {
    static_assert(std::is_base_of_v<Object, T>, "instances derive from zolt::Object");
    detail::Erased e;
    e.fn = reinterpret_cast<void*>(creator);
    e.sig = &detail::signature<A...>();
    e.call = [](void* f, Object*, void* args) -> intptr_t {
        auto fn = reinterpret_cast<Object* (*)(A...)>(f);
        auto& tup = *static_cast<std::tuple<detail::norm_t<A>...>*>(args);
        return reinterpret_cast<intptr_t>(std::apply(
            [&](auto&... v) { return fn(static_cast<A>(v)...); }, tup));
    };
    constexpr bool gimme = std::is_same_v<std::tuple<A...>, std::tuple<Symbol*, Atoms>>;
    return detail::class_new_erased(
        name, sizeof(T), [](void* p) { new (p) T(); },
        [](Object* o) { static_cast<T*>(o)->~T(); }, e, gimme,
        free_routine ? detail::erase(free_routine) : detail::Erased{});
}

// Main thread. Adds a method. The function's shape must match `kind` (see
// ArgKind); a mismatch is refused with ERR_GENERIC.
template <class T, class R, class... A>
Err class_addmethod(Class* c, const char* name, R (*fn)(T*, A...), ArgKind kind) {
    return detail::class_addmethod_erased(c, name, detail::erase(fn), kind);
}

Err class_register(Symbol* ns, Class* c);              // any thread (locked); ERR_DUPLICATE when taken
Class* class_findbyname(Symbol* ns, Symbol* name);    // any thread; null when unknown
Symbol* class_nameget(Class* c);
void class_setflags(Class* c, long flags);             // host-defined class flag bits
long class_getflags(Class* c);

// ---- objects ---------------------------------------------------------------

// Any thread. Allocates and constructs an instance of `c` (header set, every
// field value-initialised); null when memory runs out. The caller owns it.
Object* object_alloc(Class* c);
// Main thread. Creates an object by class name through its creation routine,
// loading the module that provides the class when needed. Null on failure.
template <class... A>
Object* object_new_imp(Symbol* ns, Symbol* classname, A... args) {
    std::tuple<detail::norm_t<A>...> tup{static_cast<detail::norm_t<A>>(args)...};
    constexpr bool ok = (detail::atomable<A>() && ...);
    Atom atoms[sizeof...(A) + 1];
    if constexpr (ok) {
        size_t i = 0;
        ((atoms[i++] = detail::to_atom(args)), ...);
    }
    return detail::new_call(ns, classname, detail::signature<A...>(), &tup, atoms, sizeof...(A), ok);
}
Object* object_new_typed(Symbol* ns, Symbol* classname, Atoms args);
// Drops one reference. At the last one the object's listeners hear the free
// notification, its queued work is dropped, it stops listening (waiting for
// "notify" calls into it under way on other threads), its free routine runs
// and the instance is destroyed.
Err object_free(Object* x);
void object_retain(Object* x);
// Copies a dictionary, atom array or string object (any class with a clone
// routine); null for others. The caller owns the copy.
Object* object_clone(Object* x);
void class_setclone(Class* c, Object* (*clone)(Object*));
Symbol* object_classname(Object* x);
bool object_classname_compare(Object* x, Symbol* name);
bool object_valid(Object* x);  // still alive (not freed)

// ---- messages --------------------------------------------------------------

using MethodPtr = void*;
// The method of `x` for selector `s`, or null: what zgetfn and object_getmethod answer.
MethodPtr zgetfn(Object* x, Symbol* s);
MethodPtr object_getmethod(Object* x, Symbol* s);

// Any thread. Sends message `s` with C++ arguments and returns the callee's
// result (0 for none). A private method runs only when the normalised
// argument types equal its registered ones; typed methods take arguments that
// convert to atoms. Refused calls post an error and return 0.
template <class... A>
intptr_t object_method_imp(Object* x, Symbol* s, A... args) {
    std::tuple<detail::norm_t<A>...> tup{static_cast<detail::norm_t<A>>(args)...};
    constexpr bool ok = (detail::atomable<A>() && ...);
    Atom atoms[sizeof...(A) + 1];
    if constexpr (ok) {
        size_t i = 0;
        ((atoms[i++] = detail::to_atom(args)), ...);
    }
    intptr_t r = 0;
    detail::method_call(x, s, detail::signature<A...>(), &tup, atoms, sizeof...(A), ok, &r);
    return r;
}
// As object_method_imp, reporting refusal: ERR_GENERIC when `x` has no such
// method or the arguments don't match.
template <class... A>
Err object_method_checked(Object* x, Symbol* s, intptr_t* result, A... args) {
    std::tuple<detail::norm_t<A>...> tup{static_cast<detail::norm_t<A>>(args)...};
    constexpr bool ok = (detail::atomable<A>() && ...);
    Atom atoms[sizeof...(A) + 1];
    if constexpr (ok) {
        size_t i = 0;
        ((atoms[i++] = detail::to_atom(args)), ...);
    }
    return detail::method_call(x, s, detail::signature<A...>(), &tup, atoms, sizeof...(A), ok, result);
}
template <class T = Object, class... A>
T* object_method_obj(Object* x, Symbol* s, A... args) {
    return reinterpret_cast<T*>(object_method_imp(x, s, args...));
}

// Any thread. Sends a message with atoms as a patch would: a typed method,
// then the attribute messages ("NAME value..." sets, "getNAME" replies through
// the dumpout outlet), then "anything". Unknown selectors post
// "doesn't understand "SEL"" and fail.
Err typedmess(Object* x, Symbol* s, Atoms args);
Err object_method_typed(Object* x, Symbol* s, Atoms args);

// The host's always-true method, for registering "is..." answers.
intptr_t method_true(Object* x);

// ---- attributes ------------------------------------------------------------

enum class AttrType : uint8_t { Char, Int8, Long, Float64, Sym, Atom };

using AttrGetter = Err (*)(Object* x, Attr* a, std::vector<Atom>& out);
using AttrSetter = Err (*)(Object* x, Attr* a, Atoms args);

// Attribute flags.
inline constexpr long ATTR_GET_OPAQUE_USER = 0x100;  // not readable by "getNAME"
inline constexpr long ATTR_SET_OPAQUE_USER = 0x200;  // not settable by "NAME ..."

// Main thread. An attribute stored at `offset` in the instance (`count` values
// of `type`; 1 for a scalar). Getter and setter may be null for plain access.
// The class takes ownership when it is added.
Attr* attr_offset_new(const char* name, AttrType type, long flags, AttrGetter getter,
                      AttrSetter setter, size_t offset, long count = 1);
Err class_addattr(Class* c, Attr* a);
// Keeps numeric values within [min, max] before they are stored.
void attr_addfilter_clip(Attr* a, double min, double max, bool usemin, bool usemax);
// Class-level decoration ("label", "style", "default", "save", "invisible",
// "category", ...), given as atom text.
Err class_attr_addattr_parse(Class* c, const char* attrname, const char* decoration,
                             const char* text);
// Per-object decoration, overriding the class's.
Err object_attr_addattr_parse(Object* x, const char* attrname, const char* decoration,
                              const char* text);
// The decoration as this object sees it; empty when none.
std::vector<Atom> object_attr_getdecoration(Object* x, Symbol* attrname, Symbol* decoration);

Symbol* attr_name(Attr* a);  // what the attribute answers to "getname"
AttrType attr_type(Attr* a);

// The attribute object of `x` named `name`, or null.
Attr* object_attr_get(Object* x, Symbol* name);
// Any thread. Read or write through the getter/setter/filter; a successful set
// notifies the object's listeners with "attr_modified" and the attribute as data.
Err object_attr_getvalueof(Object* x, Symbol* name, std::vector<Atom>& out);
Err object_attr_setvalueof(Object* x, Symbol* name, Atoms args);
int64_t object_attr_getlong(Object* x, Symbol* name);
double object_attr_getfloat(Object* x, Symbol* name);
Symbol* object_attr_getsym(Object* x, Symbol* name);
Err object_attr_setlong(Object* x, Symbol* name, int64_t v);
Err object_attr_setfloat(Object* x, Symbol* name, double v);
Err object_attr_setsym(Object* x, Symbol* name, Symbol* v);
Err object_attr_setdisabled(Object* x, Symbol* name, bool disabled);
bool object_attr_getdisabled(Object* x, Symbol* name);
// The names of the class's attributes in registration order.
std::vector<Symbol*> object_attr_getnames(Object* x);

// Attribute arguments of a box: "@name value ..." groups after the plain ones.
long attr_args_offset(Atoms args);              // index of the first "@name"
void attr_args_process(Object* x, Atoms args);  // sets each named attribute

// ---- extension record and outlets ------------------------------------------

// Main thread. Stores `value` under `key`; with `owned` the record frees it
// when the object is freed.
Err object_obex_store(Object* x, Symbol* key, Object* value, bool owned = false);
// ERR_GENERIC and `*value` null when there is no entry.
Err object_obex_lookup(Object* x, Symbol* key, Object** value);
Err object_obex_remove(Object* x, Symbol* key);

// Creates an outlet of `x`; the object owns it. Outlet messages go to the
// host's output sink (no patch cords in this host).
Outlet* outlet_new(Object* x, const char* type);
void outlet_anything(Outlet* o, Symbol* s, Atoms args);
void outlet_int(Outlet* o, int64_t v);
void outlet_float(Outlet* o, double v);
void outlet_list(Outlet* o, Atoms args);
// Sends one message out of the outlet stored as "dumpout" in x's extension record.
void object_obex_dumpout(Object* x, Symbol* s, Atoms args);
Outlet* outlet_of(Object* x, long index);

// ---- registration and notification -----------------------------------------

// Any thread. Registers `obj` under `name` in name space `ns`; answers the
// registered object (an existing one of that name wins) or null.
Object* object_register(Symbol* ns, Symbol* name, Object* obj);
Err object_unregister(Object* obj);
Object* object_findregistered(Symbol* ns, Symbol* name);
// As object_findregistered, adding a reference atomically (so an object being
// freed on another thread is never handed out); the caller releases it with object_free.
Object* object_findregistered_retain(Symbol* ns, Symbol* name);
// Name space and name an object is registered under; ERR_GENERIC when none.
Err object_findregisteredbyptr(Symbol** ns, Symbol** name, Object* obj);
// `client` hears `server`'s notifications through its "notify" method,
// a private method (T*, Symbol* ns, Symbol* msg, Object* sender, void* data).
Err object_attach_byptr(Object* client, Object* server);
// As object_attach_byptr; registers `server` in `ns` first when it is not registered.
Err object_attach_byptr_register(Object* client, Object* server, Symbol* ns);
Err object_detach_byptr(Object* client, Object* server);
// Any thread. Calls "notify" of every listener of `x` (a snapshot taken at the
// call), then, when `x` lives in a box, of every listener of that box with the
// box as sender. A notification of `x` sent from inside one of these calls is
// delivered once the current one has reached everyone, before object_notify
// returns: listeners hear an object's notifications in the order they were sent.
// `data` must stay valid until the outermost object_notify of `x` returns.
Err object_notify(Object* x, Symbol* msg, void* data);

}  // namespace zolt

namespace zolt::host {
// Test control: the next `count` calls of object_alloc fail (answer null).
void set_alloc_failures(long count);
}  // namespace zolt::host
