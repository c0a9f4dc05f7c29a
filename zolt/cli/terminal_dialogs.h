// The host's dialogs that no script answered, asked on the REPL's terminal.
#pragma once

#include "line_editor.h"
#include "zolt/dialog.h"

namespace zolt::cli {

// Main thread. Asks `question` through `editor`: a question with its
// numbered answers, or a file name for an open or save dialog. The end of
// input (Ctrl-D) cancels.
void ask_on_terminal(LineEditor& editor, const host::DialogQuestion& question,
                     host::DialogAnswer* answer);

}  // namespace zolt::cli
