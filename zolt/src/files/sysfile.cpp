// Open files: a file descriptor with the name it was opened by, or a
// temporary file that replaces one when it is done.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "internal/files_internal.h"

namespace zolt {

struct Sysfile {
    int fd = -1;
    bool writable = false;
    std::string path;  // FOLDER/NAME as opened
    // A file that replaces another when done: the temporary file and the
    // file it replaces; no target for others.
    detail::Temporary replacing;
    FileType type = 0;  // recorded for the target once it is replaced
};

namespace {

Err open_file(const char* name, PathId path, int flags, Sysfile** f) {
    if (!f) return ERR_INVALID_PTR;
    *f = nullptr;
    std::string full;
    if (!detail::file_path(name, path, full)) return ERR_GENERIC;
    int fd = open(full.c_str(), flags | O_CLOEXEC, 0666);
    if (fd < 0) return ERR_GENERIC;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return ERR_GENERIC;
    }
    auto* file =
        new (std::nothrow) Sysfile{fd, (flags & O_ACCMODE) != O_RDONLY, std::move(full), {}, 0};
    if (!file) {
        close(fd);
        return ERR_OUT_OF_MEM;
    }
    *f = file;
    return ERR_NONE;
}

}  // namespace

Err path_opensysfile(const char* name, PathId path, Sysfile** f, long perm) {
    int flags;
    if (perm == PERM_READ)
        flags = O_RDONLY;
    else if (perm == PERM_RW)
        flags = O_RDWR;
    else
        return ERR_GENERIC;
    return open_file(name, path, flags, f);
}

Err path_createsysfile(const char* name, PathId path, FileType type, Sysfile** f) {
    Err err = open_file(name, path, O_RDWR | O_CREAT | O_TRUNC, f);
    if (err == ERR_NONE) detail::record_type((*f)->path, type);
    return err;
}

Err path_replacesysfile(const char* name, PathId path, FileType type, Sysfile** f) {
    if (!f) return ERR_INVALID_PTR;
    *f = nullptr;
    std::string full;
    detail::Temporary tmp;
    if (!detail::file_path(name, path, full) || !detail::open_temporary(full, tmp))
        return ERR_GENERIC;
    int fd = tmp.fd;
    auto* file = new (std::nothrow) Sysfile{fd, true, tmp.path, tmp, type};
    if (!file) {
        detail::finish_temporary(tmp, false);
        return ERR_OUT_OF_MEM;
    }
    *f = file;
    return ERR_NONE;
}

Err sysfile_replace(Sysfile* f) {
    if (!f) return ERR_INVALID_PTR;
    if (f->replacing.target.empty()) return sysfile_close(f);
    Err err = detail::finish_temporary(f->replacing, true);
    if (err == ERR_NONE) detail::record_type(f->replacing.target, f->type);
    delete f;
    return err;
}

Err sysfile_discard(Sysfile* f) {
    if (!f) return ERR_INVALID_PTR;
    if (f->replacing.target.empty()) return sysfile_close(f);
    detail::finish_temporary(f->replacing, false);
    delete f;
    return ERR_NONE;
}

Err sysfile_read(Sysfile* f, long* count, void* buffer) {
    if (!f || !count || *count < 0 || (!buffer && *count > 0)) return ERR_INVALID_PTR;
    auto* out = static_cast<char*>(buffer);
    long done = 0;
    while (done < *count) {
        ssize_t n = read(f->fd, out + done, static_cast<size_t>(*count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *count = done;
            return ERR_GENERIC;
        }
        if (n == 0) break;
        done += n;
    }
    *count = done;
    return ERR_NONE;
}

Err sysfile_write(Sysfile* f, long* count, const void* buffer) {
    if (!f || !count || *count < 0 || (!buffer && *count > 0)) return ERR_INVALID_PTR;
    size_t written = 0;
    bool ok = f->writable && detail::write_all(f->fd, static_cast<const char*>(buffer),
                                               static_cast<size_t>(*count), &written);
    *count = static_cast<long>(written);
    return ok ? ERR_NONE : ERR_GENERIC;
}

Err sysfile_setpos(Sysfile* f, long mode, int64_t offset) {
    if (!f) return ERR_INVALID_PTR;
    int whence;
    if (mode == SYSFILE_FROMSTART)
        whence = SEEK_SET;
    else if (mode == SYSFILE_FROMPOS)
        whence = SEEK_CUR;
    else if (mode == SYSFILE_FROMEOF)
        whence = SEEK_END;
    else
        return ERR_GENERIC;
    return lseek(f->fd, offset, whence) < 0 ? ERR_GENERIC : ERR_NONE;
}

Err sysfile_getpos(Sysfile* f, int64_t* offset) {
    if (!f || !offset) return ERR_INVALID_PTR;
    off_t pos = lseek(f->fd, 0, SEEK_CUR);
    if (pos < 0) return ERR_GENERIC;
    *offset = pos;
    return ERR_NONE;
}

Err sysfile_geteof(Sysfile* f, int64_t* length) {
    if (!f || !length) return ERR_INVALID_PTR;
    struct stat st;
    if (fstat(f->fd, &st) != 0) return ERR_GENERIC;
    *length = st.st_size;
    return ERR_NONE;
}

Err sysfile_seteof(Sysfile* f, int64_t length) {
    if (!f) return ERR_INVALID_PTR;
    if (!f->writable || length < 0) return ERR_GENERIC;
    return ftruncate(f->fd, length) == 0 ? ERR_NONE : ERR_GENERIC;
}

Err sysfile_spoolcopy(Sysfile* src, Sysfile* dst, int64_t size) {
    if (!src || !dst) return ERR_INVALID_PTR;
    if (size < 0 || !dst->writable) return ERR_GENERIC;
    if (!detail::write_permitted()) return ERR_GENERIC;
    char buf[1 << 16];
    while (size > 0) {
        long want = static_cast<long>(std::min<int64_t>(size, sizeof buf));
        long got = want;
        if (sysfile_read(src, &got, buf) != ERR_NONE) return ERR_GENERIC;
        for (long done = 0; done < got;) {
            ssize_t n = write(dst->fd, buf + done, static_cast<size_t>(got - done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return ERR_GENERIC;
            done += n;
        }
        if (got < want) return ERR_GENERIC;
        size -= got;
    }
    return ERR_NONE;
}

Err sysfile_close(Sysfile* f) {
    if (!f) return ERR_INVALID_PTR;
    if (!f->replacing.target.empty()) return sysfile_discard(f);
    bool ok;
    if (f->writable) {
        // Closing a file opened for writing is what the watcher hears; what
        // the file then holds is what the descriptor reads now.
        detail::OwnChange change(f->path, f->fd);
        ok = close(f->fd) == 0;
    } else {
        ok = close(f->fd) == 0;
    }
    delete f;
    return ok ? ERR_NONE : ERR_GENERIC;
}

}  // namespace zolt
