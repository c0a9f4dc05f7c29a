#include "family/vrex.h"

#include <algorithm>

#include "clients/binding/bubble.h"
#include "clients/binding/host_object.h"
#include "clients/binding/layer.h"
#include "clients/binding/obex.h"
#include "clients/binding/vocab.h"
#include "family/naming.h"
#include "zolt/console.h"
#include "zolt/containers.h"

namespace vrex {

using namespace zolt;

namespace {

Class* g_class = nullptr;

bool holds_no_object(Atoms atoms) {
    return std::none_of(atoms.begin(), atoms.end(),
                        [](const Atom& a) { return a.a_type == AtomType::Obj; });
}

// The object a value holds: one dictionary, atom array or string object.
Object* value_object(const std::vector<Atom>& v) {
    return v.size() == 1 && v[0].a_type == AtomType::Obj ? v[0].a_w.w_obj : nullptr;
}

// Registers the vrex's own copy under a fresh name, so its value can be sent
// by name; null when `o` is not a dictionary, atom array or string object.
Object* registered_copy(Object* o) {
    Object* copy = object_clone(o);
    if (!copy) return nullptr;
    Symbol* name = nullptr;
    Object* kept = nullptr;
    if (Dictionary* d = as_dictionary(copy))
        kept = dictobj_register(d, &name);
    else if (AtomArray* a = as_atomarray(copy))
        kept = arrayobj_register(a, &name);
    else if (String* t = as_string(copy))
        kept = stringobj_register(t, &name);
    if (!kept) object_free(copy);
    return kept;
}

// What the outlet sends for a value: an object value goes as its class name
// and the name it is registered under ("dictionary NAME").
void output(Vrex* x, const std::vector<Atom>& v) {
    if (v.empty()) return;
    if (Object* o = value_object(v)) {
        Symbol *ns = nullptr, *name = nullptr;
        if (object_findregisteredbyptr(&ns, &name, o) != ERR_NONE) return;
        Atom a = atom_sym(reg_object_singlesym(ns, name));
        outlet_anything(x->outlet, ns, Atoms(&a, 1));
    } else if (v.size() == 1 && v[0].a_type == AtomType::Long) {
        outlet_int(x->outlet, v[0].a_w.w_long);
    } else if (v.size() == 1 && v[0].a_type == AtomType::Float) {
        outlet_float(x->outlet, v[0].a_w.w_float);
    } else if (v[0].a_type == AtomType::Sym) {
        outlet_anything(x->outlet, v[0].a_w.w_sym, Atoms(v).subspan(1));
    } else {
        outlet_list(x->outlet, v);
    }
}

void release_value(std::vector<Atom>& v) {
    if (Object* o = value_object(v)) object_free(o);
    v.clear();
}

// Every change goes out of the outlet and reaches the box's listeners. The
// value (with an object of its own) becomes the vrex's.
void set_value(Vrex* x, std::vector<Atom> value) {
    std::vector<Atom> old;
    std::vector<Atom> sent;
    {
        std::lock_guard<std::mutex> lk(x->value_lock);
        old.swap(x->value);
        x->value = std::move(value);
        sent = x->value;
        // The outlet names the object: it stays until the line is out.
        if (Object* o = value_object(sent)) object_retain(o);
    }
    release_value(old);
    output(x, sent);
    if (Object* o = value_object(sent)) object_free(o);
    object_notify(x, com->s_modified, nullptr);
}

// Sets a value given from outside: atoms without objects, or one object,
// of which the vrex keeps its own copy.
Err set_given(Vrex* x, Atoms value) {
    if (holds_no_object(value)) {
        set_value(x, {value.begin(), value.end()});
        return ERR_NONE;
    }
    if (value.size() != 1 || !value[0].a_w.w_obj) return ERR_GENERIC;
    Object* copy = registered_copy(value[0].a_w.w_obj);
    if (!copy) return ERR_GENERIC;
    set_value(x, {atom_obj(copy)});
    return ERR_NONE;
}

void vrex_int(Vrex* x, int64_t v) {
    set_value(x, {atom_long(v)});
}

void vrex_float(Vrex* x, double v) {
    set_value(x, {atom_float(v)});
}

void vrex_list(Vrex* x, Symbol*, Atoms args) {
    if (holds_no_object(args)) set_value(x, {args.begin(), args.end()});
}

// "dictionary NAME", as a dict box sends its value: the vrex takes a copy of
// the registered dictionary. Any other message is a value of its own.
void vrex_anything(Vrex* x, Symbol* s, Atoms args) {
    if (s == com->s_dictionary && args.size() == 1 && args[0].a_type == AtomType::Sym) {
        Dictionary* d = dictobj_findregistered_retain(args[0].a_w.w_sym);
        if (!d) {
            object_error(x, "no dictionary named \"%s\"", args[0].a_w.w_sym->s_name);
            return;
        }
        Atom a = atom_obj(d);
        set_given(x, Atoms(&a, 1));
        dictobj_release(d);
        return;
    }
    if (!holds_no_object(args)) return;
    std::vector<Atom> value{atom_sym(s)};
    value.insert(value.end(), args.begin(), args.end());
    set_value(x, std::move(value));
}

// An object value is answered as a copy the caller owns, as the host's
// value objects do.
Err vrex_getvalueof(Vrex* x, std::vector<Atom>* out) {
    std::lock_guard<std::mutex> lk(x->value_lock);
    *out = x->value;
    if (Object* o = value_object(*out)) {
        Object* copy = object_clone(o);
        if (!copy) {
            out->clear();
            return ERR_OUT_OF_MEM;
        }
        (*out)[0].a_w.w_obj = copy;
    }
    return ERR_NONE;
}

Err vrex_setvalueof(Vrex* x, Atoms value) {
    return set_given(x, value);
}

void vrex_free(Vrex* x) {
    release_value(x->value);
}

Patcher* vrex_getp(Vrex* x) {
    return x->patcher;
}
Symbol* vrex_getn(Vrex* x) {
    return x->naming.name;
}
Box* vrex_getb(Vrex* x) {
    return family_box(x);
}
void vrex_bubble_now(Vrex* x, Symbol* selector) {
    bubble_now(x, selector);
}
int64_t vrex_pullvalue(Vrex* x) {
    return x->pullvalue;
}

Err set_name(Vrex* x, Attr*, Atoms args) {
    Symbol* wanted = args.empty() ? fam.empty : atom_getsym(&args[0]);
    return family_set_name(x, x->patcher, x->naming, wanted, fam.vrex_new);
}

Err get_default_interp(Vrex* x, Attr*, std::vector<Atom>& out) {
    out = x->default_interp;
    return ERR_NONE;
}

Err set_default_interp(Vrex* x, Attr*, Atoms args) {
    if (!holds_no_object(args)) return ERR_GENERIC;
    x->default_interp.assign(args.begin(), args.begin() + std::min<size_t>(args.size(), 2));
    return ERR_NONE;
}

Err get_initial(Vrex* x, Attr*, std::vector<Atom>& out) {
    out = x->initial;
    return ERR_NONE;
}

Err set_initial(Vrex* x, Attr*, Atoms args) {
    if (!holds_no_object(args)) return ERR_GENERIC;
    x->initial.assign(args.begin(), args.end());
    return ERR_NONE;
}

Object* vrex_new(Symbol*, Atoms args) {
    Symbol* name = leading_symbol(args, 0);

    auto* x = static_cast<Vrex*>(object_alloc(g_class));
    if (!x) return nullptr;
    x->patcher = static_cast<Patcher*>(fam.pound_p->s_thing);
    family_name_init(x->naming, name);
    x->outlet = outlet_new(x, nullptr);
    attr_args_process(x, args);
    x->value = x->initial;
    // Objects a patch file loads are found by the start-up scans of the storage
    // objects around them, except inside a box made at run time.
    x->naming.unannounced = !in_context(EVENTCONTEXT_LOADING) || host::loading_at_run_time();
    obex_attach(x, x->naming.name);  // with "@name" applied, which wins
    return x;
}

}  // namespace

Class* vrex_class_register() {
    Class* c = class_new<Vrex>("vrex", vrex_new, vrex_free);
    class_addmethod(c, "int", vrex_int, ArgKind::Long);
    class_addmethod(c, "float", vrex_float, ArgKind::Float);
    class_addmethod(c, "list", vrex_list, ArgKind::Gimme);
    class_addmethod(c, "anything", vrex_anything, ArgKind::Gimme);
    class_addmethod(c, "getvalueof", vrex_getvalueof, ArgKind::Cant);
    class_addmethod(c, "setvalueof", vrex_setvalueof, ArgKind::Cant);
    class_addmethod(c, "isvrex", method_true, ArgKind::Cant);
    class_addmethod(c, "getp", vrex_getp, ArgKind::Cant);
    class_addmethod(c, "getn", vrex_getn, ArgKind::Cant);
    class_addmethod(c, "getb", vrex_getb, ArgKind::Cant);
    class_addmethod(c, "bubble_now", vrex_bubble_now, ArgKind::Cant);
    class_addmethod(c, "vrexpullvalue", vrex_pullvalue, ArgKind::Cant);

    class_addattr(
        c, attr_accessor_new<Vrex>("name", AttrType::Sym, 1, 0, family_name_get<Vrex>, set_name));
    class_addattr(c, attr_member_new<&Vrex::default_active>("default_active"));
    class_addattr(c, attr_member_new<&Vrex::default_priority>("default_priority"));
    class_addattr(c, attr_accessor_new<Vrex>("default_interp", AttrType::Atom, 2, 0,
                                             get_default_interp, set_default_interp));
    class_addattr(
        c, attr_accessor_new<Vrex>("initial", AttrType::Atom, 1, 0, get_initial, set_initial));
    class_addattr(c, attr_member_new<&Vrex::pullvalue>("pullvalue"));
    class_register(ns_box(), c);
    g_class = c;
    return c;
}

}  // namespace vrex
