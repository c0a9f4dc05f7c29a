// Scripted answers for the host's dialogs: a headless host has no one to click,
// so scripts queue the answers that the next dialogs take in order.
#pragma once

#include <string>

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

}  // namespace zolt::host
