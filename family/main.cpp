// The family module's entry: the binding layer, `vrex` and `autovrex`.
#include "clients/binding/layer.h"
#include "family/autovrex.h"
#include "family/vrex.h"

extern "C" __attribute__((visibility("default"))) void ext_main(void*) {
    vrex::vrex_layer_init();
    vrex::vrex_class_register();
    vrex::autovrex_class_register();
}
