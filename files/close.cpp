#include "files/close.h"

#include "clients/binding/names.h"
#include "files/file_ops.h"
#include "host/vocab.h"
#include "recall/params.h"
#include "storage/storage.h"
#include "zolt/files.h"

namespace vrex {

using namespace zolt;

int64_t close_protect(Storage* x) {
    if (x->close_guard) return 1;
    x->close_guard = 1;
    if (param_enabled(x) && param_info12(x) != 0) return 0;
    if (!x->modified) return 0;
    int cancelled;
    if (x->savemode == 1)
        cancelled = file_write_worker(x, nullptr, {});
    else if (x->savemode == 3)
        cancelled = file_write_worker(x, has_name(x->filename) ? voc.writeagain : nullptr, {});
    else
        return 0;
    // A write that failed leaves the presets modified: they are as unsaved as
    // after a cancelled dialog, so the user is asked the same way.
    if (!cancelled && !x->modified) return 0;
    // Not saved while the patch itself has unsaved changes: the host's own
    // question about the patch comes next.
    if (jpatcher_get_dirty(x->patcher)) return 0;
    long answer = jdialog_showtext(str_tr("Presets file could not be saved."),
                                   str_tr("Close patcher anyway?"), 68);
    if (answer == 1) return 0;
    x->close_guard = 0;
    return 1;
}

int64_t storage_forbidclose(Storage* x) {
    return close_protect(x);
}

void storage_close_canceled(Storage* x) {
    x->close_guard = 0;
}

void storage_fileusage(Storage* x, void* usage) {
    if (x->fileusagemode == 0 && has_name(x->filename))
        fileusage_addfile(usage, 0, x->filename->s_name, x->file_path);
}

}  // namespace vrex
