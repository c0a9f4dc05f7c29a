// The module loader: folders of modules, loading one module file once, and
// finding the module that provides a class.
#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "patch_internal.h"
#include "zolt/console.h"

namespace zolt::host {

namespace {

// Loading runs ext_main, which may create objects that need other modules:
// the lock is recursive.
std::recursive_mutex g_loader_mutex;
std::vector<std::string> g_folders;
std::set<std::string> g_loaded;  // real paths of loaded modules
std::set<std::string> g_tried;   // real paths that failed to load

std::string real_path(const std::string& file) {
    char buf[PATH_MAX];
    return realpath(file.c_str(), buf) ? std::string(buf) : std::string();
}

bool is_module_file(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Module files of a folder, sorted so that the search order doesn't depend on the file system.
std::vector<std::string> modules_in(const std::string& dir) {
    std::vector<std::string> files;
    DIR* d = opendir(dir.c_str());
    if (!d) return files;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0)
            files.push_back(dir + "/" + name);
    }
    closedir(d);
    std::sort(files.begin(), files.end());
    return files;
}

// A class name that can stand for a file name in a module folder.
bool plain_file_name(const std::string& name) {
    return !name.empty() && name[0] != '.' && name.find('/') == std::string::npos;
}

}  // namespace

void module_path_add(const std::string& dir) {
    std::lock_guard<std::recursive_mutex> lk(g_loader_mutex);
    if (std::find(g_folders.begin(), g_folders.end(), dir) == g_folders.end())
        g_folders.push_back(dir);
}

Err module_load(const std::string& file, std::string& error) {
    std::lock_guard<std::recursive_mutex> lk(g_loader_mutex);
    std::string real = real_path(file);
    if (real.empty()) {
        error = file + ": no such module";
        return ERR_GENERIC;
    }
    if (g_loaded.count(real)) return ERR_NONE;
    void* handle = dlopen(real.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        g_tried.insert(real);
        const char* why = dlerror();
        error = file + ": " + (why ? why : "can't load it");
        return ERR_GENERIC;
    }
    auto ext_main = reinterpret_cast<void (*)(void*)>(dlsym(handle, "ext_main"));
    if (!ext_main) {
        g_tried.insert(real);
        dlclose(handle);
        error = file + ": no ext_main";
        return ERR_GENERIC;
    }
    // Marked before ext_main runs, so a class lookup from inside it can't load the module again.
    // Modules stay loaded for the whole process: their classes live that long.
    g_loaded.insert(real);
    ext_main(nullptr);
    return ERR_NONE;
}

bool module_load_for(Symbol* ns, Symbol* classname) {
    if (!ns || !classname || !plain_file_name(classname->s_name)) return false;
    std::lock_guard<std::recursive_mutex> lk(g_loader_mutex);
    std::vector<std::string> folders = g_folders;
    std::string error;
    for (const std::string& dir : folders) {
        std::string file = dir + "/" + classname->s_name + ".so";
        if (!is_module_file(file)) continue;
        if (module_load(file, error) != ERR_NONE) zolt::error("%s", error.c_str());
        if (class_findbyname(ns, classname)) return true;
    }
    // No file is named after the class: any module not tried yet may provide it.
    for (const std::string& dir : folders) {
        for (const std::string& file : modules_in(dir)) {
            std::string real = real_path(file);
            if (real.empty() || g_loaded.count(real) || g_tried.count(real)) continue;
            if (module_load(file, error) != ERR_NONE) zolt::error("%s", error.c_str());
            if (class_findbyname(ns, classname)) return true;
        }
    }
    return class_findbyname(ns, classname) != nullptr;
}

}  // namespace zolt::host
