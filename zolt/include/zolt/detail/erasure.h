// The type erasure behind the method, creator and attribute templates of
// zolt/object.h. Not part of the API: use the calls of that header.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "zolt/atom.h"

namespace zolt {

struct Class;
struct Attr;

namespace detail {

// Any function, stored as one function-pointer type and converted back to its
// own type before every call.
using AnyFn = void (*)();

// Argument and return types of private calls are normalised before they are
// compared: every integer (bool and enums included) becomes int64_t, every
// floating type double; pointers stay exactly what they are.
template <class A>
using norm_t = std::conditional_t<
    std::is_same_v<std::decay_t<A>, bool> || std::is_integral_v<std::decay_t<A>> ||
        std::is_enum_v<std::decay_t<A>>,
    int64_t,
    std::conditional_t<std::is_floating_point_v<std::decay_t<A>>, double, std::decay_t<A>>>;
template <class R>
using norm_ret_t = std::conditional_t<std::is_void_v<R>, void, norm_t<R>>;

template <class... A>
const std::type_info& args_signature() {
    return typeid(void (*)(norm_t<A>...));
}

// A type-erased function. `call` unpacks `args` (a std::tuple of the
// normalised argument types), runs the function on `self` and stores its
// result, converted to the normalised return type, at `result` unless that is
// null. `self` is the instance type the function takes, `ret` its normalised
// return type.
struct Erased {
    AnyFn fn = nullptr;
    const std::type_info* args = nullptr;
    const std::type_info* ret = nullptr;
    const std::type_info* self = nullptr;
    void (*call)(AnyFn fn, Object* self, void* args, void* result) = nullptr;
};

template <class T, class R, class... A, size_t... I>
void invoke(AnyFn fn, Object* self, void* args, void* result, std::index_sequence<I...>) {
    auto f = reinterpret_cast<R (*)(T*, A...)>(fn);
    auto& tup = *static_cast<std::tuple<norm_t<A>...>*>(args);
    if constexpr (std::is_void_v<R>) {
        f(static_cast<T*>(self), static_cast<A>(std::get<I>(tup))...);
    } else {
        auto r = f(static_cast<T*>(self), static_cast<A>(std::get<I>(tup))...);
        if (result) *static_cast<norm_ret_t<R>*>(result) = static_cast<norm_ret_t<R>>(r);
    }
}

template <class T, class R, class... A>
Erased erase(R (*fn)(T*, A...)) {
    Erased e;
    e.fn = reinterpret_cast<AnyFn>(fn);
    e.args = &args_signature<A...>();
    e.ret = &typeid(norm_ret_t<R>);
    e.self = &typeid(T);
    e.call = [](AnyFn f, Object* self, void* args, void* result) {
        invoke<T, R, A...>(f, self, args, result, std::index_sequence_for<A...>{});
    };
    return e;
}

template <class... A>
Erased erase_creator(Object* (*fn)(A...)) {
    Erased e;
    e.fn = reinterpret_cast<AnyFn>(fn);
    e.args = &args_signature<A...>();
    e.ret = &typeid(Object*);
    e.self = &typeid(void);
    e.call = [](AnyFn f, Object*, void* args, void* result) {
        auto fn = reinterpret_cast<Object* (*)(A...)>(f);
        auto& tup = *static_cast<std::tuple<norm_t<A>...>*>(args);
        Object* o = std::apply([&](auto&... v) { return fn(static_cast<A>(v)...); }, tup);
        if (result) *static_cast<Object**>(result) = o;
    };
    return e;
}

// Registry entry points behind the templates of zolt/object.h.
Class* class_new_erased(const char* name, size_t size, const std::type_info& type,
                        void (*construct)(void*), void (*destroy)(Object*), Erased creator,
                        bool creator_gimme, Erased free_routine);
Err class_addmethod_erased(Class* c, const char* name, Erased m, int kind);

// Calls method `s` of `x`: a private method whose argument types equal `args_sig`
// and whose return type is `ret` (a method returning nothing also answers a
// call that expects int64_t, with 0), storing its result at `result`; or,
// when `atoms` could be built from the arguments, a typed method.
Err method_call(Object* x, Symbol* s, const std::type_info& args_sig, void* args,
                const std::type_info& ret, void* result, const Atom* atoms, long natoms,
                bool atoms_ok);
Object* new_call(Symbol* ns, Symbol* classname, const std::type_info& args_sig, void* args,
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

// A private call with C++ arguments, its result of type R.
template <class R, class... A>
Err call_private(Object* x, Symbol* s, R* result, A... args) {
    *result = R{};
    std::tuple<norm_t<A>...> tup{static_cast<norm_t<A>>(args)...};
    constexpr bool ok = (atomable<A>() && ...);
    Atom atoms[sizeof...(A) + 1];
    if constexpr (ok) {
        size_t i = 0;
        ((atoms[i++] = to_atom(args)), ...);
    }
    return method_call(x, s, args_signature<A...>(), &tup, typeid(R), result, atoms,
                       sizeof...(A), ok);
}

// ---- attributes ----

// The attribute type of a member's value type.
template <class V>
constexpr int attr_type_code() {
    if constexpr (std::is_same_v<V, uint8_t>)
        return 0;
    else if constexpr (std::is_same_v<V, int8_t>)
        return 1;
    else if constexpr (std::is_same_v<V, int64_t>)
        return 2;
    else if constexpr (std::is_same_v<V, double>)
        return 3;
    else if constexpr (std::is_same_v<V, Symbol*>)
        return 4;
    else if constexpr (std::is_same_v<V, Atom>)
        return 5;
    else
        static_assert(sizeof(V) == 0, "an attribute member is uint8_t, int8_t, int64_t, double, "
                                      "Symbol* or Atom, or an array of one of them");
}

// A member's value type; a std::atomic member (one other threads read) holds
// its value type and is read and written atomically.
template <class V>
struct member_value {
    using type = V;
    static constexpr bool atomic = false;
};
template <class V>
struct member_value<std::atomic<V>> {
    using type = V;
    static constexpr bool atomic = true;
    static_assert(std::atomic<V>::is_always_lock_free, "an atomic attribute member is lock-free");
};

template <class M>
struct member_traits;
template <class T, class V>
struct member_traits<V T::*> {
    using type = T;
    using value = typename member_value<std::remove_all_extents_t<V>>::type;
    static constexpr bool atomic = member_value<std::remove_all_extents_t<V>>::atomic;
    static constexpr long count = std::is_array_v<V> ? static_cast<long>(std::extent_v<V>) : 1;
    static_assert(std::rank_v<V> <= 1, "an attribute member is a scalar or a one-dimensional array");
};

using AttrGetFn = Err (*)(AnyFn fn, Object* x, Attr* a, std::vector<Atom>& out);
using AttrSetFn = Err (*)(AnyFn fn, Object* x, Attr* a, Atoms args);

template <class T>
Err attr_get_thunk(AnyFn fn, Object* x, Attr* a, std::vector<Atom>& out) {
    return reinterpret_cast<Err (*)(T*, Attr*, std::vector<Atom>&)>(fn)(static_cast<T*>(x), a,
                                                                         out);
}
template <class T>
Err attr_set_thunk(AnyFn fn, Object* x, Attr* a, Atoms args) {
    return reinterpret_cast<Err (*)(T*, Attr*, Atoms)>(fn)(static_cast<T*>(x), a, args);
}

Attr* attr_new_erased(const char* name, int type, long count, long flags,
                      const std::type_info& self, void* (*member)(Object* x), AnyFn getter,
                      AttrGetFn get_thunk, AnyFn setter, AttrSetFn set_thunk,
                      bool atomic_member = false);

// Whether `x` is an instance of a class whose instances are exactly `type`.
bool instance_is(const Object* x, const std::type_info& type);

}  // namespace detail
}  // namespace zolt
