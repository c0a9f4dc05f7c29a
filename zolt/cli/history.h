// Where the REPL's history lives between sessions, and reading and writing it.
#pragma once

#include <histedit.h>

#include <string>

namespace zolt::cli {

// $XDG_STATE_HOME/zolt/history when that is an absolute folder, else
// ~/.local/state/zolt/history; empty when there is no home folder either.
std::string history_file();
// Main thread. Adds the lines kept in `file` to `h`; false when there are
// none to read (no such file is no history yet).
bool history_load(History* h, const std::string& file);
// Main thread. Writes all of `h` to `file`, making its folders, replacing the
// file atomically; false with `error` saying why when it can't.
bool history_save(History* h, const std::string& file, std::string& error);

}  // namespace zolt::cli
