#include "line_editor.h"

#include <cstdio>
#include <utility>

#include "history.h"
#include "output.h"

namespace zolt::cli {

namespace {

constexpr int history_size = 1000;
constexpr size_t list_width = 80;

// libedit counts what it deletes in characters, not bytes.
int characters(std::string_view utf8) {
    int n = 0;
    for (unsigned char c : utf8)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// The candidates' labels, as many to a line as fit.
void list(const std::vector<Candidate>& candidates) {
    print_text("");
    std::string line;
    for (const Candidate& c : candidates) {
        if (!line.empty() && line.size() + 2 + c.label.size() > list_width) {
            print_text(line);
            line.clear();
        }
        if (!line.empty()) line += "  ";
        line += c.label;
    }
    print_text(line);
}

}  // namespace

LineEditor::LineEditor(std::string history_file, Completer completer)
    : history_file_(std::move(history_file)), completer_(std::move(completer)) {
    HistEvent ev;
    history_ = history_init();
    ::history(history_, &ev, H_SETSIZE, history_size);
    ::history(history_, &ev, H_SETUNIQUE, 1);
    history_load(history_, history_file_);

    el_ = el_init("zolt", stdin, stdout, stderr);
    el_set(el_, EL_CLIENTDATA, this);
    el_set(el_, EL_EDITOR, "emacs");
    el_set(el_, EL_SIGNAL, 1);
    el_set(el_, EL_PROMPT, &LineEditor::prompt_of);
    el_set(el_, EL_HIST, ::history, history_);
    // The wide form keeps the names as given; the narrow one copies them and
    // never frees the copies.
    el_wset(el_, EL_ADDFN, L"zolt-complete", L"complete a box path, message or host command",
            &LineEditor::complete_key);
    el_set(el_, EL_BIND, "^I", "zolt-complete", nullptr);
    // The user's own settings (~/.editrc) come last, so they win.
    el_source(el_, nullptr);
}

LineEditor::~LineEditor() {
    el_end(el_);
    history_end(history_);
}

std::optional<std::string> LineEditor::read_line(const std::string& prompt) {
    std::optional<std::string> line = get(prompt);
    if (!line || line->find_first_not_of(" \t") == std::string::npos) return line;
    HistEvent ev;
    ::history(history_, &ev, H_ENTER, line->c_str());
    std::string error;
    if (!history_file_.empty() && !history_save(history_, history_file_, error) &&
        !history_failed_) {
        history_failed_ = true;
        print_error("zolt: the history is not kept: " + error);
    }
    return line;
}

std::optional<std::string> LineEditor::ask(const std::string& prompt) {
    asking_ = true;
    std::optional<std::string> line = get(prompt);
    asking_ = false;
    return line;
}

std::optional<std::string> LineEditor::get(const std::string& prompt) {
    prompt_ = prompt;
    // Editing mode before the prompt shows, not at the first key: a key typed
    // as soon as the prompt is there (Ctrl-D above all) is then the editor's.
    el_set(el_, EL_PREP_TERM, 1);
    int count = 0;
    const char* text = el_gets(el_, &count);
    if (!text || count <= 0) return std::nullopt;
    std::string line(text, static_cast<size_t>(count));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

char* LineEditor::prompt_of(EditLine* el) {
    LineEditor* self = nullptr;
    el_get(el, EL_CLIENTDATA, &self);
    return self->prompt_.data();
}

unsigned char LineEditor::complete_key(EditLine* el, int) {
    LineEditor* self = nullptr;
    el_get(el, EL_CLIENTDATA, &self);
    return self->complete_word();
}

// One candidate replaces the word; several extend it as far as they agree, or
// are listed below the line when they don't take it further.
unsigned char LineEditor::complete_word() {
    if (asking_) return CC_ERROR;
    const LineInfo* info = el_line(el_);
    std::string_view before(info->buffer, static_cast<size_t>(info->cursor - info->buffer));
    Completion c = completer_(before);
    if (c.candidates.empty()) return CC_ERROR;
    std::string_view typed = before.substr(c.start);
    std::string replacement;
    if (c.candidates.size() == 1) {
        replacement = c.candidates[0].text + (c.candidates[0].whole ? " " : "");
    } else {
        replacement = common_prefix(c.candidates);
        if (replacement.size() <= typed.size()) {
            list(c.candidates);
            return CC_REDISPLAY;
        }
    }
    el_deletestr(el_, characters(typed));
    el_insertstr(el_, replacement.c_str());
    return CC_REFRESH;
}

}  // namespace zolt::cli
