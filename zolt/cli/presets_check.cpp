// "zolt presets check FILE ...": what a storage object holds of each file.
#include <string>
#include <vector>

#include "presets.h"
#include "presets_compare.h"
#include "presets_load.h"
#include "presets_text.h"

namespace zolt::cli {

namespace {

// Only exactly one takes the singular: 0 gives "0 slots", 1 gives "1 slot".
std::string count(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "int in slots 1 2, symbol in slot 3": the types of a client's values,
// each with its slots, in the order they first come.
std::string types_of(const Holding& h, const std::string& client) {
    // A vector searched from the front, not a map, because a map would sort the types instead of
    // keeping the order in which they first come.
    std::vector<std::pair<std::string, std::vector<int64_t>>> groups;
    auto values = h.values.find(client);
    for (const HeldSlot& s : h.slots) {
        // Stays as it is when the client has no values at all or none for this slot, so such slots
        // form a group of their own.
        std::string type = "no value";
        if (values != h.values.end())
            if (auto v = values->second.find(s.number); v != values->second.end())
                type = v->second.type;
        auto g = groups.begin();
        while (g != groups.end() && g->first != type) ++g;
        if (g == groups.end()) g = groups.insert(g, {type, {}});
        g->second.push_back(s.number);
    }
    std::string out;
    for (const auto& [type, slots] : groups) {
        if (!out.empty()) out += ", ";
        out += type + (slots.size() == 1 ? " in slot" : " in slots");
        // Runs of three or more neighbours as "first-last".
        for (size_t i = 0; i < slots.size();) {
            // Moves to the last slot of the run that starts at i. Slots 1 2 3 5 6 come out as "
            // 1-3 5 6": the first run ends at j = 2, two past i, and is joined; the run 5 6 is too
            // short, so each number is printed by itself. Only numbers that rise by one from entry
            // to entry make a run, so the result depends on the order of h.slots.
            size_t j = i;
            while (j + 1 < slots.size() && slots[j + 1] == slots[j] + 1) ++j;
            out += " " + std::to_string(slots[i]);
            if (j >= i + 2) {
                out += "-" + std::to_string(slots[j]);
                i = j + 1;
            } else {
                ++i;
            }
        }
    }
    return out.empty() ? "no slots" : out;
}

// One summary line for the file, then a line for each slot and each client, in the order the
// holding lists them.
void report(const std::string& file, const LoadedFile& f) {
    const Holding& h = f.holding;
    print_visible(file + ": " + format_name(f.scan.format) + ", " +
                  (h.name.empty() ? std::string("no name") : "name " + text_form(h.name)) + ", " +
                  count(h.slots.size(), "slot", "slots") + ", " +
                  count(h.clients.size(), "client", "clients"));
    for (const HeldSlot& s : h.slots)
        print_visible("slot " + std::to_string(s.number) +
                      (s.name.empty() ? "" : " " + text_form(s.name)) +
                      (s.locked ? ", locked" : ""));
    for (const std::string& c : h.clients)
        print_visible("client " + text_form(c) + ": " + types_of(h, c) +
                      (h.inactive.contains(c) ? ", off" : ""));
}

}  // namespace

// Files are handled independently: one that can't be loaded is reported and the rest are still
// checked. The code never goes back to presets_ok once a file has failed.
int presets_check(const std::vector<std::string>& files) {
    int code = presets_ok;
    for (const std::string& file : files) {
        LoadedFile f;
        std::string error;
        if (!load_preset_file(file, f, error)) {
            print_visible_error(file + ": " + error);
            code = presets_failed;
            continue;
        }
        report(file, f);
        // A file can load and still have problems; it is reported in full first, and then counts
        // as failed.
        for (const std::string& p : f.problems) print_visible_error(file + ": " + p);
        if (!f.problems.empty()) code = presets_failed;
    }
    return code;
}

}  // namespace zolt::cli
