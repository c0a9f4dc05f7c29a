#include "storage/class.h"

#include "module/classes.h"
#include "recall/params.h"
#include "storage/attributes.h"
#include "storage/lifecycle.h"
#include "storage/messages.h"
#include "storage/storage.h"

namespace vrex {

using namespace zolt;

namespace {
// A host-defined class flag the storage class carries; its meaning is the host's.
constexpr long kStorageClassFlag = 0x10000000;
}  // namespace

Class* storage_class_register() {
    Class* c = class_new<Storage>("vrexstorage", storage_new, storage_free);
    class_setflags(c, class_getflags(c) | kStorageClassFlag);
    storage_attributes_register(c);
    storage_messages_register(c);
    param_class_init(c);
    class_register(ns_box(), c);
    classes.storage = c;
    param_class_mappable(c);
    return c;
}

}  // namespace vrex
