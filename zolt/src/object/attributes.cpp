// Attributes: their records, plain storage in instance members, filters,
// decorations, and reading and writing them on an instance.
#include <algorithm>
#include <atomic>
#include <mutex>

#include "internal/object_internal.h"
#include "zolt/console.h"
#include "zolt/sched.h"

namespace zolt {

namespace {

using detail::cs;
using detail::find_attr;

// The type code reaches attr_new_erased as a plain int and is cast straight to AttrType there.
// These checks tie each C++ type to its enumerator, because store_plain and read_plain choose the
// storage type of a member from that value alone.
static_assert(detail::attr_type_code<uint8_t>() == static_cast<int>(AttrType::Char));
static_assert(detail::attr_type_code<int8_t>() == static_cast<int>(AttrType::Int8));
static_assert(detail::attr_type_code<int64_t>() == static_cast<int>(AttrType::Long));
static_assert(detail::attr_type_code<double>() == static_cast<int>(AttrType::Float64));
static_assert(detail::attr_type_code<Symbol*>() == static_cast<int>(AttrType::Sym));
static_assert(detail::attr_type_code<Atom>() == static_cast<int>(AttrType::Atom));

Symbol* attr_getname(AttrRec* a) {
    return a->name;
}

// Built on first use, so the first attr_new_erased call also registers the class under ns_nobox.
// Attributes are objects of this class, which lets them answer getname and travel as the data
// argument of object_notify.
Class* attr_class() {
    static Class* c = [] {
        Class* k = class_new<AttrRec>("attr", static_cast<Object* (*)()>(nullptr),
                                      static_cast<void (*)(AttrRec*)>(nullptr));
        class_addmethod(k, "getname", attr_getname, ArgKind::Cant);
        class_register(ns_nobox(), k);
        return k;
    }();
    return c;
}

// Attribute state of an instance is main-thread state.
bool on_main(Object* x, Symbol* name) {
    // Callers bail out when this returns false, so off the main thread nothing is read or changed
    // apart from the error that is posted.
    if (systhread_ismainthread()) return true;
    object_error(x, "attribute \"%s\" used off the main thread", name ? name->s_name : "");
    return false;
}

bool is_number(const Atom& a) {
    return a.a_type == AtomType::Long || a.a_type == AtomType::Float;
}

// Keeps the numeric atoms of `in` within the attribute's clip range.
std::vector<Atom> clipped(const AttrRec* a, Atoms in) {
    std::vector<Atom> out(in.begin(), in.end());
    if (!a->clip) return out;
    for (Atom& v : out) {
        // Symbols and other non-numeric atoms pass through untouched.
        if (!is_number(v)) continue;
        double d = atom_getfloat(&v);
        double c = d;
        if (a->usemin && c < a->min) c = a->min;
        if (a->usemax && c > a->max) c = a->max;
        // An in-range value is left as it was, not written back through the double. A Long of
        // 9007199254740993 has no exact double and would come back as 9007199254740992.
        if (c == d) continue;
        // The atom keeps its type: with a maximum of 127, Long 300 becomes Long 127 and Float
        // 300.5 becomes Float 127.0.
        if (v.a_type == AtomType::Long)
            atom_setlong(&v, static_cast<int64_t>(c));
        else
            atom_setfloat(&v, c);
    }
    return out;
}

// Limits the value before it is narrowed. A plain cast of 300 to uint8_t would wrap to 44, whereas
// clamping to 0..255 first gives 255.
int64_t clamp_to(int64_t v, int64_t lo, int64_t hi) {
    return std::min(std::max(v, lo), hi);
}

// Element `i` of a member holding Vs, or std::atomic<V>s.
template <class V>
void put(void* base, long i, bool atomic, V v) {
    // V is deduced from the argument, so callers must pass exactly the member's element type;
    // another width would index and write at the wrong offsets. Relaxed order makes each element's
    // access atomic but orders no other memory, and an array is not updated as one unit.
    if (atomic)
        static_cast<std::atomic<V>*>(base)[i].store(v, std::memory_order_relaxed);
    else
        static_cast<V*>(base)[i] = v;
}
template <class V>
V get(const void* base, long i, bool atomic) {
    // V cannot be deduced here, so it is named at the call and must match the type that put
    // stored.
    if (atomic) return static_cast<const std::atomic<V>*>(base)[i].load(std::memory_order_relaxed);
    return static_cast<const V*>(base)[i];
}

void store_plain(Object* x, AttrRec* a, Atoms args) {
    void* base = a->member(x);
    bool at = a->atomic_member;
    // Extra arguments are dropped and missing ones leave their elements alone: with a count of 4
    // and two arguments, elements 2 and 3 keep their old values. An empty list changes nothing.
    long n = std::min<long>(a->count, static_cast<long>(args.size()));
    for (long i = 0; i < n; ++i) {
        const Atom* v = &args[i];
        switch (a->type) {
            case AttrType::Char:
                put(base, i, at, static_cast<uint8_t>(clamp_to(atom_getlong(v), 0, 255)));
                break;
            case AttrType::Int8:
                put(base, i, at, static_cast<int8_t>(clamp_to(atom_getlong(v), -128, 127)));
                break;
            case AttrType::Long:
                put(base, i, at, atom_getlong(v));
                break;
            case AttrType::Float64:
                put(base, i, at, atom_getfloat(v));
                break;
            case AttrType::Sym:
                // An atom that is not a symbol stores s_nothing, so this path does not put a
                // number's bits in a pointer member.
                put(base, i, at, v->a_type == AtomType::Sym ? v->a_w.w_sym : cs()->s_nothing);
                break;
            case AttrType::Atom:
                static_cast<Atom*>(base)[i] = *v;
                break;
        }
    }
}

// Appends exactly count atoms to out without clearing it; object_attr_getvalueof does the
// clearing. Char and Int8 are widened to Long atoms.
void read_plain(Object* x, AttrRec* a, std::vector<Atom>& out) {
    const void* base = a->member(x);
    bool at = a->atomic_member;
    for (long i = 0; i < a->count; ++i) {
        switch (a->type) {
            case AttrType::Char:
                out.push_back(atom_long(get<uint8_t>(base, i, at)));
                break;
            case AttrType::Int8:
                out.push_back(atom_long(get<int8_t>(base, i, at)));
                break;
            case AttrType::Long:
                out.push_back(atom_long(get<int64_t>(base, i, at)));
                break;
            case AttrType::Float64:
                out.push_back(atom_float(get<double>(base, i, at)));
                break;
            case AttrType::Sym: {
                Symbol* s = get<Symbol*>(base, i, at);
                // A member that is still null reads as s_nothing, so callers get a usable symbol.
                out.push_back(atom_sym(s ? s : cs()->s_nothing));
                break;
            }
            case AttrType::Atom:
                out.push_back(static_cast<const Atom*>(base)[i]);
                break;
        }
    }
}

// Creates the per-instance state on first need, so instances without decorations or disabled
// attributes carry none. Call it with x->o_state non-null and o_state->m held.
detail::AttrState& attr_state(Object* x) {
    auto& p = x->o_state->attrs;
    if (!p) p = std::make_unique<detail::AttrState>();
    return *p;
}

// A lone "@" is ordinary data; at least one character must follow it.
bool is_attr_key(const Atom& a) {
    return a.a_type == AtomType::Sym && a.a_w.w_sym->s_name[0] == '@' && a.a_w.w_sym->s_name[1];
}

}  // namespace

namespace detail {

// Getter and setter arrive with their types erased, and each is stored beside the thunk that is
// later handed it. A null getter or setter selects plain access through member. The type_info
// pointer can be kept because typeid results live until the program ends.
Attr* attr_new_erased(const char* name, int type, long count, long flags,
                      const std::type_info& self, void* (*member)(Object* x), AnyFn getter,
                      AttrGetFn get_thunk, AnyFn setter, AttrSetFn set_thunk, bool atomic_member) {
    auto* a = static_cast<AttrRec*>(object_alloc(attr_class()));
    if (!a) return nullptr;
    a->name = gensym(name);
    a->type = static_cast<AttrType>(type);
    a->flags = flags;
    // A count below 1 is raised to 1, so plain access covers at least one element.
    a->count = count < 1 ? 1 : count;
    a->self = &self;
    a->member = member;
    a->atomic_member = atomic_member;
    a->getter = getter;
    a->get_thunk = get_thunk;
    a->setter = setter;
    a->set_thunk = set_thunk;
    return a;
}

}  // namespace detail

Err class_addattr(Class* c, Attr* attr) {
    if (!c || !attr) return ERR_INVALID_PTR;
    AttrRec* a = rec(attr);
    // An attribute declared on plain Object fits any class; otherwise its instance type must equal
    // the class's type exactly. The type_info objects are compared by value, not by address.
    if (*a->self != typeid(Object) && *a->self != *c->type) {
        error("class %s: attribute \"%s\" belongs to another instance type", c->name->s_name,
              a->name->s_name);
        // On a type mismatch the attribute is freed here, so the caller must not touch it
        // afterwards.
        object_free(a);
        return ERR_GENERIC;
    }
    if (c->attrmap.count(a->name)) return ERR_DUPLICATE;
    // The vector keeps the order of addition for object_attr_getnames, and the map serves
    // find_attr. Both hold the same pointer, so they have to change together.
    c->attrs.push_back(a);
    c->attrmap[a->name] = a;
    return ERR_NONE;
}

// Only records the range; clipped applies it on later sets, before the setter or the plain store.
// Values already held are not changed.
void attr_addfilter_clip(Attr* attr, double min, double max, bool usemin, bool usemax) {
    if (!attr) return;
    AttrRec* a = rec(attr);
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
    // Parsing into a local first means that text which fails to parse leaves an earlier decoration
    // in place. Null text is parsed as an empty string.
    if (atom_setparse(text ? text : "", v) != ERR_NONE) return ERR_GENERIC;
    c->decorations[gensym(attrname)][gensym(decoration)] = std::move(v);
    return ERR_NONE;
}

Err object_attr_addattr_parse(Object* x, const char* attrname, const char* decoration,
                              const char* text) {
    if (!x || !x->o_state || !attrname || !decoration) return ERR_INVALID_PTR;
    if (!on_main(x, gensym(attrname))) return ERR_GENERIC;
    std::vector<Atom> v;
    if (atom_setparse(text ? text : "", v) != ERR_NONE) return ERR_GENERIC;
    // Taken after parsing, so the instance lock is held only for the table update.
    std::lock_guard<std::mutex> lk(x->o_state->m);
    attr_state(x).decorations[gensym(attrname)][gensym(decoration)] = std::move(v);
    return ERR_NONE;
}

// Looks on the instance first, then on the class, one decoration at a time: overriding one
// decoration on an instance still lets the others come from the class. The result is a copy, and
// an empty one can mean either absent or set to nothing.
std::vector<Atom> object_attr_getdecoration(Object* x, Symbol* attrname, Symbol* decoration) {
    if (!x || !x->o_class || !on_main(x, attrname)) return {};
    if (x->o_state) {
        std::lock_guard<std::mutex> lk(x->o_state->m);
        if (const auto& st = x->o_state->attrs) {
            auto& d = st->decorations;
            if (auto a = d.find(attrname); a != d.end())
                if (auto v = a->second.find(decoration); v != a->second.end()) return v->second;
        }
    }
    auto& d = x->o_class->decorations;
    if (auto a = d.find(attrname); a != d.end())
        if (auto v = a->second.find(decoration); v != a->second.end()) return v->second;
    return {};
}

Symbol* attr_name(Attr* a) {
    return a ? rec(a)->name : nullptr;
}
AttrType attr_type(Attr* a) {
    return a ? rec(a)->type : AttrType::Long;
}

Attr* object_attr_get(Object* x, Symbol* name) {
    return find_attr(x, name);
}

Err object_attr_getvalueof(Object* x, Symbol* name, std::vector<Atom>& out) {
    // Cleared before any check, so out holds no stale values when the call fails.
    out.clear();
    AttrRec* a = find_attr(x, name);
    if (!a || !on_main(x, name)) return ERR_GENERIC;
    if (a->getter) return a->get_thunk(a->getter, x, a, out);
    read_plain(x, a, out);
    return ERR_NONE;
}

Err object_attr_setvalueof(Object* x, Symbol* name, Atoms args) {
    AttrRec* a = find_attr(x, name);
    if (!a || !on_main(x, name)) return ERR_GENERIC;
    // Clipping comes before the choice of path, so custom setters also receive values already in
    // range.
    std::vector<Atom> v = clipped(a, args);
    Err e = ERR_NONE;
    if (a->setter)
        e = a->set_thunk(a->setter, x, a, v);
    else
        store_plain(x, a, v);
    // Sent only after success, when the new value is in place. It is sent even if the value did
    // not change.
    if (e == ERR_NONE) object_notify(x, cs()->s_attr_modified, a);
    return e;
}

int64_t object_attr_getlong(Object* x, Symbol* name) {
    std::vector<Atom> v;
    // Failure and an empty result both give 0, the same as a stored zero. For an array only the
    // first element is returned.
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
    if (!find_attr(x, name) || !x->o_state || !on_main(x, name)) return ERR_GENERIC;
    std::lock_guard<std::mutex> lk(x->o_state->m);
    if (disabled)
        attr_state(x).disabled.insert(name);
    else if (x->o_state->attrs)
        x->o_state->attrs->disabled.erase(name);
    return ERR_NONE;
}

bool object_attr_getdisabled(Object* x, Symbol* name) {
    if (!x || !x->o_state || !on_main(x, name)) return false;
    std::lock_guard<std::mutex> lk(x->o_state->m);
    return x->o_state->attrs && x->o_state->attrs->disabled.count(name) != 0;
}

std::vector<Symbol*> object_attr_getnames(Object* x) {
    std::vector<Symbol*> names;
    if (!x || !x->o_class) return names;
    for (AttrRec* a : x->o_class->attrs) names.push_back(a->name);
    return names;
}

// Index of the first "@" key, or the argument count if there is none, so everything before it is a
// positional argument.
long attr_args_offset(Atoms args) {
    for (size_t i = 0; i < args.size(); ++i)
        if (is_attr_key(args[i])) return static_cast<long>(i);
    return static_cast<long>(args.size());
}

void attr_args_process(Object* x, Atoms args) {
    size_t i = static_cast<size_t>(attr_args_offset(args));
    while (i < args.size()) {
        // The + 1 skips the "@", since attributes are registered without it.
        Symbol* name = gensym(args[i].a_w.w_sym->s_name + 1);
        size_t j = i + 1;
        while (j < args.size() && !is_attr_key(args[j])) ++j;
        if (!find_attr(x, name))
            object_error(x, "no attribute named \"%s\"", name->s_name);
        else
            object_attr_setvalueof(x, name, args.subspan(i + 1, j - i - 1));
        i = j;
    }
}

}  // namespace zolt
