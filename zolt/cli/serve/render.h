// The page's state: every storage object of the patch with its client and
// storage windows, drawn by the host's data views exactly as "!window"
// prints them, as JSON.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "zolt/dataview.h"
#include "zolt/patcher.h"

namespace zolt::cli::serve {

// The window kinds the page shows, in order.
inline const char* const window_kinds[] = {"client", "storage"};

// An object that has windows the page shows, and the path scripts name it by.
struct WindowOwner {
    Object* object = nullptr;
    std::string path;
};
// Main thread. The objects of `top` and its subpatchers that have a client
// or storage window and a path that names them, in patch order.
std::vector<WindowOwner> window_owners(Patcher* top);

// Main thread. Keeps, for each window, the rows it showed and a number that
// changes whenever they change: a request about row N of a drawing that no
// longer shows the same rows is refused rather than carried out elsewhere.
class RowVersions {
public:
    // The version of the rows `t` shows in window `key`.
    uint64_t note(const std::string& key, const host::TableDrawing& t);
    // Forgets the windows not noted since the last call.
    void sweep();

private:
    struct Entry {
        std::vector<RowRef> rows;
        uint64_t version = 0;
        bool seen = false;
    };
    std::map<std::string, Entry> windows_;
    uint64_t next_ = 1;
};

// The key RowVersions keeps a window under.
std::string window_key(const std::string& path, const std::string& kind);

// Main thread. The state of every window of `top` (null: the patch is closed).
std::string render_state(Patcher* top, RowVersions& versions);

}  // namespace zolt::cli::serve
