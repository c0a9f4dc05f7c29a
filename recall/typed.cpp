#include "recall/typed.h"

#include <mutex>
#include <string>

#include "clients/binding/vocab.h"
#include "storage/storage.h"
#include "zolt/containers.h"

namespace vrex {

using namespace zolt;

namespace {

// One of the host's registries of named objects, for objects of one class.
struct Registry {
    Object* (*find_retain)(Symbol* name);
    Object* (*enter)(Object* o, Symbol* name);  // registers, handing over the caller's reference
    Err (*copy)(Object* src, Object* dst);
};

const Registry kDictionaries = {
    [](Symbol* n) -> Object* { return dictobj_findregistered_retain(n); },
    [](Object* o, Symbol* n) -> Object* { return dictobj_register(as_dictionary(o), &n); },
    [](Object* s, Object* d) {
        return dictionary_clone_to_existing(as_dictionary(s), as_dictionary(d));
    },
};
const Registry kArrays = {
    [](Symbol* n) -> Object* { return arrayobj_findregistered_retain(n); },
    [](Object* o, Symbol* n) -> Object* { return arrayobj_register(as_atomarray(o), &n); },
    [](Object* s, Object* d) {
        return atomarray_clone_to_existing(as_atomarray(s), as_atomarray(d));
    },
};
const Registry kStrings = {
    [](Symbol* n) -> Object* { return stringobj_findregistered_retain(n); },
    [](Object* o, Symbol* n) -> Object* { return stringobj_register(as_string(o), &n); },
    [](Object* s, Object* d) { return string_clone_to_existing(as_string(s), as_string(d)); },
};

Symbol* array_kind() {
    return gensym("array");
}

// The kind an object is answered as: null for an object of no registry.
Symbol* kind_of(Object* o) {
    if (as_dictionary(o)) return com->s_dictionary;
    if (as_atomarray(o)) return array_kind();
    if (as_string(o)) return com->s_string;
    return nullptr;
}

const Registry* registry_of(Symbol* kind) {
    if (kind == com->s_dictionary) return &kDictionaries;
    if (kind == array_kind()) return &kArrays;
    if (kind == com->s_string) return &kStrings;
    return nullptr;
}

// The kind recorded for `name`, or null.
Symbol* recorded_kind(Storage* x, Symbol* name) {
    Object* kind = nullptr;
    if (hashtab_lookup(x->registered_values, name, &kind) != ERR_NONE) return nullptr;
    return reinterpret_cast<Symbol*>(kind);
}

// Makes the object registered as `name` a copy of `value`, registering a
// copy the first time; whether it is there. `held`: the storage object holds
// its reference already, else the reference found or registered becomes it.
bool publish(const Registry& reg, Object* value, Symbol* name, bool held) {
    if (Object* there = reg.find_retain(name)) {
        if (there != value) reg.copy(value, there);
        if (held) object_free(there);
        return true;
    }
    Object* copy = object_clone(value);
    if (!copy) return false;
    Object* entered = reg.enter(copy, name);
    if (!entered) {
        object_free(copy);
        return false;
    }
    // Registered meanwhile by someone else: their object, which gets the value.
    if (entered != copy) reg.copy(value, entered);
    return true;
}

}  // namespace

std::vector<Atom> typed_value(Storage* x, Symbol* name, Atoms value) {
    Object* o = value.empty() ? nullptr : atom_getobj(&value[0]);
    Symbol* kind = o ? kind_of(o) : nullptr;
    if (!kind) return {value.begin(), value.end()};

    std::lock_guard<std::mutex> lk(x->typed_registry.lock);
    if (!x->typed_registry.prefix) x->typed_registry.prefix = symbol_unique();
    if (!x->registered_values) x->registered_values = hashtab_new(0);
    if (!x->registered_values) return {value.begin(), value.end()};
    Symbol* reg_name = gensym(std::string(x->typed_registry.prefix->s_name) + "_" + name->s_name);
    Symbol* before = recorded_kind(x, reg_name);
    if (!publish(*registry_of(kind), o, reg_name, before == kind))
        return {value.begin(), value.end()};
    if (before == kind) return {atom_sym(kind), atom_sym(reg_name)};
    // One name, one kind in the table: the object of the earlier kind is let go.
    if (before) typed_value_release(reg_name, before);
    if (hashtab_storeflags(x->registered_values, reg_name, reinterpret_cast<Object*>(kind),
                           OBJ_FLAG_DATA) != ERR_NONE) {
        typed_value_release(reg_name, kind);
        return {value.begin(), value.end()};
    }
    return {atom_sym(kind), atom_sym(reg_name)};
}

void typed_value_release(Symbol* name, Symbol* kind) {
    const Registry* reg = registry_of(kind);
    Object* o = reg ? reg->find_retain(name) : nullptr;
    if (!o) return;
    object_free(o);  // the reference just taken
    object_free(o);  // the storage object's
}

}  // namespace vrex
