/*
 * Puts a host dialog's question to the person at the terminal and fills in the caller's answer.
 * ask_on_terminal() picks the prompt by the kind of question, and other kinds are left alone. The
 * answer is written only once the input is accepted, so a cancelled prompt leaves it as the caller
 * set it.
 */
#include "terminal_dialogs.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>

#include "output.h"

namespace zolt::cli {

namespace {

void ask_question(LineEditor& editor, const host::DialogQuestion& question,
                  host::DialogAnswer* answer) {
    print_text("question: " + question.text);
    std::string numbers;
    for (const auto& [number, label] : question.buttons) {
        print_text("  " + std::to_string(number) + ": " + label);
        numbers += (numbers.empty() ? "" : ", ") + std::to_string(number);
    }
    for (;;) {
        std::optional<std::string> line = editor.ask("answer: ");
        if (!line) return;
        std::string_view text = *line;
        // The min covers a line of spaces only, where nothing is found and the whole text is
        // removed. "  2 " becomes "2".
        text.remove_prefix(std::min(text.find_first_not_of(' '), text.size()));
        text.remove_suffix(text.size() - (text.find_last_not_of(' ') + 1));
        long n = 0;
        auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
        bool offered = false;
        for (const auto& button : question.buttons) offered |= button.first == n;
        // All four tests count: a failed parse leaves n at 0, which may be an offered number, and
        // "2x" parses as 2 but stops before the end.
        if (!text.empty() && ec == std::errc() && ptr == text.data() + text.size() && offered) {
            answer->kind = host::DialogAnswer::Number;
            answer->number = n;
            return;
        }
        print_text("answer with one of " + numbers + " (Ctrl-D cancels)");
    }
}

void ask_file(LineEditor& editor, const host::DialogQuestion& question,
              host::DialogAnswer* answer) {
    bool save = question.kind == host::DialogAnswer::Save;
    // Only a save dialog can offer a name to take with Enter.
    bool proposed = save && !question.proposed.empty();
    print_text(std::string(save ? "save dialog" : "open dialog") + ": a file name (" +
               (proposed ? "Enter takes " + question.proposed + ", " : "") + "Ctrl-D cancels)");
    std::optional<std::string> line = editor.ask("file: ");
    if (!line) return;
    std::string name = *line;
    if (name.empty() && proposed) name = question.proposed;
    // Enter with nothing proposed ends like a cancel.
    if (name.empty()) return;
    answer->kind = save ? host::DialogAnswer::Save : host::DialogAnswer::Open;
    answer->name = name;
}

}  // namespace

void ask_on_terminal(LineEditor& editor, const host::DialogQuestion& question,
                     host::DialogAnswer* answer) {
    if (question.kind == host::DialogAnswer::Number)
        ask_question(editor, question, answer);
    else if (question.kind == host::DialogAnswer::Open || question.kind == host::DialogAnswer::Save)
        ask_file(editor, question, answer);
}

}  // namespace zolt::cli
