// The storage object in the host's parameter system.
#pragma once

#include <cstdint>

#include "zolt/object.h"

namespace vrex {

struct Storage;

// Main thread, from ext_main: make the class a parameter class, and declare it
// mappable by the host's parameter mapping.
void param_class_init(zolt::Class* c);
void param_class_mappable(zolt::Class* c);

// Main thread. The object's parameter state, set up at creation and freed at free.
void param_init(Storage* x);
void param_free(Storage* x);

// Whether the object is a parameter now (its `parameter_enable` attribute is on).
bool param_enabled(Storage* x);

// The first atom of the parameter system's information item 12 (whether the
// host's parameter storage restores the object), 0 when it has none or when
// `parameter_enable` is off.
int64_t param_info12(Storage* x);

// Hands a notification to the parameter support; when it handled item 12,
// disables or enables `savemode` and `autorestore`.
void param_notify(Storage* x, zolt::Symbol* msg, zolt::Object* sender, void* data);

// The object's own `parameter_enable` attribute changed.
void param_enable_changed(Storage* x);

// Makes the current value the parameter's initial value.
void param_current_to_initial(Storage* x);

// Tells the parameter system the object's value changed, without notifying.
void param_value_changed(Storage* x);

}  // namespace vrex
