// Classes, objects, methods, attributes, the extension record, outlets,
// registration and notification.
//
// Every call states its thread rule; "the caller owns" means the caller frees
// what it got (object_free), "the host owns" that it must not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "zolt/atom.h"
#include "zolt/detail/erasure.h"

namespace zolt {

namespace detail {
struct ObjectState;
}

// The header every host object starts with. Instances are structs deriving
// from it, so the header is their first member.
struct Object {
    Class* o_class = nullptr;
    detail::ObjectState* o_state = nullptr;  // host bookkeeping, set by object_alloc
};

// An attribute of a class: a host object (its class owns it); what it holds
// lives in the host.
struct Attr : Object {};

// An outlet: owned by its object, freed with it.
struct Outlet : Object {
    Object* owner = nullptr;
    long index = 0;
};

// Any thread. Name spaces of the class registry; the host owns the symbols.
Symbol* ns_box();    // "box": classes a patch box can hold
Symbol* ns_nobox();  // "nobox": internal classes

// Argument kinds of the method table.
enum class ArgKind : uint8_t {
    None,     // fn(T*)
    Long,     // fn(T*, int64_t)
    Float,    // fn(T*, double)
    DefLong,  // fn(T*, int64_t), 0 when the argument is missing
    Gimme,    // fn(T*, Symbol* selector, Atoms args)
    Cant,     // private: any C++ signature, called only through object_method_imp and kin
};

// ---- classes ---------------------------------------------------------------
// A class is built on the main thread before it is registered (a module's
// ext_main), then never changes: its methods and attributes may be looked up
// from any thread.

// Creates a class whose instances are T (T derives from Object).
// `creator` is either variadic, `Object* (*)(Symbol* s, Atoms args)`, or takes
// private C++ arguments; `free_routine` runs before the instance is destroyed.
// The host owns the class; null when memory runs out.
template <class T, class... A>
Class* class_new(const char* name, Object* (*creator)(A...), void (*free_routine)(T*)) {
    static_assert(std::is_base_of_v<Object, T>, "instances derive from zolt::Object");
    constexpr bool gimme = std::is_same_v<std::tuple<A...>, std::tuple<Symbol*, Atoms>>;
    return detail::class_new_erased(
        name, sizeof(T), typeid(T), [](void* p) { new (p) T(); },
        [](Object* o) { static_cast<T*>(o)->~T(); },
        creator ? detail::erase_creator(creator) : detail::Erased{}, gimme,
        free_routine ? detail::erase(free_routine) : detail::Erased{});
}

// Adds a method. The function takes the class's instance type T (or Object,
// for any instance) first; its shape must match `kind` (see ArgKind). A
// mismatch is refused with ERR_GENERIC and a console error.
template <class T, class R, class... A>
Err class_addmethod(Class* c, const char* name, R (*fn)(T*, A...), ArgKind kind) {
    return detail::class_addmethod_erased(c, name, detail::erase(fn), static_cast<int>(kind));
}

Err class_register(Symbol* ns, Class* c);           // any thread (locked); ERR_DUPLICATE when taken
Class* class_findbyname(Symbol* ns, Symbol* name);  // any thread; null when unknown; the host owns it
Symbol* class_nameget(Class* c);                    // any thread
void class_setflags(Class* c, long flags);          // before registering: host-defined class flag bits
long class_getflags(Class* c);                      // any thread
// Before registering: the routine object_clone uses for instances of `c`.
void class_setclone(Class* c, Object* (*clone)(Object*));

// ---- objects ---------------------------------------------------------------

// Any thread. Allocates and constructs an instance of `c` (header set, every
// field value-initialised); null when memory runs out. The caller owns it.
Object* object_alloc(Class* c);
// Main thread. Creates an object by class name through its creation routine,
// loading the module that provides the class when needed. Null on failure;
// the caller owns the object.
template <class... A>
Object* object_new_imp(Symbol* ns, Symbol* classname, A... args) {
    std::tuple<detail::norm_t<A>...> tup{static_cast<detail::norm_t<A>>(args)...};
    constexpr bool ok = (detail::atomable<A>() && ...);
    Atom atoms[sizeof...(A) + 1];
    if constexpr (ok) {
        size_t i = 0;
        ((atoms[i++] = detail::to_atom(args)), ...);
    }
    return detail::new_call(ns, classname, detail::args_signature<A...>(), &tup, atoms,
                            sizeof...(A), ok);
}
// Main thread. As object_new_imp with atoms; the caller owns the object.
Object* object_new_typed(Symbol* ns, Symbol* classname, Atoms args);
// Any thread (the free routine runs on it). Drops one reference. At the last
// one the object's listeners hear the free notification, its queued work is
// dropped, it stops listening (waiting for "notify" calls into it under way
// on other threads), its free routine runs and the instance is destroyed.
// Freeing an object whose last reference is already gone (from inside its
// own tear-down) does nothing and answers ERR_GENERIC.
Err object_free(Object* x);
// Any thread. Adds a reference, which object_free drops.
void object_retain(Object* x);
// Any thread. Copies a dictionary, atom array or string object (any class with
// a clone routine); null for others. The caller owns the copy.
Object* object_clone(Object* x);
Symbol* object_classname(Object* x);                      // any thread; null for null
bool object_classname_compare(Object* x, Symbol* name);  // any thread
bool object_valid(Object* x);                            // any thread: still alive (not freed)

// Any thread. `x` as an instance struct T when its class's instances are
// exactly T (or T is Object), else null.
template <class T>
T* object_cast(Object* x) {
    if constexpr (std::is_same_v<T, Object>)
        return x;
    else
        return detail::instance_is(x, typeid(T)) ? static_cast<T*>(x) : nullptr;
}

// ---- messages --------------------------------------------------------------

// Any thread. The method of `x` for selector `s`, or null: what zgetfn and
// object_getmethod answer. Only for telling whether `x` understands `s` and
// which function it runs; call it through object_method_imp and kin.
using MethodPtr = detail::AnyFn;
MethodPtr zgetfn(Object* x, Symbol* s);
MethodPtr object_getmethod(Object* x, Symbol* s);

// Private calls check their whole signature: a private method runs only when
// the normalised argument types (every integer int64_t, every floating type
// double, pointers exact) equal its registered ones and its return type is
// the one the call expects; a method registered on a class takes that class's
// instance type, so the object is the one the method was written for. Typed
// methods take arguments that convert to atoms. Refused calls post an error.
// Thread: any, as the callee allows.

// A call expecting an integer (or nothing, which answers 0); 0 when refused.
template <class... A>
int64_t object_method_imp(Object* x, Symbol* s, A... args) {
    int64_t r = 0;
    detail::call_private(x, s, &r, args...);
    return r;
}
// A call expecting a pointer T*; null when refused.
template <class T = Object, class... A>
T* object_method_obj(Object* x, Symbol* s, A... args) {
    T* r = nullptr;
    detail::call_private(x, s, &r, args...);
    return r;
}
// A call expecting a floating result; 0 when refused.
template <class... A>
double object_method_float(Object* x, Symbol* s, A... args) {
    double r = 0;
    detail::call_private(x, s, &r, args...);
    return r;
}
// As the calls above, reporting refusal: ERR_GENERIC when `x` has no such
// method, the arguments don't match or the result is not of type R
// (int64_t, double or a pointer type; int64_t also takes a method returning
// nothing). `*result` is 0 (null) when refused.
template <class R, class... A>
Err object_method_checked(Object* x, Symbol* s, R* result, A... args) {
    return detail::call_private(x, s, result, args...);
}

// Any thread. Sends a message with atoms as a patch would: a typed method,
// then the attribute messages ("NAME value..." sets, "getNAME" replies through
// the dumpout outlet), then "anything". Unknown selectors post
// "doesn't understand "SEL"" and fail. Attributes are main-thread state: an
// attribute message arriving on another thread is deferred to the main thread
// (ERR_NONE once queued).
Err typedmess(Object* x, Symbol* s, Atoms args);
Err object_method_typed(Object* x, Symbol* s, Atoms args);

// The host's always-true method, for registering "is..." answers.
int64_t method_true(Object* x);

// Any thread. The selectors a patch can send `x`, sorted and each once: its
// typed methods (no private ones, and not "anything", which stands for any
// selector), then for each attribute NAME and getNAME, unless its flags make
// it not settable or not readable by messages. The host owns the symbols.
std::vector<Symbol*> object_messages(Object* x);

// ---- attributes ------------------------------------------------------------
// An attribute is part of its class (the class owns it). Setting, getting and
// changing the state of attributes of an instance are main-thread calls: off
// the main thread they post an error and answer ERR_GENERIC (or 0 / the empty
// symbol / nothing for the plain getters).

enum class AttrType : uint8_t { Char, Int8, Long, Float64, Sym, Atom };

// Getters add the attribute's atoms to `out`; setters take the atoms given
// (clipped by a clip filter first). T is the class's instance type.
template <class T>
using AttrGetter = Err (*)(T* x, Attr* a, std::vector<Atom>& out);
template <class T>
using AttrSetter = Err (*)(T* x, Attr* a, Atoms args);

// Attribute flags.
inline constexpr long ATTR_GET_OPAQUE_USER = 0x100;  // not readable by "getNAME"
inline constexpr long ATTR_SET_OPAQUE_USER = 0x200;  // not settable by "NAME ..."

// An attribute stored in member `M` of the instance struct (`&T::field`): its
// type and count come from the member, a scalar or a one-dimensional array of
// uint8_t (Char), int8_t (Int8), int64_t (Long), double (Float64), Symbol*
// (Sym) or Atom, or a std::atomic of one of the scalars (for a member other
// threads read while the main thread sets it). Without a setter or getter the
// member is written or read directly (atomically for a std::atomic). The
// caller owns the attribute until class_addattr takes it.
template <auto M, class T = typename detail::member_traits<decltype(M)>::type>
Attr* attr_member_new(const char* name, long flags = 0, AttrSetter<T> setter = nullptr,
                      AttrGetter<T> getter = nullptr) {
    using Tr = detail::member_traits<decltype(M)>;
    return detail::attr_new_erased(
        name, detail::attr_type_code<typename Tr::value>(), Tr::count, flags, typeid(T),
        [](Object* x) -> void* { return &(static_cast<T*>(x)->*M); },
        reinterpret_cast<detail::AnyFn>(getter), getter ? detail::attr_get_thunk<T> : nullptr,
        reinterpret_cast<detail::AnyFn>(setter), setter ? detail::attr_set_thunk<T> : nullptr,
        Tr::atomic);
}
// An attribute without a member of its own: `count` values of `type`, which
// the getter and setter keep wherever they like (both are required).
template <class T>
Attr* attr_accessor_new(const char* name, AttrType type, long count, long flags,
                        AttrGetter<T> getter, AttrSetter<T> setter) {
    if (!getter || !setter) return nullptr;
    return detail::attr_new_erased(name, static_cast<int>(type), count, flags, typeid(T),
                                   nullptr, reinterpret_cast<detail::AnyFn>(getter),
                                   detail::attr_get_thunk<T>,
                                   reinterpret_cast<detail::AnyFn>(setter),
                                   detail::attr_set_thunk<T>);
}
// Adds the attribute to the class, which then owns it. ERR_DUPLICATE when the
// name is taken, ERR_GENERIC (attribute freed) when its instance type is not
// the class's.
Err class_addattr(Class* c, Attr* a);
// Keeps numeric values within [min, max] before they are stored.
void attr_addfilter_clip(Attr* a, double min, double max, bool usemin, bool usemax);
// Class-level decoration ("label", "style", "default", "save", "invisible",
// "category", ...), given as atom text; before registering.
Err class_attr_addattr_parse(Class* c, const char* attrname, const char* decoration,
                             const char* text);
// Main thread. Per-object decoration, overriding the class's.
Err object_attr_addattr_parse(Object* x, const char* attrname, const char* decoration,
                              const char* text);
// Main thread. The decoration as this object sees it; empty when none.
std::vector<Atom> object_attr_getdecoration(Object* x, Symbol* attrname, Symbol* decoration);

Symbol* attr_name(Attr* a);  // any thread: what the attribute answers to "getname"
AttrType attr_type(Attr* a);  // any thread

// Any thread. The attribute object of `x` named `name`, or null; the class owns it.
Attr* object_attr_get(Object* x, Symbol* name);
// Main thread. Read or write through the getter/setter/filter; a successful set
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
// Any thread. The names of the class's attributes in registration order.
std::vector<Symbol*> object_attr_getnames(Object* x);

// Attribute arguments of a box: "@name value ..." groups after the plain ones.
long attr_args_offset(Atoms args);              // any thread: index of the first "@name"
void attr_args_process(Object* x, Atoms args);  // main thread: sets each named attribute

// ---- extension record and outlets ------------------------------------------

// Any thread (locked). Stores `value` under `key`; with `owned` the record
// frees it when the object is freed, else the caller keeps owning it.
Err object_obex_store(Object* x, Symbol* key, Object* value, bool owned = false);
// Any thread. ERR_GENERIC and `*value` null when there is no entry; the entry's owner keeps it.
Err object_obex_lookup(Object* x, Symbol* key, Object** value);
// Any thread. Removes the entry (an owned value is not freed: the caller takes it over).
Err object_obex_remove(Object* x, Symbol* key);

// Main thread. Creates an outlet of `x`; the object owns it. Outlet messages
// go to the host's output sink (no patch cords in this host).
Outlet* outlet_new(Object* x, const char* type);
// Any thread: outlet messages (see the output sink in zolt/console.h).
void outlet_anything(Outlet* o, Symbol* s, Atoms args);
void outlet_int(Outlet* o, int64_t v);
void outlet_float(Outlet* o, double v);
void outlet_list(Outlet* o, Atoms args);
// Any thread. Sends one message out of the outlet stored as "dumpout" in x's extension record.
void object_obex_dumpout(Object* x, Symbol* s, Atoms args);
// Any thread. The object's outlet number `index`, or null; the object owns it.
Outlet* outlet_of(Object* x, long index);

// ---- registration and notification -----------------------------------------

// Any thread. Registers `obj` under `name` in name space `ns`; answers the
// registered object (an existing one of that name wins) or null. The registry
// holds no reference: freeing an object unregisters it.
Object* object_register(Symbol* ns, Symbol* name, Object* obj);
Err object_unregister(Object* obj);                        // any thread
Object* object_findregistered(Symbol* ns, Symbol* name);  // any thread; not retained
// Any thread. As object_findregistered, adding a reference atomically (so an
// object being freed on another thread is never handed out); the caller
// releases it with object_free.
Object* object_findregistered_retain(Symbol* ns, Symbol* name);
// Any thread. Name space and name an object is registered under; ERR_GENERIC when none.
Err object_findregisteredbyptr(Symbol** ns, Symbol** name, Object* obj);
// Any thread. `client` hears `server`'s notifications through its "notify"
// method, a private method (T*, Symbol* ns, Symbol* msg, Object* sender, void* data).
// Neither takes a reference to the other: a freed object leaves both lists.
Err object_attach_byptr(Object* client, Object* server);
// Any thread. As object_attach_byptr; registers `server` in `ns` first when it is not registered.
Err object_attach_byptr_register(Object* client, Object* server, Symbol* ns);
Err object_detach_byptr(Object* client, Object* server);  // any thread
// Any thread. Calls "notify" of every listener of `x` (those attached when the
// call starts and still attached when their turn comes), then, when `x` lives
// in a box, of every listener of that box with the box as sender. `x` and its
// box stay alive until the delivery ends, even when a listener frees them. A
// notification of `x` sent from inside one of these calls is delivered once
// the current one has reached everyone, before object_notify returns:
// listeners hear an object's notifications in the order they were sent.
// `data` must stay valid until the outermost object_notify of `x` returns.
Err object_notify(Object* x, Symbol* msg, void* data);

}  // namespace zolt

namespace zolt::host {
// Test control, any thread: the next `count` calls of object_alloc fail (answer null).
void set_alloc_failures(long count);
}  // namespace zolt::host
