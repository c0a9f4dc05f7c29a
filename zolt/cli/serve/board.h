// What the page is shown: the latest state of the windows and the recent
// console and outlet lines, handed from the main thread to the event streams
// of the server's threads. Its memory is bounded whatever the number of
// updates: the state is one text replaced whole (a stream that falls behind
// gets the latest one, not every one), and lines are kept up to a count and a
// size (a stream that falls further behind is told how many it missed).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zolt::cli::serve {

struct Line {
    std::string kind;  // "event" (printed by the patch), "input" (typed on the page), "error"
    std::string text;
};

class Board {
public:
    struct Limits {
        size_t lines = 2000;            // lines kept
        size_t line_bytes = 1u << 20;   // their texts' bytes kept (the newest line always)
        size_t lines_per_news = 500;    // lines handed to a stream at once
    };
    Board() = default;
    explicit Board(Limits limits) : limits_(limits) {}
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // Any thread. The line waits for flush.
    void add_line(std::string kind, std::string text);
    // Any thread. A new state: streams get it at the next flush, unless it
    // is the same text as the last one.
    void publish_state(std::string state);
    // Any thread. Hands what was added since the last flush to the streams.
    void flush();
    // Any thread. Ends every stream's wait, now and from now on.
    void close();

    struct News {
        bool closed = false;
        uint64_t state_version = 0;                 // of the state given, or as asked
        std::shared_ptr<const std::string> state;   // set when newer than asked
        uint64_t next_line = 0;                     // the number to ask from next time
        uint64_t skipped = 0;                       // lines gone before they were given
        std::vector<std::shared_ptr<const Line>> lines;
        bool empty() const { return !closed && !state && lines.empty() && skipped == 0; }
    };
    // Any thread. What is newer than state `state_version` and line number
    // `next_line` (lines count from 0, states from 1), waiting for it until
    // `until`; empty when nothing came by then.
    News wait(uint64_t state_version, uint64_t next_line,
              std::chrono::steady_clock::time_point until);

    // Any thread. Bytes of text the board holds (states and lines).
    size_t bytes_held() const;

private:
    News news_locked(uint64_t state_version, uint64_t next_line) const;

    Limits limits_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool closed_ = false;
    // Waiting for flush.
    std::deque<std::shared_ptr<const Line>> incoming_;
    size_t incoming_bytes_ = 0;
    uint64_t incoming_dropped_ = 0;
    std::string incoming_state_;
    bool have_incoming_state_ = false;
    // Flushed.
    std::shared_ptr<const std::string> state_;
    uint64_t state_version_ = 0;
    std::deque<std::shared_ptr<const Line>> lines_;
    uint64_t first_line_ = 0;  // the number of lines_.front()
    size_t line_bytes_ = 0;
};

}  // namespace zolt::cli::serve
