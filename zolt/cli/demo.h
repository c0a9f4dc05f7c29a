// The demo's folder and the text around its walk-through.
#pragma once

#include <string>

namespace zolt::cli {

// Main thread. Makes a fresh folder in the system's temporary folder ($TMPDIR,
// else /tmp) and copies the demo's patch and script from `examples` into it,
// so that what the demo writes lands beside them and outlives the run. The
// folder's path, or "" with `error` set.
std::string demo_folder(const std::string& examples, std::string& error);

// Main thread. What the demo prints before its patch loads.
void demo_print_intro(const std::string& examples, const std::string& folder);

// Main thread. What it prints after the patch is freed: the files in
// `folder` and what to try next, with `command` as the zolt command to type.
void demo_print_end(const std::string& examples, const std::string& folder,
                    const std::string& command);

}  // namespace zolt::cli
