#include "recall/params.h"

#include <vector>

#include "host/vocab.h"
#include "recall/modified.h"
#include "storage/storage.h"
#include "zolt/params.h"

namespace vrex {

using namespace zolt;

namespace {

// The host's item 12 says whether its parameter store restores the object.
constexpr long kItemRestored = 12;
// An item the object clears when it becomes a parameter; its meaning is the host's.
constexpr long kItem14 = 14;
// The mapping record the class gives the host; its meaning is the host's.
constexpr int32_t kMappingFlags = 0x1000;

// Whether an item's atoms say yes: a first atom whose value as a long is not 0.
bool says_yes(const std::vector<Atom>& item) {
    return !item.empty() && atom_getlong(&item[0]) != 0;
}

// The host's parameter store keeps the presets with the patch: the file
// settings have no say then.
void file_settings_disabled(Storage* x, bool disabled) {
    object_attr_setdisabled(x, voc.savemode, disabled);
    object_attr_setdisabled(x, voc.autorestore, disabled);
}

}  // namespace

// Main thread, from ext_main. Host calls: main thread, before / after the
// class is registered; the host keeps the mapping record's copy.
void param_class_init(Class* c) {
    class_parameter_init(c);
}

void param_class_mappable(Class* c) {
    ParameterMapping mapping;
    mapping.flags = kMappingFlags;
    class_parameter_mappable(c, mapping);
}

// Host calls: main thread; the host owns the state it makes and frees.
void param_init(Storage* x) {
    object_parameter_init_flags(x, 3, 1);
}

void param_free(Storage* x) {
    object_parameter_free(x);
}

// Host call: any thread.
bool param_enabled(Storage* x) {
    return object_parameter_is_parameter(x);
}

// Host call: main thread; the atoms are a copy of the caller's.
int64_t param_info12(Storage* x) {
    if (!param_enabled(x)) return 0;
    std::vector<Atom> item;
    object_parameter_getinfo(x, kItemRestored, item);
    return item.empty() ? 0 : atom_getlong(&item[0]);
}

// Host call: main thread; the item's atoms are a copy of the caller's.
void param_notify(Storage* x, Symbol* msg, Object* sender, void* data) {
    long item = 0;
    std::vector<Atom> value;
    if (!object_parameter_notify(x, msg, sender, data, &item, &value)) return;
    if (item == kItemRestored) file_settings_disabled(x, says_yes(value));
}

// Host calls: main thread; getinfo's atoms are a copy of the caller's.
void param_enable_changed(Storage* x) {
    if (param_enabled(x)) {
        Atom zero = atom_long(0);
        object_parameter_setinfo(x, kItem14, Atoms(&zero, 1));
        std::vector<Atom> restored;
        object_parameter_getinfo(x, kItemRestored, restored);
        if (!restored.empty()) file_settings_disabled(x, says_yes(restored));
        object_attr_addattr_parse(x, "paraminitmode", "invisible", "0");
    } else {
        object_attr_addattr_parse(x, "paraminitmode", "invisible", "1");
        file_settings_disabled(x, false);
    }
    if (!x->initialising) slots_modified_core(x, true);
}

// Host call: any thread (the host carries it to the main thread).
void param_current_to_initial(Storage* x) {
    object_parameter_current_to_initial(x);
}

// Host call: any thread (the host carries it to the main thread).
void param_value_changed(Storage* x) {
    object_parameter_value_changed_nonotify(x, 1);
}

}  // namespace vrex
