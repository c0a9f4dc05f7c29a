/*
 * Runs the interactive loop, with one line editor serving both the script lines and the host's
 * dialogs. The dialog asker is in place before the first line is read and stays until the session
 * has closed.
 */
#include "repl.h"

#include <clocale>
#include <string>

#include "completion.h"
#include "history.h"
#include "line_editor.h"
#include "output.h"
#include "terminal_dialogs.h"
#include "zolt/dialog.h"

namespace zolt::cli {

void run_repl(Session& session) {
    // libedit edits the terminal's characters, not bytes, by the locale's encoding.
    std::setlocale(LC_CTYPE, "");
    // The patcher is fetched anew for each completion, not captured once.
    LineEditor editor(history_file(), [&session](std::string_view line) {
        return complete(session.patcher(), line);
    });
    host::dialog_set_asker([&editor](const host::DialogQuestion& q, host::DialogAnswer* a) {
        ask_on_terminal(editor, q, a);
    });
    print_text(
        "zolt: type script lines; !help lists the host commands, Tab completes, "
        "Ctrl-D quits.");
    long number = 0;
    while (std::optional<std::string> line = editor.read_line("zolt> ")) {
        ++number;
        std::string error;
        if (!session.run_line(*line, error))
            print_error("stdin: line " + std::to_string(number) + ": " + error);
    }
    print_text("");
    session.close();
    // Cleared last, because closing may still ask, and before `editor`, which the asker refers to,
    // goes out of scope.
    host::dialog_set_asker(nullptr);
}

}  // namespace zolt::cli
