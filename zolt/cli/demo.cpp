/*
 * Prepares the demo's working folder and prints the text before and after its run. demo_folder
 * comes first, as the path it answers is what both printing functions name. The closing text lists
 * that folder as it is then, so it has to be printed after the demo has written its files and
 * before the folder is removed.
 */
#include "demo.h"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "output.h"

namespace zolt::cli {

namespace {

namespace fs = std::filesystem;

// Copied by these exact names from the examples folder; if one can't be copied, demo_folder fails.
constexpr const char* demo_files[] = {"demo.ztt", "demo.zts"};

constexpr const char* intro_lines[] = {
    "Lines starting with \">\" are script lines, the indented lines what the patch printed.",
    "",
    "Loading the patch: its storage object looks for its preset file, presets.json, and",
    "finds none yet.",
};

constexpr const char* repl_hint_lines[] = {
    "      type script lines yourself: presets.json was read at start-up, so",
    "      \"presets recall 2\" works at once; \"presets writeagain\" saves what you store",
};

// The names of the files in `dir` that end in `suffix`, sorted.
std::vector<std::string> files_in(const std::string& dir, const std::string& suffix = "") {
    // A folder that can't be opened gives an empty list, not an exception, because the iterator is
    // made with an error code. The default empty suffix matches every name, and subfolders are
    // left out.
    std::vector<std::string> names;
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
        std::string name = e.path().filename().string();
        if (e.is_regular_file(ec) && name.ends_with(suffix)) names.push_back(name);
    }
    // Directory order is unspecified; sorting keeps the printed text stable.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

std::string demo_folder(const std::string& examples, std::string& error) {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string tmpl = (base / "zolt-demo-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so tmpl holds the real path afterwards. They
    // must stay at the end of the name.
    if (!mkdtemp(tmpl.data())) {
        error = "zolt: can't make a folder for the demo in " + base.string() + " (" +
                std::strerror(errno) + ")";
        return {};
    }
    for (const char* name : demo_files) {
        // Without copy options an existing target is an error, which a folder made just now
        // doesn't run into.
        if (!fs::copy_file(fs::path(examples) / name, fs::path(tmpl) / name, ec)) {
            error = "zolt: can't copy the demo's " + std::string(name) + " from " + examples +
                    " (" + ec.message() + ")";
            return {};
        }
    }
    return tmpl;
}

void demo_print_intro(const std::string& examples, const std::string& folder) {
    print_text("zolt: a headless patching host, here with the preset storage object vrexstorage.");
    print_text("This walk-through copied demo.ztt and demo.zts from " + examples);
    print_text("into a fresh folder, " + folder + ", and runs them there.");
    for (const char* line : intro_lines) print_text(line);
}

void demo_print_end(const std::string& examples, const std::string& folder,
                    const std::string& command) {
    print_text("");
    print_text("The patch was freed, as quitting does. Its folder keeps what the demo wrote:");
    std::string listing = "  " + folder + ":";
    for (const std::string& name : files_in(folder)) listing += " " + name;
    print_text(listing);
    print_text("");
    print_text("What to try next:");
    print_text("  " + command + " repl " + folder + "/demo.ztt");
    for (const char* line : repl_hint_lines) print_text(line);
    print_text("  " + command + " run " + examples + "/mixer.ztt " + examples + "/mixer.zts");
    print_text("      a mixer strip with interpolated scenes and per-client modes");
    std::string others;
    for (const std::string& script : files_in(examples, ".zts")) {
        // Takes off the four characters of .zts, so mixer.zts is listed as mixer.
        std::string name = script.substr(0, script.size() - 4);
        // The demo itself has just been run and is left out. The comma goes before every name but
        // the first.
        if (name != "demo") others += (others.empty() ? "" : ", ") + name;
    }
    print_text("  the examples in " + examples + ": " + others);
    print_text("      NAME.ztt runs with NAME.zts, whose first lines say what it shows");
    print_text("  " + command + " --help");
}

}  // namespace zolt::cli
