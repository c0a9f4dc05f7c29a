// What the storage object does when its clients' boxes report.
#pragma once

#include "zolt/object.h"

namespace vrex {

struct Storage;

// A notification of change (`msg` the change, value-set or attribute-changed
// notification, `data` the attribute or null) from a box other than the
// object's own: the change report, per `outputmode`.
void client_changed(Storage* x, zolt::Symbol* msg, zolt::Object* sender, void* data);

// An autovrex object (`sender`, its box) bound or lost the member `member`.
void autovrex_member_new(Storage* x, zolt::Object* sender, zolt::Symbol* member);
void autovrex_member_free(Storage* x, zolt::Object* sender, zolt::Symbol* member);

// A client's box was freed or hidden; `data` names a member for group nodes.
void client_gone(Storage* x, zolt::Object* sender, void* data);

}  // namespace vrex
