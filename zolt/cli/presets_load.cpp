#include "presets_load.h"

#include <filesystem>

#include "presets_text.h"

namespace zolt::cli {

namespace {

constexpr std::string_view bad_slot_text = "bad preset slot number";

// Reads the file into a patch of the clients `out.scan` names.
bool read_into_patch(const std::string& path, LoadedFile& out, std::string& error) {
    out.patch = std::make_unique<PresetPatch>(out.scan);
    if (!out.patch->made()) {
        error = "can't build a patch for its clients: is the storage module there, and is " +
                text_form(out.scan.name) + " a name a storage object can have beside them?";
        return false;
    }
    std::error_code ec;
    std::string absolute = std::filesystem::absolute(path, ec).string();
    std::vector<std::string> console;
    bool read = out.patch->read(ec ? path : absolute, console);
    // The object names no lines; the file's scan knows where its bad slots stand.
    size_t bad = 0;
    for (const std::string& line : console) {
        if (line.starts_with(bad_slot_text) && bad < out.scan.bad_slots.size())
            out.problems.push_back(out.scan.bad_slots[bad++] + ": " + line);
        else
            out.problems.push_back(line);
    }
    out.problems.insert(out.problems.end(), out.scan.dropped.begin(), out.scan.dropped.end());
    const std::vector<std::string>& unheld = out.patch->dropped();
    out.problems.insert(out.problems.end(), unheld.begin(), unheld.end());
    if (!read) {
        error = "the storage object can't read it";
        for (const std::string& p : out.problems) error += "; " + p;
        return false;
    }
    out.holding = out.patch->hold();
    return true;
}

}  // namespace

bool load_preset_file(const std::string& path, LoadedFile& out, std::string& error) {
    if (!scan_preset_file(path, out.scan, error)) return false;
    if (!read_into_patch(path, out, error)) return false;
    // A client the file names but gives nothing (no value, and on) leaves the
    // patch: there, every file the object wrote would give it empty values.
    std::vector<std::string> idle;
    for (const std::string& c : out.holding.clients) {
        auto held = out.holding.values.find(c);
        if ((held == out.holding.values.end() || held->second.empty()) &&
            !out.holding.inactive.contains(c))
            idle.push_back(c);
    }
    if (idle.empty()) return true;
    out.patch->forget(idle);
    out.holding = out.patch->hold();
    return true;
}

}  // namespace zolt::cli
