// The storage module's entry: registers every class and interns the vocabulary.
#include "clients/binding/layer.h"
#include "clients/binding/vocab.h"
#include "clients/items.h"
#include "host/vocab.h"
#include "module/classes.h"
#include "slots/slot.h"
#include "storage/class.h"
#include "windows/vocab.h"
#include "windows/window.h"

namespace vrex {

// Null pointers until module_init stores what the register functions return.
ModuleClasses classes{};

namespace {

// Class symbols are interned here beside their registrations because vocab_intern_storage does not
// touch those fields; one left out would stay null.
void module_init() {
    using zolt::gensym;
    // Comes first, so the common symbols are in place before any class is registered.
    com = zolt::common_symbols_gettable();

    vocab_intern_windows();
    classes.client_window = client_window_class_register();
    classes.storage_window = storage_window_class_register();
    voc.autovrex_vis = gensym("autovrex_vis");
    voc.flat = gensym("flat");
    classes.client_list = client_list_class_register();
    classes.storage_list = storage_list_class_register();

    classes.item = item_class_register();
    voc.vrexitem = gensym("vrexitem");
    voc.vrexpullvalue = gensym("vrexpullvalue");
    classes.lookup = lookup_class_register();
    voc.vrexlookup = gensym("vrexlookup");
    classes.slot = slot_class_register();
    voc.vrexslot = gensym("vrexslot");

    vrex_layer_init();
    storage_class_register();
    vocab_intern_storage();
}

}  // namespace
}  // namespace vrex

// C linkage and default visibility keep the name unmangled and exported, so that it can be looked
// up in the loaded module.
extern "C" __attribute__((visibility("default"))) void ext_main(void*) {
    vrex::module_init();
}
