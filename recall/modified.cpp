/*
 * Stores the modified flag, then passes the change on to the parameter system and the patcher,
 * except during start-up.
 */
#include "recall/modified.h"

#include "recall/params.h"
#include "storage/storage.h"

namespace vrex {

void slots_modified_core(Storage* x, bool on) {
    x->modified = on;
    if (x->initialising) return;
    if (on && param_enabled(x)) {
        param_value_changed(x);
        if (x->paraminitmode) param_current_to_initial(x);
    }
    if (x->dirty) zolt::jpatcher_set_dirty(x->patcher, true);
}

}  // namespace vrex
