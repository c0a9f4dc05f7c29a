/*
 * Passes requests from the asking threads to the thread that calls serve, and the replies back, in
 * letters whose state changes only under mu_. A letter goes from Waiting to Taken to Answered, or
 * from Waiting to Withdrawn; once taken it can't be withdrawn. The asker and the queue share it,
 * so it outlives whichever lets go first.
 */
#include "mailbox.h"

#include <algorithm>

#include "json.h"

namespace zolt::cli::serve {

namespace {

constexpr int busy = 503;

}  // namespace

Reply error_reply(int status, const std::string& message) {
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> w(out);
    w.StartObject();
    w.Key("error");
    w.String(message.data(), static_cast<rapidjson::SizeType>(message.size()));
    w.EndObject();
    return {status, out.GetString()};
}

Reply Mailbox::ask(std::string request, std::chrono::milliseconds patience) {
    auto letter = std::make_shared<Letter>();
    letter->request = std::move(request);
    std::unique_lock lk(mu_);
    if (closed_) return error_reply(busy, "the server is stopping");
    waiting_.push_back(letter);
    main_cv_.notify_all();
    auto until = std::chrono::steady_clock::now() + patience;
    reply_cv_.wait_until(lk, until, [&] { return letter->state != Letter::Waiting; });
    if (letter->state == Letter::Waiting) {
        letter->state = Letter::Withdrawn;
        // Still under the lock that saw it Waiting, so serve can't take it in between and "nothing
        // was done" holds.
        std::erase(waiting_, letter);
        return error_reply(busy, "the patch is busy: nothing was done, try again");
    }
    // No time limit here, as the request may already be changing things. A letter withdrawn by
    // close passes straight through to the last answer.
    reply_cv_.wait(lk, [&] { return letter->state != Letter::Taken; });
    return letter->state == Letter::Answered ? letter->reply
                                             : error_reply(busy, "the server is stopping");
}

void Mailbox::wait(std::chrono::steady_clock::time_point until) {
    std::unique_lock lk(mu_);
    main_cv_.wait_until(lk, until, [&] { return !waiting_.empty() || closed_; });
}

size_t Mailbox::serve(const std::function<Reply(const std::string&)>& handle) {
    std::unique_lock lk(mu_);
    std::deque<std::shared_ptr<Letter>> taken;
    taken.swap(waiting_);
    // The whole batch is marked before the first is handled, so a slow request doesn't make those
    // behind it time out.
    for (auto& letter : taken) letter->state = Letter::Taken;
    for (auto& letter : taken) {
        // handle runs without the lock, so others can ask meanwhile; their letters wait for the
        // next call of serve.
        lk.unlock();
        Reply reply = handle(letter->request);
        lk.lock();
        letter->reply = std::move(reply);
        letter->state = Letter::Answered;
        reply_cv_.notify_all();
    }
    return taken.size();
}

void Mailbox::close() {
    {
        std::lock_guard lk(mu_);
        closed_ = true;
        // Only letters not yet taken are refused; those in a running serve still get their reply.
        for (auto& letter : waiting_) letter->state = Letter::Withdrawn;
        waiting_.clear();
    }
    reply_cv_.notify_all();
    main_cv_.notify_all();
}

}  // namespace zolt::cli::serve
