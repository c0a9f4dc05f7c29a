// The page's requests, carried from the server's threads to the main thread,
// the only one that touches the patch, and their replies carried back.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace zolt::cli::serve {

struct Reply {
    int status = 200;
    std::string body;  // JSON
};

class Mailbox {
public:
    Mailbox() = default;
    Mailbox(const Mailbox&) = delete;
    Mailbox& operator=(const Mailbox&) = delete;

    // Server threads. Hands `request` to the main thread and waits for its
    // reply. When the main thread hasn't taken it within `patience`, or the
    // mailbox is closed, the answer is 503 and the request is never carried
    // out; once taken, it is waited for to its end.
    Reply ask(std::string request, std::chrono::milliseconds patience);

    // Main thread. Waits until a request is waiting, the mailbox closes, or `until`.
    void wait(std::chrono::steady_clock::time_point until);
    // Main thread. Carries out each waiting request with `handle`, in the
    // order they came; answers how many.
    size_t serve(const std::function<Reply(const std::string& request)>& handle);
    // Any thread. Refuses every waiting request and every later one.
    void close();

private:
    struct Letter {
        std::string request;
        enum { Waiting, Taken, Answered, Withdrawn } state = Waiting;
        Reply reply;
    };
    std::mutex mu_;
    std::condition_variable main_cv_;   // the main thread waits here
    std::condition_variable reply_cv_;  // the askers wait here
    std::deque<std::shared_ptr<Letter>> waiting_;
    bool closed_ = false;
};

// The reply for a request that could not be carried out.
Reply error_reply(int status, const std::string& message);

}  // namespace zolt::cli::serve
