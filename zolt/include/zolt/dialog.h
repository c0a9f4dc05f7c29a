// Scripted answers for the host's dialogs: a headless host has no one to click,
// so scripts queue the answers that the next dialogs take in order. A dialog
// that finds none queued asks the asker, when the command has set one (the
// REPL asks on its terminal), else counts as cancelled.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace zolt::host {

struct DialogAnswer {
    enum Kind { Open, Save, Cancel, Number } kind = Cancel;
    std::string name;  // the file an Open or Save dialog answers
    long number = 0;   // the button a Number answer presses
};

// Any thread. Queues `answer` behind those already queued.
void dialog_push(DialogAnswer answer);
// Any thread. Takes the oldest queued answer into `*out` and returns true;
// false (and `*out` untouched) when none is queued: the dialog then counts as
// cancelled.
bool dialog_take(DialogAnswer* out);

// What a dialog asks when no answer is queued.
struct DialogQuestion {
    DialogAnswer::Kind kind = DialogAnswer::Cancel;  // Open, Save, or Number (a question)
    std::string text;                                // a question's prompt and text
    std::string proposed;                            // the file name a save dialog proposes
    std::vector<std::pair<long, std::string>> buttons;  // a question's answers: number, label
};
// Fills `*answer` (left a Cancel, the dialog is cancelled). Called on the
// main thread, from inside the dialog.
using DialogAsker = std::function<void(const DialogQuestion& question, DialogAnswer* answer)>;
// Main thread. Sets (or, with an empty function, removes) the asker.
void dialog_set_asker(DialogAsker asker);
// Main thread. Asks the asker; false (and `*answer` untouched) when none is set.
bool dialog_ask(const DialogQuestion& question, DialogAnswer* answer);

}  // namespace zolt::host
