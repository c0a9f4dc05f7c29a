#include "recall/params.h"

namespace vrex {

void param_class_init(zolt::Class*) {}

void param_class_mappable(zolt::Class*) {}

void param_init(Storage*) {}

void param_free(Storage*) {}

bool param_enabled(Storage*) {
    return false;
}

int64_t param_info12(Storage*) {
    return 0;
}

void param_notify(Storage*, zolt::Symbol*, zolt::Object*, void*) {}

void param_enable_changed(Storage*) {}

void param_current_to_initial(Storage*) {}

void param_value_changed(Storage*) {}

}  // namespace vrex
