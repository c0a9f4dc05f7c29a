// Folders as path ids, the search path, and the types of files.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <unordered_map>

#include "internal/files_internal.h"

namespace zolt {

namespace {

namespace fs = std::filesystem;

// Ids are indices + 1 into `folders`, so 0 stays "no folder".
struct PathTable {
    std::mutex mu;
    std::vector<std::string> folders;
    std::unordered_map<std::string, PathId> ids;
    PathId default_folder = 0;                        // 0: the working folder
    std::vector<PathId> added;                        // host::path_add, in order
    std::unordered_map<std::string, FileType> types;  // by real path
};

PathTable& table() {
    static auto* t = new PathTable;
    return *t;
}

PathId id_locked(PathTable& t, const std::string& normal) {
    if (auto it = t.ids.find(normal); it != t.ids.end()) return it->second;
    if (t.folders.size() >= static_cast<size_t>(INT16_MAX)) return 0;
    t.folders.push_back(normal);
    auto id = static_cast<PathId>(t.folders.size());
    t.ids.emplace(normal, id);
    return id;
}

bool valid_name(const char* name) {
    return name && *name && !std::strchr(name, '/') && std::strcmp(name, ".") != 0 &&
           std::strcmp(name, "..") != 0;
}

bool is_regular(const std::string& file) {
    struct stat st;
    return stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_folder(const std::string& folder) {
    struct stat st;
    return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string real_path(const std::string& file) {
    char buf[PATH_MAX];
    return realpath(file.c_str(), buf) ? std::string(buf) : std::string();
}

FileType type_of(const std::string& file, const char* name) {
    std::string real = real_path(file);
    {
        PathTable& t = table();
        std::lock_guard<std::mutex> lk(t.mu);
        if (auto it = t.types.find(real); it != t.types.end()) return it->second;
    }
    return detail::suffix_type(name);
}

// The folders to search, in order, without repeats.
std::vector<PathId> search_path() {
    PathId first = path_getdefault();
    PathTable& t = table();
    std::lock_guard<std::mutex> lk(t.mu);
    std::vector<PathId> order{first};
    for (PathId p : t.added)
        if (std::find(order.begin(), order.end(), p) == order.end()) order.push_back(p);
    return order;
}

}  // namespace

namespace detail {

std::string normal_folder(const std::string& folder) {
    std::error_code ec;
    fs::path abs = fs::absolute(folder.empty() ? fs::path(".") : fs::path(folder), ec);
    if (ec) return folder;
    fs::path normal = fs::weakly_canonical(abs, ec);
    if (ec) normal = abs.lexically_normal();
    std::string s = normal.string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

bool file_path(const char* name, PathId path, std::string& out) {
    if (!valid_name(name)) return false;
    std::string folder = path_folder(path);
    if (folder.empty()) return false;
    out = (folder == "/" ? "" : folder) + "/" + name;
    return true;
}

FileType suffix_type(const char* name) {
    return fileformat_suffix(name) == ".json" ? FILETYPE_JSON : FILETYPE_TEXT;
}

bool type_offered(FileType type, const FileType* types, long ntypes) {
    return ntypes <= 0 || !types || std::find(types, types + ntypes, type) != types + ntypes;
}

void record_type(const std::string& file, FileType type) {
    std::string real = real_path(file);
    if (real.empty()) return;
    PathTable& t = table();
    std::lock_guard<std::mutex> lk(t.mu);
    if (type)
        t.types[real] = type;
    else
        t.types.erase(real);
}

}  // namespace detail

PathId path_getdefault() {
    PathTable& t = table();
    {
        std::lock_guard<std::mutex> lk(t.mu);
        if (t.default_folder) return t.default_folder;
    }
    return host::path_of_folder(".");
}

long path_getstyle(const char* name) {
    return name && std::strchr(name, '/') ? PATH_STYLE_SLASH : PATH_STYLE_NONE;
}

Err path_frompotentialpathname(const char* pathname, PathId* path, std::string& name) {
    if (!pathname || !path) return ERR_INVALID_PTR;
    const char* cut = std::strrchr(pathname, '/');
    if (!cut) {
        if (!valid_name(pathname)) return ERR_GENERIC;
        *path = path_getdefault();
        name = pathname;
        return *path ? ERR_NONE : ERR_GENERIC;
    }
    std::string folder(pathname, static_cast<size_t>(cut - pathname));
    if (!valid_name(cut + 1)) return ERR_GENERIC;
    if (pathname[0] == '/') {
        if (folder.empty()) folder = "/";
    } else {
        folder = path_folder(path_getdefault()) + "/" + folder;
    }
    if (!is_folder(folder)) return ERR_GENERIC;
    PathId id = host::path_of_folder(folder);
    if (!id) return ERR_GENERIC;
    *path = id;
    name = cut + 1;
    return ERR_NONE;
}

std::string path_folder(PathId path) {
    PathTable& t = table();
    std::lock_guard<std::mutex> lk(t.mu);
    if (path < 1 || static_cast<size_t>(path) > t.folders.size()) return {};
    return t.folders[static_cast<size_t>(path) - 1];
}

Err locatefile_extended(const char* name, PathId* path, FileType* type, const FileType* types,
                        long ntypes, std::string* filename) {
    if (!name) return ERR_INVALID_PTR;
    std::vector<PathId> folders;
    std::string file = name;
    if (path_getstyle(name) == PATH_STYLE_SLASH) {
        PathId p = 0;
        if (path_frompotentialpathname(name, &p, file) != ERR_NONE) return ERR_GENERIC;
        folders.push_back(p);
    } else {
        if (!valid_name(name)) return ERR_GENERIC;
        folders = search_path();
    }
    for (PathId p : folders) {
        std::string full;
        if (!detail::file_path(file.c_str(), p, full) || !is_regular(full)) continue;
        FileType t = type_of(full, file.c_str());
        if (!detail::type_offered(t, types, ntypes)) continue;
        if (filename) *filename = file;
        if (path) *path = p;
        if (type) *type = t;
        return ERR_NONE;
    }
    return ERR_GENERIC;
}

Err path_fileinfo(const char* name, PathId path, FileInfo* info) {
    if (!info) return ERR_INVALID_PTR;
    std::string full;
    struct stat st;
    if (!detail::file_path(name, path, full) || stat(full.c_str(), &st) != 0 ||
        !S_ISREG(st.st_mode))
        return ERR_GENERIC;
    info->type = type_of(full, name);
    info->size = st.st_size;
    return ERR_NONE;
}

Err path_setfileinfo(const char* name, PathId path, const FileInfo* info) {
    if (!info) return ERR_INVALID_PTR;
    std::string full;
    if (!detail::file_path(name, path, full) || !is_regular(full)) return ERR_GENERIC;
    detail::record_type(full, info->type);
    return ERR_NONE;
}

Err path_linktarget(const char* name, PathId path, std::string& target, PathId* target_path) {
    if (!target_path) return ERR_INVALID_PTR;
    std::string full;
    std::vector<std::string> chain;
    if (!detail::file_path(name, path, full) || !detail::link_chain(full, chain))
        return ERR_GENERIC;
    const std::string& end = chain.back();
    size_t cut = end.rfind('/');
    std::string folder = cut == 0 ? "/" : end.substr(0, cut);
    std::string file = end.substr(cut + 1);
    if (!valid_name(file.c_str()) || !is_folder(folder)) return ERR_GENERIC;
    PathId id = host::path_of_folder(folder);
    if (!id) return ERR_GENERIC;
    target = file;
    *target_path = id;
    return ERR_NONE;
}

std::string fileformat_suffix(const char* name) {
    const char* dot = name ? std::strrchr(name, '.') : nullptr;
    return dot ? std::string(dot) : std::string();
}

}  // namespace zolt

namespace zolt::host {

PathId path_of_folder(const std::string& folder) {
    std::string normal = detail::normal_folder(folder);
    PathTable& t = table();
    std::lock_guard<std::mutex> lk(t.mu);
    return id_locked(t, normal);
}

void path_set_default(const std::string& folder) {
    PathId id = path_of_folder(folder);
    PathTable& t = table();
    std::lock_guard<std::mutex> lk(t.mu);
    t.default_folder = id;
}

void path_add(const std::string& folder) {
    PathId id = path_of_folder(folder);
    if (!id) return;
    PathTable& t = table();
    std::lock_guard<std::mutex> lk(t.mu);
    if (std::find(t.added.begin(), t.added.end(), id) == t.added.end()) t.added.push_back(id);
}

}  // namespace zolt::host
