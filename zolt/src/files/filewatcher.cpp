// The file watcher: one thread with one inotify instance for all watchers,
// made for the first watch and ended with the last. It watches folders, not
// files, so that a file replaced by a rename or deleted and made again is
// still the file watched, and picks out the watched names.
//
// A file reached through symbolic links is watched where each link lies
// and where they end, so a write of the target is heard as well as a link
// made to point elsewhere.
//
// A notification only makes the main thread look at the file: the system
// folds identical notifications not yet read into one, so they can't be
// matched one for one with the host's own writes. What tells a change apart
// is the content, compared with the fingerprint each watcher keeps of what
// its owner knows (taken at the start, replaced by every write the owner
// marked as its own and every change delivered).
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>

#include "internal/files_internal.h"
#include "zolt/sched.h"
#include "zolt/symbols.h"

namespace zolt {

namespace {

// A name in a folder (as the path table keeps folders) whose changes a
// watcher hears.
struct Place {
    std::string folder;
    std::string name;
    bool operator==(const Place&) const = default;
};

struct Watcher : Object {
    Object* owner = nullptr;
    Symbol* name = nullptr;
    PathId path = 0;
    std::string file;  // FOLDER/NAME
    // Guarded by the registry's lock.
    std::vector<Place> places;  // the file's own first, then its links' targets
    bool watching = false;
    bool queued = false;        // a "filechanged" waits for the main thread
    detail::Fingerprint known;  // the content the owner knows
    std::thread::id writer;     // whose writes are the owner's own; none: nobody's
};

struct Folder {
    int wd = -1;                                             // -1 once the folder itself is gone
    std::vector<std::pair<Watcher*, std::string>> watchers;  // and the name each watches
};

struct Context {
    int inotify = -1;
    int wake = -1;
    bool stop = false;
    std::thread thread;
    std::map<std::string, Folder> folders;
    std::unordered_map<int, std::string> by_wd;
};

struct Registry {
    std::mutex mu;
    Context* current = nullptr;
};

Registry& registry() {
    static auto* r = new Registry;
    return *r;
}

constexpr uint32_t kEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_ONLYDIR;

Symbol* sym_filechanged() {
    static Symbol* s = gensym("filechanged");
    return s;
}

// FNV-1a over the bytes, read in chunks from the start of `fd`.
detail::Fingerprint fingerprint_fd(int fd) {
    constexpr uint64_t kPrime = 1099511628211u;
    uint64_t hash = 14695981039346656037u;
    uint64_t size = 0;
    char buf[1 << 16];
    for (;;) {
        ssize_t n = pread(fd, buf, sizeof buf, static_cast<off_t>(size));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return {};
        if (n == 0) return {true, size, hash};
        for (ssize_t i = 0; i < n; ++i) hash = (hash ^ static_cast<unsigned char>(buf[i])) * kPrime;
        size += static_cast<uint64_t>(n);
    }
}

// Anything but a regular file that can be read counts as missing; a pipe
// put in its place must not block the main thread.
detail::Fingerprint fingerprint_file(const std::string& file) {
    int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat st;
    detail::Fingerprint fp;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) fp = fingerprint_fd(fd);
    close(fd);
    return fp;
}

Place place_of(const std::string& path) {
    size_t cut = path.rfind('/');
    return {
        detail::normal_folder(cut == std::string::npos ? "." : path.substr(0, cut == 0 ? 1 : cut)),
        cut == std::string::npos ? path : path.substr(cut + 1)};
}

// Where changes of `file` show: the file itself, then each link on the way
// to its target (as far as they can be followed).
std::vector<Place> places_of(const std::string& file) {
    std::vector<std::string> chain;
    detail::link_chain(file, chain);
    std::vector<Place> places;
    for (const std::string& at : chain) {
        Place p = place_of(at);
        if (std::find(places.begin(), places.end(), p) == places.end()) places.push_back(p);
    }
    return places;
}

// Registry lock held. Whether the place's folder is watched.
bool add_place_locked(Context* ctx, Watcher* w, const Place& p) {
    auto [it, fresh] = ctx->folders.try_emplace(p.folder);
    if (fresh) {
        it->second.wd = inotify_add_watch(ctx->inotify, p.folder.c_str(), kEvents);
        if (it->second.wd >= 0) ctx->by_wd[it->second.wd] = p.folder;
    }
    if (it->second.wd >= 0) {
        it->second.watchers.emplace_back(w, p.name);
        return true;
    }
    if (it->second.watchers.empty()) ctx->folders.erase(it);
    return false;
}

// Registry lock held.
void remove_place_locked(Context* ctx, Watcher* w, const Place& p) {
    auto it = ctx->folders.find(p.folder);
    if (it == ctx->folders.end()) return;
    Folder& f = it->second;
    std::erase_if(f.watchers,
                  [&](const auto& entry) { return entry.first == w && entry.second == p.name; });
    if (!f.watchers.empty()) return;
    if (f.wd >= 0) {
        inotify_rm_watch(ctx->inotify, f.wd);
        ctx->by_wd.erase(f.wd);
    }
    ctx->folders.erase(it);
}

// Registry lock held. Moves the watcher to `places`, adding before removing
// so that a folder both hold stays watched throughout. Whether the file's
// own place (the first) is watched.
bool move_places_locked(Context* ctx, Watcher* w, std::vector<Place> places) {
    auto holds = [](const std::vector<Place>& in, const Place& p) {
        return std::find(in.begin(), in.end(), p) != in.end();
    };
    bool own = !places.empty() && holds(w->places, places[0]);
    for (size_t i = 0; i < places.size(); ++i) {
        if (holds(w->places, places[i])) continue;
        bool added = add_place_locked(ctx, w, places[i]);
        own = own || (i == 0 && added);
    }
    for (const Place& p : w->places)
        if (!holds(places, p)) remove_place_locked(ctx, w, p);
    w->places = std::move(places);
    return own;
}

// Main thread: the call the watcher thread queued.
void deliver(Object* x, Symbol*, Atoms) {
    auto* w = static_cast<Watcher*>(x);
    {
        std::lock_guard<std::mutex> lk(registry().mu);
        w->queued = false;
        if (!w->watching) return;
    }
    // Read without the lock, so the watcher thread and writers go on meanwhile;
    // a change while reading queues this call again.
    std::vector<Place> places = places_of(w->file);
    detail::Fingerprint now = fingerprint_file(w->file);
    Object* owner;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lk(r.mu);
        if (!w->watching) return;
        // A link that now points elsewhere: watch where it ends now.
        if (places != w->places) move_places_locked(r.current, w, std::move(places));
        if (now == w->known) return;
        w->known = now;
        owner = w->owner;
    }
    // The owner may free the watcher in there: nothing of it is used after.
    object_method_imp(owner, sym_filechanged(), w->name, static_cast<int64_t>(w->path));
}

// With the registry's lock held, so that a watcher stopped after this call
// finds the call queued and drops it.
void queue_locked(Watcher* w) {
    if (w->queued) return;
    w->queued = true;
    defer(w, deliver, nullptr, {});
}

void handle_locked(Context* ctx, const inotify_event* ev) {
    if (ev->mask & IN_Q_OVERFLOW) {
        // Events were lost: any watched file may have changed.
        for (auto& [dir, f] : ctx->folders)
            for (auto& entry : f.watchers) queue_locked(entry.first);
        return;
    }
    auto it = ctx->by_wd.find(ev->wd);
    if (it == ctx->by_wd.end()) return;
    auto folder = ctx->folders.find(it->second);
    if (folder == ctx->folders.end()) return;
    Folder& f = folder->second;
    if (ev->mask & IN_IGNORED) {
        f.wd = -1;
        ctx->by_wd.erase(it);
        return;
    }
    if (!(ev->mask & (IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE)) || ev->len == 0) return;
    bool watched = std::any_of(f.watchers.begin(), f.watchers.end(),
                               [ev](const auto& entry) { return entry.second == ev->name; });
    if (!watched) return;
    if (ev->mask & IN_CREATE) {
        // A new file is looked at once it is written and closed; only a new
        // link is whole when it is made.
        struct stat st;
        std::string at = (it->second == "/" ? "" : it->second) + "/" + ev->name;
        if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return;
    }
    for (auto& [w, name] : f.watchers)
        if (name == ev->name) queue_locked(w);
}

void run(Context* ctx) {
    pollfd fds[2] = {{ctx->inotify, POLLIN, 0}, {ctx->wake, POLLIN, 0}};
    alignas(inotify_event) char buf[4096];
    for (;;) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        std::lock_guard<std::mutex> lk(registry().mu);
        if (ctx->stop) return;
        for (;;) {
            ssize_t n = read(ctx->inotify, buf, sizeof buf);
            if (n <= 0) break;
            for (char* p = buf; p < buf + n;) {
                auto* ev = reinterpret_cast<inotify_event*>(p);
                handle_locked(ctx, ev);
                p += sizeof(inotify_event) + ev->len;
            }
        }
    }
}

void end_context(Context* ctx) {
    uint64_t one = 1;
    while (write(ctx->wake, &one, sizeof one) < 0 && errno == EINTR) {
    }
    if (ctx->thread.joinable()) ctx->thread.join();
    close(ctx->inotify);
    close(ctx->wake);
    delete ctx;
}

// Registry lock held. Null when no thread can be made.
Context* new_context_locked() {
    auto* ctx = new (std::nothrow) Context;
    if (!ctx) return nullptr;
    ctx->inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ctx->wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (ctx->inotify >= 0 && ctx->wake >= 0) {
        try {
            ctx->thread = std::thread(run, ctx);
        } catch (const std::exception&) {
        }
    }
    if (!ctx->thread.joinable()) {
        if (ctx->inotify >= 0) close(ctx->inotify);
        if (ctx->wake >= 0) close(ctx->wake);
        delete ctx;
        return nullptr;
    }
    return ctx;
}

// Registry lock held. A context left without folders is taken out of the
// registry and answered, for ending once the lock is released.
Context* release_if_empty_locked(Registry& r) {
    Context* ctx = r.current;
    if (!ctx || !ctx->folders.empty()) return nullptr;
    ctx->stop = true;
    r.current = nullptr;
    return ctx;
}

Context* stop_locked(Registry& r, Watcher* w) {
    if (!w->watching) return nullptr;
    w->watching = false;
    w->queued = false;
    move_places_locked(r.current, w, {});
    return release_if_empty_locked(r);
}

// The owner going stops the watcher, so nothing reaches it even when it
// frees its watcher late.
Err watcher_notify(Watcher* w, Symbol*, Symbol* msg, Object* sender, void*) {
    if (msg == common_symbols_gettable()->s_free && sender == w->owner) filewatcher_stop(w);
    return ERR_NONE;
}

void watcher_free(Watcher* w) {
    filewatcher_stop(w);
}

Class* watcher_class() {
    static Class* c = [] {
        Class* k =
            class_new<Watcher>("filewatcher", static_cast<Object* (*)()>(nullptr), watcher_free);
        if (k) {
            class_addmethod(k, "notify", watcher_notify, ArgKind::Cant);
            class_register(ns_nobox(), k);
        }
        return k;
    }();
    return c;
}

}  // namespace

Object* filewatcher_new(Object* owner, PathId path, const char* name) {
    std::string folder = path_folder(path);
    if (!owner || !name || !*name || std::strchr(name, '/') || folder.empty()) return nullptr;
    Class* c = watcher_class();
    auto* w = c ? static_cast<Watcher*>(object_alloc(c)) : nullptr;
    if (!w) return nullptr;
    w->owner = owner;
    w->name = gensym(name);
    w->path = path;
    w->file = (folder == "/" ? "" : folder) + "/" + name;
    object_attach_byptr(w, owner);
    return w;
}

Err filewatcher_start(Object* watcher) {
    auto* w = object_cast<Watcher>(watcher);
    if (!w) return ERR_INVALID_PTR;
    // What the owner knows from here on: the file as it is now.
    detail::Fingerprint known = fingerprint_file(w->file);
    std::vector<Place> places = places_of(w->file);
    Registry& r = registry();
    Context* unused = nullptr;
    Err err = ERR_NONE;
    {
        std::lock_guard<std::mutex> lk(r.mu);
        if (w->watching) return ERR_NONE;
        if (!r.current) r.current = new_context_locked();
        Context* ctx = r.current;
        if (!ctx) return ERR_GENERIC;
        if (move_places_locked(ctx, w, std::move(places))) {
            w->watching = true;
            w->known = known;
        } else {
            move_places_locked(ctx, w, {});
            unused = release_if_empty_locked(r);
            err = ERR_GENERIC;
        }
    }
    if (unused) end_context(unused);
    return err;
}

Err filewatcher_stop(Object* watcher) {
    auto* w = object_cast<Watcher>(watcher);
    if (!w) return ERR_INVALID_PTR;
    Context* done;
    {
        std::lock_guard<std::mutex> lk(registry().mu);
        done = stop_locked(registry(), w);
    }
    if (done) end_context(done);
    host::drop_queued(w);
    return ERR_NONE;
}

namespace {

Err set_writer(Object* watcher, std::thread::id writer) {
    auto* w = object_cast<Watcher>(watcher);
    if (!w) return ERR_INVALID_PTR;
    std::lock_guard<std::mutex> lk(registry().mu);
    w->writer = writer;
    return ERR_NONE;
}

}  // namespace

Err filewatcher_beginwrite(Object* watcher) {
    return set_writer(watcher, std::this_thread::get_id());
}

Err filewatcher_endwrite(Object* watcher) {
    return set_writer(watcher, std::thread::id());
}

namespace detail {

namespace {

// Registry lock held. The watchers of the file at `place` that take the
// calling thread's writes as their owner's own.
template <typename F>
void for_each_writer_locked(const Place& place, F f) {
    Registry& r = registry();
    if (!r.current) return;
    auto it = r.current->folders.find(place.folder);
    if (it == r.current->folders.end()) return;
    std::thread::id self = std::this_thread::get_id();
    for (auto& [w, name] : it->second.watchers)
        if (name == place.name && w->writer == self) f(w);
}

}  // namespace

OwnChange::OwnChange(const std::string& path, int fd) {
    Registry& r = registry();
    {
        std::lock_guard<std::mutex> lk(r.mu);
        if (!r.current) return;
    }
    // The place of the file written, whatever links led to it.
    std::vector<std::string> chain;
    link_chain(path, chain);
    Place place = place_of(chain.back());
    {
        std::lock_guard<std::mutex> lk(r.mu);
        for_each_writer_locked(place, [this](Watcher*) { watched_ = true; });
    }
    if (!watched_) return;
    bytes_ = fingerprint_fd(fd);
    folder_ = std::move(place.folder);
    name_ = std::move(place.name);
}

OwnChange::~OwnChange() {
    if (!watched_) return;
    std::lock_guard<std::mutex> lk(registry().mu);
    for_each_writer_locked({folder_, name_}, [this](Watcher* w) { w->known = bytes_; });
}

}  // namespace detail
}  // namespace zolt
