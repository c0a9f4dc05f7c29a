#include "script.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "output.h"

namespace zolt::cli {

namespace {

constexpr std::string_view narration_mark = "#!";
constexpr std::string_view prompt_text = "zolt> ";

// What the demo prints for a line before running it; false when the line is
// not run at all (blank or comment).
bool narrate_line(std::string_view line) {
    size_t start = line.find_first_not_of(" \t\r");
    if (start == std::string_view::npos) {
        print_text("");
        return false;
    }
    std::string_view rest = line.substr(start);
    if (rest.starts_with(narration_mark)) {
        rest.remove_prefix(narration_mark.size());
        if (rest.starts_with(' ')) rest.remove_prefix(1);
        print_text(rest);
        return false;
    }
    if (rest.starts_with('#')) return false;
    print_text(std::string("> ") + std::string(rest));
    return true;
}

bool run_stream(Session& session, std::istream& in, const std::string& name,
                const ScriptMode& mode) {
    bool ok = true;
    long number = 0;
    std::string line;
    for (;;) {
        if (mode.prompt) print_prompt(prompt_text);
        if (!std::getline(in, line)) break;
        ++number;
        if (mode.narrate && !narrate_line(line)) continue;
        // Only a line the session can't carry out fails (see Session::run_line);
        // what an object does with a message it got, errors included, is output.
        std::string error;
        if (session.run_line(line, error)) continue;
        print_error(name + ": line " + std::to_string(number) + ": " + error);
        ok = false;
        if (mode.stop_on_error) return false;
    }
    if (mode.prompt) print_text("");
    std::string error;
    if (!session.settle(error)) {
        print_error(name + ": line " + std::to_string(number) + ": " + error);
        ok = false;
    }
    if (in.bad()) {
        print_error(name + ": line " + std::to_string(number + 1) + ": can't read the file");
        return false;
    }
    return ok;
}

}  // namespace

bool run_script(Session& session, const std::string& file, const ScriptMode& mode) {
    if (file == "-") return run_stream(session, std::cin, "stdin", mode);
    std::error_code ec;
    if (std::filesystem::is_directory(file, ec)) {
        print_error(file + ": line 1: can't read the file (it is a folder)");
        return false;
    }
    std::ifstream in(file);
    if (!in.is_open()) {
        print_error(file + ": line 1: can't read the file (" + std::strerror(errno) + ")");
        return false;
    }
    return run_stream(session, in, file, mode);
}

}  // namespace zolt::cli
