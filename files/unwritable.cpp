/*
 * Turns the place and reason of a refused text into one console error, its wording chosen by the
 * kind of place.
 */
#include "files/unwritable.h"

#include <string>

#include "storage/storage.h"
#include "zolt/console.h"

namespace vrex {

using namespace zolt;

void post_unwritable(Storage* x, const TextPlace& at, Unwritable why) {
    const char* reason = why == Unwritable::NotXml ? "it holds a character XML cannot carry"
                                                   : "it is not valid UTF-8";
    // Storage and slot names come with a null client, which must not be dereferenced.
    const char* client = at.client ? at.client->s_name : "";
    // Slot 3 gives " in slot 3" and slot 0 gives nothing, so one format string serves both cases.
    std::string slot = at.slot > 0 ? " in slot " + std::to_string(at.slot) : "";
    switch (at.kind) {
        case TextPlace::Kind::StorageName:
            object_error(x, "could not write the storage name: %s", reason);
            return;
        case TextPlace::Kind::SlotName:
            // int64_t may be plain long, so the cast makes it match %lld.
            object_error(x, "could not write the name of slot %lld: %s",
                         static_cast<long long>(at.slot), reason);
            return;
        case TextPlace::Kind::ClientName:
            object_error(x, "could not write the client name %s%s: %s", client, slot.c_str(),
                         reason);
            return;
        case TextPlace::Kind::Value:
            object_error(x, "could not write the value of %s%s: %s", client, slot.c_str(), reason);
            return;
    }
}

}  // namespace vrex
