// The full names a preset file gives its clients, gathered in file order.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace zolt::cli {

// Whether a patch can hold a level of that name: a scripting name, not
// empty and without "::".
bool level_name_ok(std::string_view name);
// Whether every level of a full name is one a patch can hold.
bool full_name_ok(std::string_view name);

class NameList {
public:
    // A client named with a value, once, in order; false (and nothing added)
    // for a name no patch can hold.
    bool add(const std::string& full_name);
    // A name in the client state section: a client, or a patcher level.
    bool add_state(const std::string& full_name);
    // The clients: those named with values, then those only the client state
    // section names, except the ones that are patcher levels of any others.
    std::vector<std::string> take();

private:
    std::vector<std::string> values_;
    std::vector<std::string> states_;
    std::unordered_set<std::string> seen_values_;
    std::unordered_set<std::string> seen_states_;
};

}  // namespace zolt::cli
