/*
 * Holds a first-in, first-out queue of dialog answers and one replaceable callback that can answer
 * a question directly. Pushing and taking lock the queue's mutex, so they may come from different
 * threads. The callback has no lock, so setting and asking belong on one thread.
 */
#include "zolt/dialog.h"

#include <deque>
#include <mutex>
#include <utility>

namespace zolt::host {

namespace {

std::mutex& dialog_mutex() {
    static std::mutex m;
    return m;
}

std::deque<DialogAnswer>& dialog_queue() {
    static std::deque<DialogAnswer> q;
    return q;
}

// Main thread only, as dialogs are.
DialogAsker& dialog_asker() {
    static DialogAsker asker;
    return asker;
}

}  // namespace

void dialog_push(DialogAnswer answer) {
    std::lock_guard<std::mutex> lock(dialog_mutex());
    dialog_queue().push_back(std::move(answer));
}

bool dialog_take(DialogAnswer* out) {
    std::lock_guard<std::mutex> lock(dialog_mutex());
    auto& q = dialog_queue();
    if (q.empty()) return false;
    *out = std::move(q.front());
    q.pop_front();
    return true;
}

void dialog_set_asker(DialogAsker asker) {
    dialog_asker() = std::move(asker);
}

bool dialog_ask(const DialogQuestion& question, DialogAnswer* answer) {
    // Without an asker, `*answer` is left as it was.
    if (!dialog_asker()) return false;
    DialogAnswer asked;
    dialog_asker()(question, &asked);
    *answer = std::move(asked);
    return true;
}

}  // namespace zolt::host
