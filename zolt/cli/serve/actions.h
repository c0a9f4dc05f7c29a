// What the page asks for, carried out on the main thread: a script line, as
// typed into the REPL, and what a person does in a window, through the same
// host calls as the "!window" commands, so the object can't tell them apart.
#pragma once

#include <string>

#include "board.h"
#include "mailbox.h"
#include "render.h"

namespace zolt::cli {
class Session;
}

namespace zolt::cli::serve {

class PageActions {
public:
    PageActions(Session& session, Board& board, RowVersions& versions)
        : session_(session), board_(board), versions_(versions) {}

    // Main thread. One request of the page, a JSON object:
    //   {"op": "line", "text": LINE}
    //   {"op": "open", "path": PATH, "kind": KIND}
    //   {"op": "window", "path": PATH, "kind": KIND, "verb": VERB, ...} with VERB
    //     "edit" (row, column, text), "choose" (row, column, entry from 1),
    //     "tick" (row, column), "sort" (column), "search" (text), "close";
    //     a row (from 1, as the page shows it) comes with "rows", the
    //     rows_version of the drawing it was read from.
    // 200 when done; 400 for a request that isn't one of these, 404 for an
    // object or window that isn't there, 409 for rows that changed since,
    // 422 for what the command refuses; nothing is changed by any of them.
    Reply handle(const std::string& request);

private:
    Reply line(const std::string& text);
    Reply open(const std::string& path, const std::string& kind);
    Object* object_at(const std::string& path, std::string& error);

    Session& session_;
    Board& board_;
    RowVersions& versions_;
    long lines_ = 0;
};

}  // namespace zolt::cli::serve
