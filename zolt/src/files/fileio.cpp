// How the host writes and reads whole files, and the write failures tests
// inject.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "internal/files_internal.h"

namespace zolt {

namespace {

std::atomic<long> g_fail_nth{0};
std::atomic<bool> g_disk_full{false};

}  // namespace

namespace host {

void set_write_failure(long nth) {
    g_fail_nth = nth > 0 ? nth : 0;
}

void set_disk_full(bool full) {
    g_disk_full = full;
}

}  // namespace host

namespace detail {

bool write_permitted() {
    if (g_disk_full) {
        errno = ENOSPC;
        return false;
    }
    for (long n = g_fail_nth.load(); n > 0;) {
        if (g_fail_nth.compare_exchange_weak(n, n - 1)) {
            if (n > 1) return true;
            errno = EIO;
            return false;
        }
    }
    return true;
}

bool write_all(int fd, const char* data, size_t size, size_t* written) {
    *written = 0;
    if (!write_permitted()) return false;
    while (*written < size) {
        ssize_t n = write(fd, data + *written, size - *written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        *written += static_cast<size_t>(n);
    }
    return true;
}

namespace {

std::string folder_of(const std::string& path) {
    size_t cut = path.rfind('/');
    return cut == std::string::npos ? "." : path.substr(0, cut == 0 ? 1 : cut);
}

}  // namespace

int open_temporary(const std::string& path, std::string& tmp) {
    size_t cut = path.rfind('/');
    std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    if (name.empty()) return -1;
    std::string folder = folder_of(path);
    // A dot name beside the file, so that listings of its kind pass it by.
    tmp = (folder == "/" ? "/." : folder + "/.") + name + ".XXXXXX";
    int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    fchmod(fd, stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644);
    return fd;
}

Err finish_temporary(int fd, const std::string& tmp, const std::string& path, bool keep) {
    bool ok = keep && fsync(fd) == 0;
    if (ok) {
        OwnChange change(path, fd);
        ok = close(fd) == 0 && rename(tmp.c_str(), path.c_str()) == 0;
        if (!ok) change.failed();
    } else {
        close(fd);
    }
    if (!ok) {
        unlink(tmp.c_str());
        return ERR_GENERIC;
    }
    // The rename itself reaches the disk with the folder; the new file is in
    // place either way, so a folder that can't be flushed fails nothing.
    int dir = open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return ERR_NONE;
}

Err replace_file(const std::string& path, const std::string& data) {
    std::string tmp;
    int fd = open_temporary(path, tmp);
    if (fd < 0) return ERR_GENERIC;
    size_t written = 0;
    bool ok = write_all(fd, data.data(), data.size(), &written);
    return finish_temporary(fd, tmp, path, ok);
}

bool read_file(const std::string& path, std::string& text) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
    char buf[1 << 16];
    for (ssize_t n = 1; ok && n != 0;) {
        n = read(fd, buf, sizeof buf);
        if (n > 0) text.append(buf, static_cast<size_t>(n));
        ok = n >= 0 || errno == EINTR;
    }
    close(fd);
    return ok;
}

}  // namespace detail
}  // namespace zolt
