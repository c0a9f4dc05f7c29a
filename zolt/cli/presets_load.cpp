#include "presets_load.h"

#include <filesystem>

namespace zolt::cli {

namespace {

constexpr std::string_view bad_slot_text = "bad preset slot number";

}  // namespace

bool load_preset_file(const std::string& path, LoadedFile& out, std::string& error) {
    if (!scan_preset_file(path, out.scan, error)) return false;
    out.patch = std::make_unique<PresetPatch>(out.scan);
    if (!out.patch->made()) {
        error = "can't build a patch for its clients (is the storage module there?)";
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
    if (!read) {
        error = "the storage object can't read it";
        for (const std::string& p : out.problems) error += "; " + p;
        return false;
    }
    out.holding = out.patch->hold();
    return true;
}

}  // namespace zolt::cli
