// File usage: the files a patch uses, as its objects report them.
#include "internal/files_internal.h"
#include "zolt/patcher.h"

namespace zolt {

Err fileusage_addfile(void* handle, long, const char* name, PathId path) {
    if (!handle || !name) return ERR_INVALID_PTR;
    // The cast is unchecked: `handle` must be the FileUsage pointer that patcher_fileusage passed
    // to the object's method.
    static_cast<host::FileUsage*>(handle)->files.emplace_back(name, path);
    return ERR_NONE;
}

}  // namespace zolt

namespace zolt::host {

void patcher_fileusage(Patcher* p, FileUsage* usage) {
    static Symbol* const s_fileusage = gensym("fileusage");
    for (Box* b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b)) {
        Object* x = jbox_get_object(b);
        if (!x) continue;
        // Objects without a "fileusage" method are skipped, but their subpatchers are still
        // searched below.
        if (zgetfn(x, s_fileusage)) object_method_imp(x, s_fileusage, static_cast<void*>(usage));
        // Depth first: an object reports its own files before those in its subpatchers.
        long index = 0;
        while (Patcher* sub = object_subpatcher(x, &index)) patcher_fileusage(sub, usage);
    }
}

}  // namespace zolt::host
