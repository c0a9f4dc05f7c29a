// The value objects a patch can hold (number, flonum, toggle, message, dict,
// table) and the value interface that reaches them.
//
// Every change of value prints the new value on the object's outlet and then
// notifies its listeners (and its box's) with the common "modified" symbol;
// "set" changes quietly (no output, but listeners hear it). The value
// interface is any-thread: a number is atomic, a list value has a lock.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "patch_internal.h"
#include "zolt/console.h"
#include "zolt/containers.h"
#include "zolt/symbols.h"

namespace zolt {

namespace {

thread_local int t_quiet = 0;

CommonSymbols* cs() {
    return common_symbols_gettable();
}

struct ValueObject : Object {
    Outlet* out = nullptr;
};

struct Number : ValueObject {
    std::atomic<int64_t> value{0};
};
struct Flonum : ValueObject {
    std::atomic<double> value{0};
};
struct Toggle : ValueObject {
    std::atomic<int64_t> value{0};
};
struct Message : ValueObject {
    std::mutex m;
    std::vector<Atom> content;
};
// Its dictionary locks itself.
struct DictBox : ValueObject {
    Dictionary* dict = nullptr;
    Symbol* name = nullptr;
};
struct Table : ValueObject {
    std::mutex m;
    Symbol* name = nullptr;
    std::vector<int64_t> values;
};

Class* g_number = nullptr;
Class* g_flonum = nullptr;
Class* g_toggle = nullptr;
Class* g_message = nullptr;
Class* g_dict = nullptr;
Class* g_table = nullptr;

// Tables in creation order, for table_get; a table leaves it before it goes.
std::mutex g_tables_mutex;
std::vector<Table*>& tables() {
    static auto* v = new std::vector<Table*>;
    return *v;
}

bool is_number(const Atom& a) {
    return a.a_type == AtomType::Long || a.a_type == AtomType::Float;
}

template <class T>
T* value_new(Class* c, Atoms args) {
    auto* x = static_cast<T*>(object_alloc(c));
    if (!x) return nullptr;
    x->out = outlet_new(x, nullptr);
    if (!x->out) {
        object_free(x);
        return nullptr;
    }
    attr_args_process(x, args);
    return x;
}

// The first plain creation argument when it is a symbol (a name), else null.
Symbol* name_argument(Atoms args) {
    if (attr_args_offset(args) == 0 || args[0].a_type != AtomType::Sym) return nullptr;
    return args[0].a_w.w_sym;
}

// ---- output, one routine per class -------------------------------------------

void output(Number* x) {
    outlet_int(x->out, x->value.load());
}

void output(Flonum* x) {
    outlet_float(x->out, x->value.load());
}

void output(Toggle* x) {
    outlet_int(x->out, x->value.load());
}

// A message's content owns its object atoms, so a value it was given may go
// meanwhile: a copy of a dictionary, atom array or string (whatever has a
// clone routine), else a reference of its own to the object.
std::vector<Atom> owned_atoms(Atoms atoms) {
    std::vector<Atom> out(atoms.begin(), atoms.end());
    for (Atom& a : out) {
        if (a.a_type != AtomType::Obj || !a.a_w.w_obj) continue;
        if (Object* copy = object_clone(a.a_w.w_obj))
            a.a_w.w_obj = copy;
        else
            object_retain(a.a_w.w_obj);
    }
    return out;
}

void release_atoms(std::vector<Atom>& atoms) {
    for (Atom& a : atoms)
        if (a.a_type == AtomType::Obj && a.a_w.w_obj) object_free(a.a_w.w_obj);
    atoms.clear();
}

// The content as the caller's own (its objects copies, or references of the caller's).
std::vector<Atom> content_copy(Message* x) {
    std::lock_guard<std::mutex> lk(x->m);
    return owned_atoms(x->content);
}

// As a message box sends its content: a leading symbol is the selector.
void output(Message* x) {
    std::vector<Atom> c = content_copy(x);
    if (c.empty()) return;
    if (c[0].a_type == AtomType::Sym)
        outlet_anything(x->out, c[0].a_w.w_sym, Atoms(c).subspan(1));
    else if (c.size() == 1 && c[0].a_type == AtomType::Long)
        outlet_int(x->out, c[0].a_w.w_long);
    else if (c.size() == 1 && c[0].a_type == AtomType::Float)
        outlet_float(x->out, c[0].a_w.w_float);
    else
        outlet_list(x->out, c);
    release_atoms(c);
}

void output(DictBox* x) {
    Atom a = atom_sym(x->name);
    outlet_anything(x->out, cs()->s_dictionary, Atoms(&a, 1));
}

std::vector<Atom> long_atoms(const std::vector<int64_t>& values) {
    std::vector<Atom> atoms;
    for (int64_t v : values) atoms.push_back(atom_long(v));
    return atoms;
}

void output(Table* x) {
    std::vector<int64_t> v;
    {
        std::lock_guard<std::mutex> lk(x->m);
        v = x->values;
    }
    outlet_list(x->out, long_atoms(v));
}

// After a change of value: the new value out (unless `quietly`), then the notification.
template <class T>
void changed(T* x, bool quietly = false) {
    if (t_quiet) return;
    if (!quietly) output(x);
    object_notify(x, cs()->s_modified, nullptr);
}

template <class T>
void bang(T* x) {
    output(x);
}

// ---- number, flonum, toggle --------------------------------------------------

int64_t truncated(double v) {
    Atom a = atom_float(v);
    return atom_getlong(&a);
}

void number_int(Number* x, int64_t v) {
    x->value.store(v);
    changed(x);
}
void number_float(Number* x, double v) {
    number_int(x, truncated(v));
}
void number_set(Number* x, int64_t v) {
    x->value.store(v);
    changed(x, true);
}

void flonum_float(Flonum* x, double v) {
    x->value.store(v);
    changed(x);
}
void flonum_int(Flonum* x, int64_t v) {
    flonum_float(x, static_cast<double>(v));
}
void flonum_set(Flonum* x, double v) {
    x->value.store(v);
    changed(x, true);
}

void toggle_int(Toggle* x, int64_t v) {
    x->value.store(v != 0);
    changed(x);
}
void toggle_float(Toggle* x, double v) {
    toggle_int(x, v != 0);
}
void toggle_set(Toggle* x, int64_t v) {
    x->value.store(v != 0);
    changed(x, true);
}
// A toggle's bang flips it.
void toggle_bang(Toggle* x) {
    x->value.fetch_xor(1);
    changed(x);
}

template <class T>
Err scalar_getvalueof(T* x, std::vector<Atom>* out) {
    if constexpr (std::is_same_v<decltype(x->value.load()), double>)
        out->assign(1, atom_float(x->value.load()));
    else
        out->assign(1, atom_long(x->value.load()));
    return ERR_NONE;
}

Err number_setvalueof(Number* x, Atoms v) {
    if (v.empty() || !is_number(v[0])) return ERR_GENERIC;
    number_int(x, atom_getlong(&v[0]));
    return ERR_NONE;
}
Err flonum_setvalueof(Flonum* x, Atoms v) {
    if (v.empty() || !is_number(v[0])) return ERR_GENERIC;
    flonum_float(x, atom_getfloat(&v[0]));
    return ERR_NONE;
}
Err toggle_setvalueof(Toggle* x, Atoms v) {
    if (v.empty() || !is_number(v[0])) return ERR_GENERIC;
    toggle_float(x, atom_getfloat(&v[0]));
    return ERR_NONE;
}

Object* number_new(Symbol*, Atoms args) {
    return value_new<Number>(g_number, args);
}
Object* flonum_new(Symbol*, Atoms args) {
    return value_new<Flonum>(g_flonum, args);
}
Object* toggle_new(Symbol*, Atoms args) {
    return value_new<Toggle>(g_toggle, args);
}

// ---- message -----------------------------------------------------------------

void message_store(Message* x, Atoms content) {
    std::vector<Atom> c = owned_atoms(content);
    {
        std::lock_guard<std::mutex> lk(x->m);
        c.swap(x->content);
    }
    release_atoms(c);
}

void message_free(Message* x) {
    release_atoms(x->content);
}

// Numbers and lists become the content as they are; any other message with its selector.
void message_anything(Message* x, Symbol* s, Atoms args) {
    if (s == cs()->s_list || s == cs()->s_int || s == cs()->s_float) {
        message_store(x, args);
    } else {
        std::vector<Atom> c{atom_sym(s)};
        c.insert(c.end(), args.begin(), args.end());
        message_store(x, c);
    }
    changed(x);
}

void message_set(Message* x, Symbol*, Atoms args) {
    message_store(x, args);
    changed(x, true);
}

// The content, its objects the caller's (copies, or references of its own).
Err message_getvalueof(Message* x, std::vector<Atom>* out) {
    *out = content_copy(x);
    return ERR_NONE;
}

Err message_setvalueof(Message* x, Atoms v) {
    message_store(x, v);
    changed(x);
    return ERR_NONE;
}

Object* message_new(Symbol*, Atoms args) {
    return value_new<Message>(g_message, args);
}

// ---- dict --------------------------------------------------------------------

// "dict [NAME]": its dictionary is registered under NAME (or a fresh name), so
// two dict boxes of one name share it.
Object* dict_new(Symbol*, Atoms args) {
    Symbol* name = name_argument(args);
    Dictionary* d = dictionary_new();
    if (!d) return nullptr;
    Dictionary* shared = dictobj_register(d, &name);
    if (!shared) {
        object_free(d);
        detail::report_creation_failure(std::string("dict: the name \"") +
                                            (name ? name->s_name : "") +
                                            "\" belongs to another object",
                                        false);
        return nullptr;
    }
    auto* x = value_new<DictBox>(g_dict, args.subspan(name_argument(args) ? 1 : 0));
    if (!x) {
        dictobj_release(shared);
        return nullptr;
    }
    x->dict = shared;
    x->name = name;
    return x;
}

void dict_free(DictBox* x) {
    if (x->dict) dictobj_release(x->dict);
}

Err dict_copy_from(DictBox* x, Dictionary* src) {
    Err e = src == x->dict ? ERR_NONE : dictionary_clone_to_existing(src, x->dict);
    if (e == ERR_NONE) changed(x);
    return e;
}

// "dictionary NAME": takes a copy of the dictionary registered as NAME.
void dict_dictionary(DictBox* x, Symbol*, Atoms args) {
    Symbol* name = nullptr;
    Dictionary* src =
        atom_arg_getsym(&name, 0, args) == ERR_NONE ? dictobj_findregistered_retain(name) : nullptr;
    if (!src) {
        object_error(x, "no dictionary named \"%s\"", name ? name->s_name : "");
        return;
    }
    dict_copy_from(x, src);
    dictobj_release(src);
}

void dict_clear(DictBox* x) {
    dictionary_clear(x->dict);
    changed(x);
}

// The value is one object atom: a copy of the dictionary, which the caller owns.
Err dict_getvalueof(DictBox* x, std::vector<Atom>* out) {
    Object* copy = object_clone(x->dict);
    if (!copy) return ERR_OUT_OF_MEM;
    out->assign(1, atom_obj(copy));
    return ERR_NONE;
}

// Copies the dictionary of the first atom; the caller keeps it.
Err dict_setvalueof(DictBox* x, Atoms v) {
    if (v.empty() || v[0].a_type != AtomType::Obj || !v[0].a_w.w_obj ||
        object_classname(v[0].a_w.w_obj) != sym_dictionary())
        return ERR_GENERIC;
    return dict_copy_from(x, reinterpret_cast<Dictionary*>(v[0].a_w.w_obj));
}

// ---- table -------------------------------------------------------------------

Object* table_new(Symbol*, Atoms args) {
    Symbol* name = name_argument(args);
    auto* x = value_new<Table>(g_table, args.subspan(name ? 1 : 0));
    if (!x) return nullptr;
    x->name = name;
    std::lock_guard<std::mutex> lk(g_tables_mutex);
    tables().push_back(x);
    return x;
}

void table_free(Table* x) {
    std::lock_guard<std::mutex> lk(g_tables_mutex);
    auto& v = tables();
    v.erase(std::remove(v.begin(), v.end(), x), v.end());
}

bool table_store(Table* x, Atoms args) {
    if (!std::all_of(args.begin(), args.end(), is_number)) return false;
    std::lock_guard<std::mutex> lk(x->m);
    x->values.clear();
    for (const Atom& a : args) x->values.push_back(atom_getlong(&a));
    return true;
}

void table_list(Table* x, Symbol*, Atoms args) {
    if (!table_store(x, args)) {
        object_error(x, "a table holds numbers only");
        return;
    }
    changed(x);
}

void table_set(Table* x, Symbol*, Atoms args) {
    if (!table_store(x, args)) {
        object_error(x, "a table holds numbers only");
        return;
    }
    changed(x, true);
}

Err table_getvalueof(Table* x, std::vector<Atom>* out) {
    std::lock_guard<std::mutex> lk(x->m);
    *out = long_atoms(x->values);
    return ERR_NONE;
}

Err table_setvalueof(Table* x, Atoms v) {
    if (!table_store(x, v)) return ERR_GENERIC;
    changed(x);
    return ERR_NONE;
}

template <class T>
constexpr void (*no_free)(T*) = nullptr;

template <class T>
Class* value_class(const char* name, Object* (*creator)(Symbol*, Atoms), void (*free_routine)(T*),
                   Err (*get)(T*, std::vector<Atom>*), Err (*set)(T*, Atoms)) {
    Class* c = class_new<T>(name, creator, free_routine);
    class_addmethod(c, "getvalueof", get, ArgKind::Cant);
    class_addmethod(c, "setvalueof", set, ArgKind::Cant);
    class_addmethod(c, "bang", bang<T>, ArgKind::None);
    return c;
}

}  // namespace

namespace detail {

QuietValues::QuietValues() {
    ++t_quiet;
}
QuietValues::~QuietValues() {
    --t_quiet;
}
bool values_quiet() {
    return t_quiet != 0;
}

bool is_value_class(Symbol* classname) {
    for (Class* c : {g_number, g_flonum, g_toggle, g_message, g_dict, g_table})
        if (c && class_nameget(c) == classname) return true;
    return false;
}

void register_value_classes() {
    g_number = value_class<Number>("number", number_new, no_free<Number>, scalar_getvalueof<Number>,
                                   number_setvalueof);
    class_addmethod(g_number, "int", number_int, ArgKind::Long);
    class_addmethod(g_number, "float", number_float, ArgKind::Float);
    class_addmethod(g_number, "set", number_set, ArgKind::Long);

    g_flonum = value_class<Flonum>("flonum", flonum_new, no_free<Flonum>, scalar_getvalueof<Flonum>,
                                   flonum_setvalueof);
    class_addmethod(g_flonum, "float", flonum_float, ArgKind::Float);
    class_addmethod(g_flonum, "int", flonum_int, ArgKind::Long);
    class_addmethod(g_flonum, "set", flonum_set, ArgKind::Float);

    g_toggle = value_class<Toggle>("toggle", toggle_new, no_free<Toggle>, scalar_getvalueof<Toggle>,
                                   toggle_setvalueof);
    class_addmethod(g_toggle, "int", toggle_int, ArgKind::Long);
    class_addmethod(g_toggle, "float", toggle_float, ArgKind::Float);
    class_addmethod(g_toggle, "set", toggle_set, ArgKind::Long);
    class_addmethod(g_toggle, "bang", toggle_bang, ArgKind::None);

    g_message = value_class<Message>("message", message_new, message_free, message_getvalueof,
                                     message_setvalueof);
    class_addmethod(g_message, "anything", message_anything, ArgKind::Gimme);
    class_addmethod(g_message, "set", message_set, ArgKind::Gimme);

    g_dict = value_class<DictBox>("dict", dict_new, dict_free, dict_getvalueof, dict_setvalueof);
    class_addmethod(g_dict, "dictionary", dict_dictionary, ArgKind::Gimme);
    class_addmethod(g_dict, "clear", dict_clear, ArgKind::None);

    g_table =
        value_class<Table>("table", table_new, table_free, table_getvalueof, table_setvalueof);
    class_addmethod(g_table, "list", table_list, ArgKind::Gimme);
    class_addmethod(g_table, "set", table_set, ArgKind::Gimme);

    for (Class* c : {g_number, g_flonum, g_toggle, g_message})
        class_setflags(c, class_getflags(c) | CLASS_FLAG_BOXCLASS);
    for (Class* c : {g_number, g_flonum, g_toggle, g_message, g_dict, g_table})
        class_register(ns_box(), c);
}

}  // namespace detail

// ---- the value interface ---------------------------------------------------

Err object_getvalueof(Object* x, std::vector<Atom>& out) {
    out.clear();
    Symbol* s = cs()->s_getvalueof;
    if (!x || !zgetfn(x, s)) return ERR_GENERIC;
    intptr_t r = 0;
    Err e = object_method_checked(x, s, &r, &out);
    return e != ERR_NONE ? e : static_cast<Err>(r);
}

Err object_setvalueof(Object* x, Atoms value) {
    Symbol* s = cs()->s_setvalueof;
    if (!x || !zgetfn(x, s)) return ERR_GENERIC;
    intptr_t r = 0;
    Err e = object_method_checked(x, s, &r, value);
    return e != ERR_NONE ? e : static_cast<Err>(r);
}

Err table_get(Symbol* name, std::vector<int64_t>* values) {
    if (!name || !values) return ERR_INVALID_PTR;
    std::lock_guard<std::mutex> lk(g_tables_mutex);
    for (Table* t : tables()) {
        if (t->name != name) continue;
        std::lock_guard<std::mutex> tl(t->m);
        *values = t->values;
        return ERR_NONE;
    }
    return ERR_GENERIC;
}

}  // namespace zolt
