// Message dispatch: private calls, typed messages, creation by class name.
#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>

#include "internal/object_internal.h"
#include "zolt/console.h"
#include "zolt/patcher.h"
#include "zolt/sched.h"

namespace zolt {

namespace {

using detail::cs;
using detail::find_attr;
using detail::find_method;

// Runs a typed method with atoms as a patch would send them.
Err dispatch_typed(Object* x, const Method& m, Symbol* s, Atoms args) {
    // Each case builds the argument tuple for its kind and hands it over as an untyped pointer, so
    // the element types here must stay in step with what m.e.call unpacks. The result pointer is
    // null, so nothing a method returns reaches the sender.
    switch (m.kind) {
        case ArgKind::None: {
            std::tuple<> t;
            m.e.call(m.e.fn, x, &t, nullptr);
            return ERR_NONE;
        }
        case ArgKind::Long:
        case ArgKind::DefLong: {
            // No atoms count as 0 and atoms after the first are ignored: a message with 5 and 7
            // calls the method with 5.
            std::tuple<int64_t> t{args.empty() ? 0 : atom_getlong(&args[0])};
            m.e.call(m.e.fn, x, &t, nullptr);
            return ERR_NONE;
        }
        case ArgKind::Float: {
            std::tuple<double> t{args.empty() ? 0.0 : atom_getfloat(&args[0])};
            m.e.call(m.e.fn, x, &t, nullptr);
            return ERR_NONE;
        }
        case ArgKind::Gimme: {
            // The selector travels with the atoms, which lets an "anything" method see the name
            // that was really sent.
            std::tuple<Symbol*, Atoms> t{s, args};
            m.e.call(m.e.fn, x, &t, nullptr);
            return ERR_NONE;
        }
        // Private methods take arguments that atoms can't carry. typedmess filters them out before
        // it calls this function.
        case ArgKind::Cant:
            break;
    }
    return ERR_GENERIC;
}

bool is_number(const Atom& a) {
    return a.a_type == AtomType::Long || a.a_type == AtomType::Float;
}

// An attribute message that arrived off the main thread, run there.
void attr_message_on_main(Object* x, Symbol* s, Atoms args) {
    // Repeats the whole lookup, now with the main thread test met. The result is dropped, since
    // the sender was already told ERR_NONE.
    typedmess(x, s, args);
}

}  // namespace

namespace detail {

// One entry for both kinds of call: a private method gets `args` as it is once the types agree,
// and everything else goes through typedmess as atoms. `atoms_ok` says whether the atoms may be
// used for that.
Err method_call(Object* x, Symbol* s, const std::type_info& args_sig, void* args,
                const std::type_info& ret, void* result, const Atom* atoms, long natoms,
                bool atoms_ok) {
    if (!x || !x->o_class || !s) return ERR_INVALID_PTR;
    const Method* m = find_method(x, s);
    if (m && m->kind == ArgKind::Cant) {
        // The call reads `args` and writes `result` through untyped pointers, so a mismatch let
        // through here would misread memory.
        if (*m->e.args != args_sig) {
            object_error(x, "private method \"%s\" called with the wrong argument types",
                         s->s_name);
            return ERR_GENERIC;
        }
        // One difference in result type is accepted: a method returning nothing may be called for
        // an int64_t, which then reads 0. A method returning int64_t called for a double is
        // refused.
        bool nothing_for_int = *m->e.ret == typeid(void) && ret == typeid(int64_t);
        if (*m->e.ret != ret && !nothing_for_int) {
            object_error(x, "private method \"%s\" called for the wrong result type", s->s_name);
            return ERR_GENERIC;
        }
        // The method writes no result itself, so without this the caller would read whatever its
        // variable held.
        if (nothing_for_int) *static_cast<int64_t*>(result) = 0;
        m->e.call(m->e.fn, x, args, result);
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

Object* new_call(Symbol* ns, Symbol* classname, const std::type_info& args_sig, void* args,
                 const Atom* atoms, long natoms, bool atoms_ok) {
    Class* c = class_findbyname(ns, classname);
    // The loader doesn't hand back the class, so it is looked up again after a load, and may still
    // be missing.
    if (!c && host::module_load_for(ns, classname)) c = class_findbyname(ns, classname);
    if (!c) {
        error("no class named \"%s\"", classname ? classname->s_name : "");
        return nullptr;
    }
    if (!c->creator.fn) {
        error("class \"%s\" has no creation routine", c->name->s_name);
        return nullptr;
    }
    Object* made = nullptr;
    // A creator taking atoms gets the name the caller asked with. `made` starts as null, which is
    // what the caller sees if the creator stores nothing.
    if (c->creator_gimme && atoms_ok) {
        std::tuple<Symbol*, Atoms> t{classname, Atoms(atoms, static_cast<size_t>(natoms))};
        c->creator.call(c->creator.fn, nullptr, &t, &made);
        return made;
    }
    if (*c->creator.args != args_sig) {
        error("class \"%s\" created with the wrong argument types", c->name->s_name);
        return nullptr;
    }
    c->creator.call(c->creator.fn, nullptr, args, &made);
    return made;
}

}  // namespace detail

// There are only atoms here, no argument tuple: typeid(void) and the null pointer fill its place.
Object* object_new_typed(Symbol* ns, Symbol* classname, Atoms args) {
    return detail::new_call(ns, classname, typeid(void), nullptr, args.data(),
                            static_cast<long>(args.size()), true);
}

// Finds private methods too, and the pointer says nothing about argument types.
// object_getvalueof_ext uses it just to test that a method exists.
MethodPtr zgetfn(Object* x, Symbol* s) {
    const Method* m = find_method(x, s);
    return m ? m->e.fn : nullptr;
}

MethodPtr object_getmethod(Object* x, Symbol* s) {
    return zgetfn(x, s);
}

int64_t method_true(Object*) {
    return 1;
}

// The order of the steps decides who answers: a typed method, then the number conversions, then
// attributes, then "anything". So a method hides an attribute of the same name.
Err typedmess(Object* x, Symbol* s, Atoms args) {
    if (!x || !x->o_class || !s) return ERR_INVALID_PTR;
    CommonSymbols* c = cs();
    if (const Method* m = find_method(x, s); m && m->kind != ArgKind::Cant)
        return dispatch_typed(x, *m, s, args);

    // Numbers arrive as the kind the object takes.
    if (s == c->s_int || s == c->s_float ||
        (s == c->s_list && args.size() == 1 && is_number(args[0]))) {
        // A list holding just 2.5 tries "float" first and then "int". For an "int" message `same`
        // is `s` itself, which was looked up above, so the loop skips it and tries "float".
        bool is_float = s == c->s_float || (s == c->s_list && args[0].a_type == AtomType::Float);
        Symbol* other = is_float ? c->s_int : c->s_float;
        Symbol* same = is_float ? c->s_float : c->s_int;
        for (Symbol* alt : {same, other}) {
            if (alt == s) continue;
            if (const Method* m = find_method(x, alt); m && m->kind != ArgKind::Cant)
                return dispatch_typed(x, *m, alt, args);
        }
    }

    AttrRec* set = find_attr(x, s);
    AttrRec* get = nullptr;
    // The test of the fourth character keeps a plain "get" from looking up an empty name. An
    // attribute whose full name matches wins over the "get" reading.
    if (!set && std::strncmp(s->s_name, "get", 3) == 0 && s->s_name[3]) {
        get = find_attr(x, gensym(s->s_name + 3));
        if (get && (get->flags & ATTR_GET_OPAQUE_USER)) get = nullptr;
    }
    // Only attribute messages change threads; methods run on the thread that sent them. ERR_NONE
    // here means handed over, and a read-only attribute is reported later.
    if ((set || get) && !systhread_ismainthread()) {
        defer(x, attr_message_on_main, s, args);
        return ERR_NONE;
    }
    if (set) {
        if (set->flags & ATTR_SET_OPAQUE_USER) {
            object_error(x, "attribute \"%s\" is read-only", s->s_name);
            return ERR_GENERIC;
        }
        return object_attr_setvalueof(x, s, args);
    }
    if (get) {
        std::vector<Atom> v;
        Err e = object_attr_getvalueof(x, get->name, v);
        // The value leaves through the dumpout outlet under the attribute's own name: "getsize"
        // sends "size" and its atoms.
        if (e == ERR_NONE) object_obex_dumpout(x, get->name, v);
        return e;
    }
    // Only the Gimme form qualifies, because the other kinds would lose the name that was sent.
    if (const Method* m = find_method(x, c->s_anything); m && m->kind == ArgKind::Gimme)
        return dispatch_typed(x, *m, s, args);
    object_error(x, "doesn't understand \"%s\"", s->s_name);
    return ERR_GENERIC;
}

Err object_method_typed(Object* x, Symbol* s, Atoms args) {
    return typedmess(x, s, args);
}

std::vector<Symbol*> object_messages(Object* x) {
    std::vector<Symbol*> out;
    if (!x || !x->o_class) return out;
    for (const auto& [name, m] : x->o_class->methods)
        if (m.kind != ArgKind::Cant && name != cs()->s_anything) out.push_back(name);
    for (AttrRec* a : x->o_class->attrs) {
        if (!(a->flags & ATTR_SET_OPAQUE_USER)) out.push_back(a->name);
        if (!(a->flags & ATTR_GET_OPAQUE_USER))
            out.push_back(gensym(std::string("get") + a->name->s_name));
    }
    std::sort(out.begin(), out.end(),
              [](Symbol* a, Symbol* b) { return std::strcmp(a->s_name, b->s_name) < 0; });
    // Compares symbol pointers, relying on one symbol per name. Duplicates arise when a method and
    // an attribute share a name, and sorting has put them side by side.
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace zolt
