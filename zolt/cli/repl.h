// The interactive REPL on a terminal.
#pragma once

#include "session.h"

namespace zolt::cli {

// Main thread; standard input and output are a terminal. Reads script lines
// with line editing, completion and the history of earlier sessions, runs
// each in `session` and prints what fails ("stdin: line N: WHAT"), going on
// after every line; the host's dialogs that no script answered are asked on
// the terminal. At the end of input (Ctrl-D) it frees the patch, still
// asking there. Always succeeds.
void run_repl(Session& session);

}  // namespace zolt::cli
