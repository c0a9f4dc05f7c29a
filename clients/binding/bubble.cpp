#include "clients/binding/bubble.h"

#include <vector>

#include "clients/binding/names.h"
#include "clients/binding/vocab.h"

namespace vrex {

using namespace zolt;

namespace {

struct Offer {
    Object* from;
    Symbol* selector;
    std::vector<Patcher*> levels;
    std::vector<Symbol*> names;
    int64_t offered = 0;
};

// Offers to every storage object of `p`; false when one stopped the offer
// before any passed it on.
bool offer_in(Patcher* p, Offer& offer) {
    // Only the patcher's storage boxes: every box would make an offer cost
    // the size of each patcher around the object, and a start-up quadratic.
    for (Box* b = jpatcher_get_firstobject_of_class(p, fam.vrexstorage); b;
         b = jbox_get_nextobject_of_class(b)) {
        Object* storage = jbox_get_object(b);
        if (!storage || storage == offer.from || object_classname(storage) != fam.vrexstorage)
            continue;
        intptr_t answer =
            object_method_imp(storage, offer.selector, offer.levels.data(), offer.names.data(),
                              static_cast<int64_t>(offer.levels.size()), offer.offered);
        if (answer == 0 && !offer.offered) return false;
        offer.offered = 1;
    }
    return true;
}

}  // namespace

void bubble_now(Object* o, Symbol* selector) {
    auto* p = object_method_obj<Patcher>(o, fam.getp);
    if (!p) return;
    Offer offer{o, selector ? selector : fam.vrex_new, {}, {}};
    offer.levels = {p, jpatcher_get_parentpatcher(p)};
    offer.names = {object_method_obj<Symbol>(o, fam.getn), level_name(p, true)};
    if (!offer_in(p, offer)) return;
    for (Patcher* q = jpatcher_get_parentpatcher(p); q; q = jpatcher_get_parentpatcher(q)) {
        offer.levels.push_back(jpatcher_get_parentpatcher(q));
        offer.names.push_back(level_name(q, true));
        if (!offer_in(q, offer)) return;
    }
}

}  // namespace vrex
