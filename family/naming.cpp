#include "family/naming.h"

#include "clients/binding/bubble.h"
#include "clients/binding/names.h"
#include "clients/binding/obex.h"
#include "clients/binding/vocab.h"
#include "zolt/console.h"

namespace vrex {

using namespace zolt;

Box* family_box(Object* owner) {
    if (Obex* r = obex_of(owner); r && r->box) return r->box;
    Object* box = nullptr;
    object_obex_lookup(owner, fam.pound_b, &box);
    return static_cast<Box*>(box);
}

Err family_set_name(Object* owner, Patcher* p, Symbol** name, Symbol* wanted, Symbol* selector,
                    uint8_t* unannounced) {
    Box* box = family_box(owner);
    if (!box) {
        if (has_name(wanted)) *name = wanted;
        return ERR_NONE;
    }
    Symbol* settled = settled_name(p, box, wanted);
    if (!settled) {
        Symbol* given = has_name(wanted) ? wanted : symbol_unique();
        if (jbox_set_varname(box, given) != ERR_NONE) {
            object_error(owner, "could not change object name");
            return ERR_GENERIC;
        }
        Symbol* varname = jbox_get_varname(box);
        *name = varname ? varname : given;
    } else {
        *name = settled;
        if (!*unannounced) return ERR_NONE;
    }
    *unannounced = 0;
    bubble_now(owner, selector);
    return ERR_NONE;
}

}  // namespace vrex
