// Registers the host's own classes and publishes its routines, once per process.
#include <mutex>

#include "internal/files_internal.h"
#include "internal/windows_internal.h"
#include "patch_internal.h"

namespace zolt::host {

void init() {
    static std::once_flag once;
    std::call_once(once, [] {
        detail::register_patcher_class();
        detail::register_box_class();
        detail::register_subpatcher_classes();
        detail::register_value_classes();
        detail::register_base64_objects();
        detail::register_window_classes();
    });
}

}  // namespace zolt::host
