/*
 * Collects valid full names into two duplicate-free lists, values and states, then merges them
 * into one client list. All adding comes before take(), which leaves the object empty.
 */
#include "presets_names.h"

namespace zolt::cli {

namespace {

constexpr std::string_view separator = "::";

void add_once(std::vector<std::string>& list, std::unordered_set<std::string>& seen,
              const std::string& name) {
    if (seen.insert(name).second) list.push_back(name);
}

}  // namespace

bool level_name_ok(std::string_view name) {
    return !name.empty() && name.find(separator) == std::string_view::npos;
}

bool full_name_ok(std::string_view name) {
    for (;;) {
        size_t cut = name.find(separator);
        // "a::b" passes as "a", then "b"; "a::" fails on the empty part left after the separator.
        if (!level_name_ok(name.substr(0, cut))) return false;
        if (cut == std::string_view::npos) return true;
        name.remove_prefix(cut + separator.size());
    }
}

bool NameList::add(const std::string& full_name) {
    if (!full_name_ok(full_name)) return false;
    add_once(values_, seen_values_, full_name);
    return true;
}

bool NameList::add_state(const std::string& full_name) {
    if (!full_name_ok(full_name)) return false;
    add_once(states_, seen_states_, full_name);
    return true;
}

std::vector<std::string> NameList::take() {
    // A storage object writes the state of a level that is off beside those
    // of the levels and clients below it.
    std::unordered_set<std::string> levels;
    for (const auto* names : {&values_, &states_})
        for (const std::string& name : *names)
            for (size_t cut = name.find(separator); cut != std::string::npos;
                 cut = name.find(separator, cut + separator.size()))
                levels.insert(name.substr(0, cut));
    std::vector<std::string> clients = std::move(values_);
    for (const std::string& name : states_)
        if (!levels.contains(name)) add_once(clients, seen_values_, name);
    *this = NameList();
    return clients;
}

}  // namespace zolt::cli
