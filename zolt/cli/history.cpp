#include "history.h"

#include <histedit.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace zolt::cli {

namespace fs = std::filesystem;

namespace {

std::string home_folder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    const passwd* pw = getpwuid(getuid());
    return pw && pw->pw_dir ? pw->pw_dir : "";
}

}  // namespace

std::string history_file() {
    // A relative XDG_STATE_HOME is no setting at all, as XDG folders go.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/')
        return (fs::path(state) / "zolt" / "history").string();
    std::string home = home_folder();
    if (home.empty()) return {};
    return (fs::path(home) / ".local" / "state" / "zolt" / "history").string();
}

bool history_load(History* h, const std::string& file) {
    HistEvent ev;
    return !file.empty() && ::history(h, &ev, H_LOAD, file.c_str()) >= 0;
}

bool history_save(History* h, const std::string& file, std::string& error) {
    std::error_code ec;
    fs::path target(file);
    fs::create_directories(target.parent_path(), ec);
    if (ec) {
        error = "can't make " + target.parent_path().string() + " (" + ec.message() + ")";
        return false;
    }
    // Written beside it and renamed, so that a full disk never costs the old
    // one; named for this process, so that two sessions never share it.
    std::string temporary = file + "." + std::to_string(getpid()) + ".new";
    HistEvent ev;
    if (::history(h, &ev, H_SAVE, temporary.c_str()) < 0) {
        error = "can't write " + temporary + " (" + std::strerror(errno) + ")";
        std::remove(temporary.c_str());
        return false;
    }
    if (std::rename(temporary.c_str(), file.c_str()) != 0) {
        error = "can't replace " + file + " (" + std::strerror(errno) + ")";
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace zolt::cli
