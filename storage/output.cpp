/*
 * Sends the storage object's replies to its dumpout outlet. A lone dictionary, atom array or
 * string object is swapped for its registered name first; other values pass through untouched.
 */
#include "storage/output.h"

#include "clients/binding/vocab.h"
#include "host/vocab.h"
#include "storage/storage.h"
#include "zolt/containers.h"

namespace vrex {

using namespace zolt;

namespace {

bool registrable(Object* o) {
    return as_dictionary(o) || as_atomarray(o) || as_string(o);
}

}  // namespace

void send_client_value(Storage* x, Symbol* selector, Atoms value) {
    Object* o = value.size() == 1 ? atom_getobj(&value[0]) : nullptr;
    if (!o || !registrable(o)) {
        object_obex_dumpout(x, selector, value);
        return;
    }
    // The extra reference keeps the object alive while it is looked up, registered and sent, and
    // is given back at the end.
    object_retain(o);
    Symbol *ns = nullptr, *name = nullptr;
    if (object_findregisteredbyptr(&ns, &name, o) != ERR_NONE) {
        ns = object_classname(o);
        name = symbol_unique();
        // When registering answers another object, nothing is sent.
        if (object_register(ns, name, o) != o) name = nullptr;
    }
    if (name) {
        Atom a = atom_sym(name);
        object_obex_dumpout(x, selector, Atoms(&a, 1));
    }
    object_free(o);
}

void reply(Storage* x, Symbol* selector, Atoms atoms) {
    object_obex_dumpout(x, selector, atoms);
}

void reply_done(Storage* x, Symbol* selector) {
    Atom a = atom_sym(voc.done);
    object_obex_dumpout(x, selector, Atoms(&a, 1));
}

}  // namespace vrex
