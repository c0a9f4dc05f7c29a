// A preset file read into a storage object on the host, as the preset tools use it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "presets_patch.h"
#include "presets_scan.h"

namespace zolt::cli {

struct LoadedFile {
    FileScan scan;
    std::unique_ptr<PresetPatch> patch;
    Holding holding;
    // What the storage object dropped on reading or said was wrong, each
    // "line N: WHAT" (or "WHAT"): bad slot numbers, values of names no patch has.
    std::vector<std::string> problems;
};

// Main thread. Reads the file at `path` into a patch of its own. False with
// `error` ("line N: WHAT" or "WHAT") when it is no preset file the storage
// object reads.
bool load_preset_file(const std::string& path, LoadedFile& out, std::string& error);

}  // namespace zolt::cli
