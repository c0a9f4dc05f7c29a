/*
 * Ties a family object to its box by way of a record kept in the object's own extension storage.
 * Attaching only queues a name; the deferred task looks the box up, requeues itself while there is
 * none, then sets the owner's name attribute.
 */
#include "clients/binding/obex.h"

#include "clients/binding/host_object.h"
#include "clients/binding/layer.h"
#include "clients/binding/vocab.h"
#include "zolt/console.h"

namespace vrex {

using namespace zolt;

namespace {

void naming_task(Object* record) {
    auto* r = static_cast<Obex*>(record);
    if (!r->box) {
        Object* box = nullptr;
        object_obex_lookup(r->owner, fam.pound_b, &box);
        r->box = static_cast<Box*>(box);
    }
    if (!r->box) {
        // The count is tested before it grows: runs one to ten requeue, and the eleventh reports
        // the error, leaving the pending name in place.
        if (r->retries++ >= kObexRetries) {
            error("error resolving object to box. unable to link object to vrex system");
            return;
        }
        qelem_set(r->naming_task);
        return;
    }
    r->retries = 0;
    Symbol* name = r->pending_name;
    // Cleared before the attribute is set, so a name queued during that call is not wiped.
    r->pending_name = fam.empty;
    object_attr_setsym(r->owner, fam.name, name);
}

}  // namespace

Object* obex_new(Object* owner, Patcher* p, Box* b, Symbol* name) {
    auto* r = static_cast<Obex*>(object_alloc(obex_class()));
    if (!r) return nullptr;
    r->owner = owner;
    r->patcher = p;
    r->box = b;
    r->name = name;
    r->naming_task = qelem_new(static_cast<Object*>(r), naming_task);
    r->pending_name = fam.empty;
    r->retries = 0;
    return r;
}

void obex_free(Obex* r) {
    if (r->box) object_detach_byptr(r->owner, r->box);
    if (r->naming_task) qelem_free(r->naming_task);
    r->naming_task = nullptr;
}

Obex* obex_of(Object* owner) {
    Object* found = nullptr;
    object_obex_lookup(owner, fam.vrex_obex, &found);
    return static_cast<Obex*>(found);
}

Obex* obex_attach(Object* owner, Symbol* name) {
    if (Obex* r = obex_of(owner)) {
        // A null name keeps whichever name is still pending.
        if (name) r->pending_name = name;
        qelem_set(r->naming_task);
        return r;
    }
    // Read from a global binding, so attach while the owner's patcher is being built.
    auto* patcher = static_cast<Patcher*>(fam.pound_p->s_thing);
    auto* r = static_cast<Obex*>(obex_new(owner, patcher, nullptr, name));
    if (!r) return nullptr;
    if (object_obex_store(owner, fam.vrex_obex, r, true) != ERR_NONE) {
        // The owner did not take the record, so it is freed here.
        object_free(r);
        return nullptr;
    }
    r->pending_name = name ? name : fam.empty;
    r->name = fam.empty;
    qelem_set(r->naming_task);
    return r;
}

}  // namespace vrex
