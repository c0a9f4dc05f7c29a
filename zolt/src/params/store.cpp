// The parameter store: one "param_object" per top patcher, which finds the
// patch's parameter objects by their paths, keeps their values, gives them
// back, and saves and loads the values of the objects it restores with the
// patch file.
#include <algorithm>
#include <string>
#include <vector>

#include "internal/files_internal.h"
#include "internal/params_internal.h"
#include "zolt/console.h"
#include "zolt/containers.h"
#include "zolt/params.h"
#include "zolt/symbols.h"

namespace zolt {

namespace {

struct Kept {
    std::string path;
    std::vector<Atom> value;  // owns its objects
};

struct ParamStore : Object {
    bool device = false;
    std::vector<Kept> kept;
};

void free_objects(std::vector<Atom>& atoms) {
    for (Atom& a : atoms)
        if (a.a_type == AtomType::Obj && a.a_w.w_obj) object_free(a.a_w.w_obj);
    atoms.clear();
}

void clear_kept(ParamStore* s) {
    for (Kept& k : s->kept) free_objects(k.value);
    s->kept.clear();
}

void store_free(ParamStore* s) {
    clear_kept(s);
}

Class* store_class() {
    static Class* c = [] {
        Class* k =
            class_new<ParamStore>("param_object", static_cast<Object* (*)()>(nullptr), store_free);
        class_register(ns_nobox(), k);
        return k;
    }();
    return c;
}

Symbol* store_key() {
    static Symbol* const key = gensym("#zolt_parameter_store");
    return key;
}

Patcher* top_of(Patcher* p) {
    while (Patcher* up = p ? jpatcher_get_parentpatcher(p) : nullptr) p = up;
    return p;
}

ParamStore* store_of(Patcher* p) {
    return static_cast<ParamStore*>(host::param_store(p));
}

// The level a patcher stands for in a path: its box's scripting name, or for
// a poly~ voice "NAME.N"; empty when it has none.
std::string level_of(Patcher* p) {
    if (Box* b = jpatcher_get_box(p)) {
        Symbol* name = jbox_get_varname(b);
        return name ? name->s_name : "";
    }
    CommonSymbols* cs = common_symbols_gettable();
    Object* poly = object_method_obj(p, cs->s_getassoc);
    Symbol* name = poly ? jbox_get_varname(object_get_box(poly)) : nullptr;
    if (!name) return "";
    return std::string(name->s_name) + "." +
           std::to_string(object_method_imp(poly, cs->s_getindex, p));
}

// The path from the top patcher to `b`; empty when it has no path that
// leads back to it.
std::string path_of(Patcher* top, Box* b) {
    Symbol* name = jbox_get_varname(b);
    if (!name) return "";
    std::string path = name->s_name;
    for (Patcher* p = jbox_get_patcher(b); p && jpatcher_get_parentpatcher(p);
         p = jpatcher_get_parentpatcher(p)) {
        std::string level = level_of(p);
        if (level.empty()) return "";
        path = level + "::" + path;
    }
    return jpatcher_resolvebox(top, gensym(path)) == b ? path : "";
}

struct Found {
    std::string path;  // empty: none leads back to its box
    Object* object;
};

// Every parameter object below `p`, in patch order, depth first.
void parameters_of(Patcher* top, Patcher* p, std::vector<Found>& out) {
    for (Box* b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b)) {
        Object* o = jbox_get_object(b);
        if (!o) continue;
        if (object_parameter_is_parameter(o)) out.push_back({path_of(top, b), o});
        long i = 0;
        while (Patcher* sub = object_subpatcher(o, &i)) parameters_of(top, sub, out);
    }
}

// Whether the store can know `f` by a path; else it says so (`what`: what it
// can't do).
bool has_path(const Found& f, const char* what) {
    if (!f.path.empty()) return true;
    object_error(f.object, "a parameter whose box has no scripting name path is not %s", what);
    return false;
}

// Lower parameter orders first; equal orders keep their order.
template <class T, class Object_of>
void by_order(std::vector<T>& v, Object_of object_of) {
    std::stable_sort(v.begin(), v.end(), [&](const T& a, const T& b) {
        return object_parameter_get_order(object_of(a)) < object_parameter_get_order(object_of(b));
    });
}

Dictionary* single_dictionary(const std::vector<Atom>& value) {
    return value.size() == 1 ? as_dictionary(atom_getobj(&value[0])) : nullptr;
}

}  // namespace

namespace detail {

Patcher* top_patcher_of(Object* x) {
    Box* b = object_get_box(x);
    return b ? top_of(jbox_get_patcher(b)) : nullptr;
}

bool param_device(Patcher* top) {
    Object* s = nullptr;
    object_obex_lookup(top, store_key(), &s);
    auto* store = object_cast<ParamStore>(s);
    return store && store->device;
}

std::vector<std::pair<std::string, std::string>> param_values_to_save(Patcher* top) {
    std::vector<std::pair<std::string, std::string>> out;
    Object* store = host::param_store(top);
    std::vector<Found> found;
    parameters_of(top, top, found);
    by_order(found, [](const Found& f) { return f.object; });
    for (const Found& f : found) {
        if (!param_restored(f.object) || !has_path(f, "saved with the patch")) continue;
        std::vector<Atom> value;
        if (object_getvalueof_ext(f.object, value, store) != ERR_NONE) continue;
        std::string json;
        Dictionary* d = single_dictionary(value);
        bool written = d ? dictionary_to_json(d, false, json) : atoms_to_json(value, json);
        free_objects(value);
        if (written)
            out.emplace_back(f.path, std::move(json));
        else
            object_error(f.object, "its parameter value nests too deeply to be saved");
    }
    return out;
}

void param_values_load(Patcher* p, const std::vector<ParamValue>& values) {
    struct Given {
        Object* object;
        const ParamValue* value;
    };
    std::vector<Given> given;
    for (const ParamValue& v : values) {
        Object* o = jbox_get_object(jpatcher_resolvebox(p, gensym(v.path)));
        if (!object_parameter_is_parameter(o)) {
            error("parameters: no parameter object at \"%s\"", v.path.c_str());
            continue;
        }
        given.push_back({o, &v});
    }
    by_order(given, [](const Given& g) { return g.object; });
    const Atom restored = atom_long(1);
    for (const Given& g : given) {
        // A value given to one object may free another (a storage object's
        // recall reaches anything): each is looked at when its turn comes.
        if (!object_valid(g.object)) continue;
        object_parameter_setinfo(g.object, PARAM_INFO_RESTORED, Atoms(&restored, 1));
        object_setvalueof_ext(g.object, g.value->value);
    }
}

}  // namespace detail

namespace host {

Object* param_store(Patcher* p) {
    Patcher* top = top_of(p);
    if (!top) return nullptr;
    Object* s = nullptr;
    if (object_obex_lookup(top, store_key(), &s) == ERR_NONE) return s;
    s = object_alloc(store_class());
    if (!s) return nullptr;
    if (object_obex_store(top, store_key(), s, true) != ERR_NONE) {
        object_free(s);
        return nullptr;
    }
    return s;
}

long param_store_take(Patcher* p) {
    ParamStore* store = store_of(p);
    if (!store) return 0;
    Patcher* top = top_of(p);
    std::vector<Found> found;
    parameters_of(top, top, found);
    std::vector<Kept> kept;
    for (const Found& f : found) {
        if (!has_path(f, "kept by the parameter store")) continue;
        std::vector<Atom> value;
        if (object_getvalueof_ext(f.object, value, store) == ERR_NONE)
            kept.push_back({f.path, std::move(value)});
    }
    clear_kept(store);
    store->kept = std::move(kept);
    return static_cast<long>(store->kept.size());
}

long param_store_restore(Patcher* p) {
    ParamStore* store = store_of(p);
    if (!store) return 0;
    Patcher* top = top_of(p);
    // Copies: what a value sets may make the store take values again.
    struct Given {
        Object* object;
        std::vector<Atom> value;
    };
    std::vector<Given> given;
    for (const Kept& k : store->kept) {
        Object* o = jbox_get_object(jpatcher_resolvebox(top, gensym(k.path)));
        std::vector<Atom> value;
        if (object_parameter_is_parameter(o) && detail::atoms_clone(k.value, value))
            given.push_back({o, std::move(value)});
    }
    by_order(given, [](const Given& g) { return g.object; });
    long n = 0;
    for (Given& g : given) {
        if (object_valid(g.object)) {
            object_setvalueof_ext(g.object, g.value);
            ++n;
        }
        free_objects(g.value);
    }
    return n;
}

std::vector<std::pair<std::string, std::string>> param_store_list(Patcher* p) {
    std::vector<std::pair<std::string, std::string>> out;
    ParamStore* store = store_of(p);
    if (!store) return out;
    for (const Kept& k : store->kept) {
        std::string text;
        Dictionary* d = single_dictionary(k.value);
        if (!d || !detail::dictionary_to_json(d, false, text)) text = atom_gettext(k.value);
        out.emplace_back(k.path, std::move(text));
    }
    return out;
}

void param_set_device(Patcher* p, bool device) {
    if (ParamStore* store = store_of(p)) store->device = device;
}

}  // namespace host
}  // namespace zolt
