// Running script files and interactive input line by line.
#pragma once

#include <string>

#include "session.h"

namespace zolt::cli {

struct ScriptMode {
    bool stop_on_error = true;  // a script stops at its first failing line; the repl goes on
    bool narrate = false;       // echo commands and print "#!" comments (the demo)
    bool prompt = false;        // print a prompt before each line (an interactive terminal)
};

// Main thread. Runs the lines of `file` ("-" for standard input) in `session`.
// Each failure is printed as "FILE: line N: WHAT" on standard error. False
// when the file can't be read or a line failed.
bool run_script(Session& session, const std::string& file, const ScriptMode& mode);

}  // namespace zolt::cli
