// The preset file tools: "zolt presets check|convert|diff ...".
#pragma once

#include <string>
#include <vector>

namespace zolt::cli {

// Main thread, with the host set up and its modules found. Runs the tool
// that `args` names (the words after "presets"); answers the exit code.
int presets_main(const std::vector<std::string>& args);

// The tools, each given its own arguments.
int presets_check(const std::vector<std::string>& files);
int presets_convert(const std::vector<std::string>& args);
int presets_diff(const std::vector<std::string>& args);

// Exit codes: done (equal, for diff); an error in a file (different, for
// diff); the tool misused, or a file diff can't read.
inline constexpr int presets_ok = 0;
inline constexpr int presets_failed = 1;
inline constexpr int presets_trouble = 2;

}  // namespace zolt::cli
