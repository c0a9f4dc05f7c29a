#include "family/naming.h"

#include "clients/binding/bubble.h"
#include "clients/binding/names.h"
#include "clients/binding/obex.h"
#include "clients/binding/vocab.h"
#include "zolt/console.h"

namespace vrex {

using namespace zolt;

namespace {

// `wanted` as `box`'s name: the name the box carries when it counts as
// `wanted`, else `wanted` (or a fresh name) given to the box, as the host then
// leaves it there. Null when the box refuses it.
Symbol* give_name(Patcher* p, Box* box, Symbol* wanted, bool* renamed) {
    if (Symbol* kept = settled_name(p, box, wanted)) return kept;
    Symbol* given = has_name(wanted) ? wanted : symbol_unique();
    if (jbox_set_varname(box, given) != ERR_NONE) return nullptr;
    *renamed = true;
    Symbol* now = jbox_get_varname(box);
    return now ? now : given;
}

}  // namespace

void family_name_init(FamilyName& n, Symbol* leading) {
    n.name = leading;
    n.fallback = leading;
}

// The host's own record of the box, which it clears when the box goes.
Box* family_box(Object* owner) {
    return object_get_box(owner);
}

Err family_set_name(Object* owner, Patcher* p, FamilyName& n, Symbol* wanted, Symbol* selector) {
    // Names go to the box the naming task found, so that a name set before the
    // task runs replaces the one the task would give instead of being undone
    // by it. An object whose record could not be made names its box directly.
    Obex* r = obex_of(owner);
    Box* box = r ? r->box : family_box(owner);
    if (box && box != family_box(owner)) return ERR_GENERIC;  // its box is gone
    if (!box) {
        if (!has_name(wanted)) return ERR_NONE;
        n.name = wanted;
        if (r) r->pending_name = wanted;
        return ERR_NONE;
    }
    bool renamed = false;
    Symbol* name = give_name(p, box, wanted, &renamed);
    if (!name) {
        object_error(owner, "could not change object name");
        if (!n.fallback) return ERR_GENERIC;
        // The box has no accepted name yet: it must end with one.
        if (has_name(n.fallback) && n.fallback != wanted)
            name = give_name(p, box, n.fallback, &renamed);
        if (!name) name = give_name(p, box, fam.empty, &renamed);
        if (!name) return ERR_GENERIC;
    }
    n.name = name;
    n.fallback = nullptr;
    if (!renamed && !n.unannounced) return ERR_NONE;
    n.unannounced = 0;
    bubble_now(owner, selector);
    return ERR_NONE;
}

}  // namespace vrex
