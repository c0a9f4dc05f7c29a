#include "clients/discovery.h"

#include "clients/binding/names.h"
#include "clients/binding/vocab.h"
#include "host/vocab.h"
#include "storage/storage.h"

namespace vrex {

using namespace zolt;

void rebuild(Storage*, bool) {}

namespace {

// Offers are taken once start-up has built the hierarchy, or while it builds it.
int64_t offer(Storage* x) {
    if (x->initialising && !x->building) return 0;
    return pass_on_answer(x);
}

}  // namespace

int64_t offer_vrex(Storage* x, Patcher**, Symbol**, int64_t, int64_t) {
    return offer(x);
}

int64_t offer_autovrex(Storage* x, Patcher**, Symbol**, int64_t, int64_t) {
    return offer(x);
}

int64_t pass_on_answer(Storage* x) {
    if (x->subscribemode) return 1;
    if (!x->patcher) return 0;
    for (Patcher* q = jpatcher_get_parentpatcher(x->patcher); q;
         q = jpatcher_get_parentpatcher(q)) {
        for (Box* b = jpatcher_get_firstobject(q); b; b = jbox_get_nextobject(b)) {
            Object* other = jbox_get_object(b);
            if (!other || object_classname(other) != fam.vrexstorage) continue;
            if (has_name(jbox_get_varname(b)) && object_method_imp(other, voc.isgreedy)) return 1;
        }
    }
    return 0;
}

}  // namespace vrex
