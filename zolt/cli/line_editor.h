// Reading lines on a terminal with line editing, history and completion, on libedit.
#pragma once

#include <histedit.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "completion.h"

namespace zolt::cli {

class LineEditor {
public:
    // The candidates for the word before the cursor in `line` (the text before it).
    using Completer = std::function<Completion(std::string_view line)>;

    // Main thread. Edits on standard input and output, which are a terminal;
    // the history is read from `history_file` and written back after every
    // line (empty: kept for this session only).
    LineEditor(std::string history_file, Completer completer);
    ~LineEditor();
    LineEditor(const LineEditor&) = delete;
    LineEditor& operator=(const LineEditor&) = delete;

    // Main thread. The next line, without its line end, remembered in the
    // history unless blank; nothing at the end of input (Ctrl-D on an empty line).
    std::optional<std::string> read_line(const std::string& prompt);
    // Main thread. A line that answers a question: neither completed nor
    // remembered; nothing at the end of input.
    std::optional<std::string> ask(const std::string& prompt);

private:
    static char* prompt_of(EditLine* el);
    static unsigned char complete_key(EditLine* el, int);
    unsigned char complete_word();
    std::optional<std::string> get(const std::string& prompt);

    EditLine* el_ = nullptr;
    History* history_ = nullptr;
    std::string history_file_;
    Completer completer_;
    std::string prompt_;
    bool asking_ = false;
    bool history_failed_ = false;  // said once
};

}  // namespace zolt::cli
