// How the host writes and reads whole files, and the write failures tests
// inject.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <random>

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

bool link_chain(const std::string& path, std::vector<std::string>& chain) {
    chain.assign(1, path);
    // As many links as the system follows in one path before it gives up.
    for (int hops = 0; hops < 40; ++hops) {
        const std::string& at = chain.back();
        struct stat st;
        if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        std::string to(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        ssize_t n = readlink(at.c_str(), to.data(), to.size());
        if (n < 0 || static_cast<size_t>(n) >= to.size()) return false;
        to.resize(static_cast<size_t>(n));
        if (!to.starts_with('/')) {
            std::string folder = folder_of(at);
            to = (folder == "/" ? "/" : folder + "/") + to;
        }
        chain.push_back(std::move(to));
    }
    errno = ELOOP;
    return false;
}

namespace {

// A fresh name beside `target` for its temporary file: a dot name, so that
// listings of its kind pass it by.
std::string temporary_name(const std::string& target) {
    static constexpr char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 random(std::random_device{}() ^ static_cast<uint64_t>(getpid())
                                                                     << 32);
    size_t cut = target.rfind('/');
    std::string tmp = target.substr(0, cut + 1) + "." + target.substr(cut + 1) + ".";
    for (int i = 0; i < 6; ++i) tmp += kLetters[random() % (sizeof kLetters - 1)];
    return tmp;
}

}  // namespace

bool open_temporary(const std::string& path, Temporary& t) {
    t = Temporary{};
    std::vector<std::string> chain;
    if (!link_chain(path, chain)) return false;
    t.target = chain.back();
    size_t cut = t.target.rfind('/');
    if (t.target.empty() || cut + 1 == t.target.size()) return false;
    struct stat st;
    bool replacing = stat(t.target.c_str(), &st) == 0;
    if (replacing && !S_ISREG(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    // What writing the file in place would allow: root may write a
    // read-only file, no one else may.
    if (replacing && faccessat(AT_FDCWD, t.target.c_str(), W_OK, AT_EACCESS) != 0) return false;
    for (int attempt = 0; attempt < 100 && t.fd < 0; ++attempt) {
        t.path = temporary_name(t.target);
        // 0666 for the umask to take from, as for any new file.
        t.fd = open(t.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (t.fd < 0 && errno != EEXIST) return false;
    }
    if (t.fd < 0) return false;
    if (replacing) {
        // The owner and group as far as this process may give them (the
        // group alone when the owner is another user's); the mode after
        // them, as a change of owner clears the set-id bits.
        // What the system refuses stays this process's.
        bool owned = fchown(t.fd, st.st_uid, st.st_gid) == 0 ||
                     fchown(t.fd, static_cast<uid_t>(-1), st.st_gid) == 0;
        static_cast<void>(owned);
        fchmod(t.fd, st.st_mode & 07777);
    }
    return true;
}

Err finish_temporary(Temporary& t, bool keep) {
    bool ok = keep && fsync(t.fd) == 0;
    if (ok) {
        OwnChange change(t.target, t.fd);
        ok = close(t.fd) == 0 && rename(t.path.c_str(), t.target.c_str()) == 0;
        if (!ok) change.failed();
    } else {
        close(t.fd);
    }
    t.fd = -1;
    if (!ok) {
        unlink(t.path.c_str());
        return ERR_GENERIC;
    }
    // The rename itself reaches the disk with the folder; the new file is in
    // place either way, so a folder that can't be flushed fails nothing.
    int dir = open(folder_of(t.target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return ERR_NONE;
}

Err replace_file(const std::string& path, const std::string& data) {
    Temporary t;
    if (!open_temporary(path, t)) return ERR_GENERIC;
    size_t written = 0;
    bool ok = write_all(t.fd, data.data(), data.size(), &written);
    return finish_temporary(t, ok);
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
