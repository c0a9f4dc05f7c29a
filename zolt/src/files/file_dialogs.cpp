// File dialogs and questions, answered from the scripted queue.
#include <atomic>
#include <string>

#include "internal/files_internal.h"
#include "zolt/console.h"
#include "zolt/dialog.h"

namespace zolt {

namespace {

std::atomic<FileType> g_selected{0};

const char* kind_name(host::DialogAnswer::Kind k) {
    switch (k) {
        case host::DialogAnswer::Open:
            return "an open dialog's";
        case host::DialogAnswer::Save:
            return "a save dialog's";
        case host::DialogAnswer::Number:
            return "a question's";
        case host::DialogAnswer::Cancel:
            break;
    }
    return "a cancelling";
}

// The next answer when it is one of `question.kind` (a Cancel is none): the
// scripted one, else the asker's; an answer for another kind of dialog is used
// up and posted.
bool take(const host::DialogQuestion& question, const char* dialog, host::DialogAnswer& answer) {
    host::DialogAnswer::Kind kind = question.kind;
    if (!host::dialog_take(&answer) && !host::dialog_ask(question, &answer)) return false;
    if (answer.kind == host::DialogAnswer::Cancel) return false;
    if (answer.kind == kind) return true;
    error("the %s got %s scripted answer, so it is cancelled", dialog, kind_name(answer.kind));
    return false;
}

}  // namespace

// The types offered are not a filter here: the file a script names is the
// one the user chose, whatever its type (as with a dialog showing all files).
Err open_dialog(std::string& name, PathId* path, FileType* type, const FileType*, long) {
    host::DialogAnswer answer;
    host::DialogQuestion question;
    question.kind = host::DialogAnswer::Open;
    if (!take(question, "open dialog", answer)) return ERR_GENERIC;
    std::string found;
    PathId p = 0;
    FileType t = 0;
    if (locatefile_extended(answer.name.c_str(), &p, &t, nullptr, 0, &found) != ERR_NONE) {
        error("the open dialog finds no file \"%s\", so it is cancelled", answer.name.c_str());
        return ERR_GENERIC;
    }
    name = found;
    if (path) *path = p;
    if (type) *type = t;
    return ERR_NONE;
}

void saveas_setselectedtype(FileType type) {
    g_selected = type;
}

Err saveasdialog_extended(std::string& name, PathId* path, FileType* type, const FileType* types,
                          long ntypes) {
    FileType selected = g_selected.exchange(0);
    host::DialogAnswer answer;
    host::DialogQuestion question;
    question.kind = host::DialogAnswer::Save;
    question.proposed = name;
    if (!take(question, "save dialog", answer)) return ERR_GENERIC;
    std::string chosen;
    PathId p = 0;
    if (path_frompotentialpathname(answer.name.c_str(), &p, chosen) != ERR_NONE) {
        error("the save dialog can't save as \"%s\", so it is cancelled", answer.name.c_str());
        return ERR_GENERIC;
    }
    FileType by_suffix = detail::suffix_type(chosen.c_str());
    FileType t;
    if (selected && detail::type_offered(selected, types, ntypes))
        t = selected;
    else if (detail::type_offered(by_suffix, types, ntypes))
        t = by_suffix;
    else
        t = types[0];
    name = chosen;
    if (path) *path = p;
    if (type) *type = t;
    return ERR_NONE;
}

// The console shows a question with its answer, since a script's reader
// sees no dialog.
long jdialog_showtext(const char* prompt, const char* text, long) {
    host::DialogQuestion question;
    question.kind = host::DialogAnswer::Number;
    question.text = std::string(prompt ? prompt : "") + " " + (text ? text : "");
    question.buttons = {{1, "yes"}, {2, "no"}, {0, "cancel"}};
    host::DialogAnswer answer;
    long pressed = take(question, "question", answer) ? answer.number : 0;
    post("question: %s (answered %ld)", question.text.c_str(), pressed);
    return pressed;
}

const char* str_tr(const char* text) {
    return text;
}

}  // namespace zolt
