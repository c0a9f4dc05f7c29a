#include "recall/value.h"

#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "clients/binding/host_object.h"
#include "clients/binding/vocab.h"
#include "files/json.h"
#include "host/vocab.h"
#include "recall/params.h"
#include "recall/recall.h"
#include "recall/typed.h"
#include "storage/storage.h"
#include "zolt/containers.h"

namespace vrex {

using namespace zolt;

namespace {

bool from_parameter_store(Object* requester) {
    return requester && object_classname_compare(requester, voc.param_object);
}

// Whether two dictionaries hold the same, as their host text says.
bool same_dictionary(Dictionary* a, Dictionary* b) {
    String* ta = object_method_obj<String>(a, voc.serializeblob);
    String* tb = ta ? object_method_obj<String>(b, voc.serializeblob) : nullptr;
    bool same = ta && tb && std::strcmp(string_getptr(ta), string_getptr(tb)) == 0;
    release(ta);
    release(tb);
    return same;
}

// The preset dictionary for the parameter store: the last one while it still
// holds what the slot store holds (so an unchanged object answers the same
// dictionary again), else a new one, which becomes the last; the last one
// while there is no client hierarchy to build from; null when there is neither.
Dictionary* parameter_dictionary(Storage* x) {
    Dictionary* built = preset_dictionary_build(x);
    if (!built) return x->last_dictionary;
    if (x->last_dictionary && same_dictionary(built, x->last_dictionary)) {
        object_free(built);
        return x->last_dictionary;
    }
    release(x->last_dictionary);
    x->last_dictionary = built;
    return built;
}

bool is_empty_symbol(const Atom& a) {
    return a.a_type == AtomType::Sym && a.a_w.w_sym == fam.empty;
}

// The atoms as an atom array owning copies of their objects; null when
// memory runs out.
AtomArray* owned_array(Atoms value) {
    std::vector<Atom> atoms(value.begin(), value.end());
    for (size_t i = 0; i < atoms.size(); ++i) {
        Object* o = atom_getobj(&atoms[i]);
        if (!o) continue;
        Object* copy = object_clone(o);
        if (!copy) {
            atoms.resize(i);
            for (Atom& a : atoms)
                if (Object* made = atom_getobj(&a)) object_free(made);
            return nullptr;
        }
        atoms[i] = atom_obj(copy);
    }
    AtomArray* a = atomarray_new(atoms);
    if (!a) {
        for (Atom& v : atoms)
            if (Object* made = atom_getobj(&v)) object_free(made);
        return nullptr;
    }
    atomarray_flags(a, ATOMARRAY_FLAG_FREECHILDREN);
    return a;
}

void keep_pending(Storage* x, Object* value) {
    release(x->pending_value);
    x->pending_value = value;
}

}  // namespace

Err storage_getvalueof(Storage* x, std::vector<Atom>* out) {
    try {
        std::lock_guard<std::mutex> lk(x->current_lock);
        out->assign(x->current_atoms, x->current_atoms + x->current_count);
    } catch (const std::bad_alloc&) {
        return ERR_OUT_OF_MEM;
    }
    return ERR_NONE;
}

Err storage_setvalueof(Storage* x, Atoms value) {
    // An object (a dictionary given to an object that is no parameter) is no
    // slot number: as one it would recall slot 0.
    if (!value.empty() && atom_gettype(&value[0]) == AtomType::Obj) return ERR_NONE;
    storage_recall(x, voc.recall, value);
    return ERR_NONE;
}

Err storage_getvalueof_ext(Storage* x, std::vector<Atom>* out, Object* requester) {
    if (!param_enabled(x) || !from_parameter_store(requester)) return storage_getvalueof(x, out);
    try {
        Dictionary* d = parameter_dictionary(x);
        out->assign(1, d ? atom_obj(d) : atom_sym(fam.empty));
    } catch (const std::bad_alloc&) {
        return ERR_OUT_OF_MEM;
    }
    return ERR_NONE;
}

Err storage_setvalueof_ext(Storage* x, Atoms value) {
    if (value.empty() || (value.size() == 1 && is_empty_symbol(value[0]))) return ERR_NONE;
    Dictionary* d = as_dictionary(atom_getobj(&value[0]));
    if (d && param_enabled(x)) {
        if (!x->initialising) {
            preset_dictionary_load(x, d);
            return ERR_NONE;
        }
        Object* copy = object_clone(d);
        if (!copy) return ERR_OUT_OF_MEM;
        keep_pending(x, copy);
        return ERR_NONE;
    }
    if (!x->initialising) return storage_setvalueof(x, value);
    AtomArray* a = owned_array(value);
    if (!a) return ERR_OUT_OF_MEM;
    keep_pending(x, a);
    return ERR_NONE;
}

void pending_value_apply(Storage* x) {
    Object* value = std::exchange(x->pending_value, nullptr);
    if (AtomArray* a = as_atomarray(value)) {
        object_setvalueof(x, atomarray_getatoms(a));
    } else if (Dictionary* d = as_dictionary(value)) {
        if (param_enabled(x)) {
            preset_dictionary_load(x, d);
        } else {
            Atom one = atom_obj(d);
            storage_setvalueof(x, Atoms(&one, 1));
        }
    }
    release(value);
}

void registered_values_free(Storage* x) {
    if (!x->registered_values) return;
    std::lock_guard<std::mutex> lk(x->typed_registry.lock);
    for (Symbol* name : hashtab_getkeys(x->registered_values)) {
        Object* kind = nullptr;
        hashtab_lookup(x->registered_values, name, &kind);
        typed_value_release(name, reinterpret_cast<Symbol*>(kind));
    }
    object_free(x->registered_values);
    x->registered_values = nullptr;
}

}  // namespace vrex
