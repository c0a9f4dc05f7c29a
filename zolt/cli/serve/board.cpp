/*
 * Carries lines and state texts from the threads that make them to the streams that wait for them,
 * in two stages under one mutex. add_line and publish_state only fill the incoming members; flush
 * moves these over to the flushed ones and wakes the waiters, so wait sees nothing before a flush.
 * The board keeps nothing per stream: a caller passes back the state version and line number of
 * its last News.
 */
#include "board.h"

#include <algorithm>

namespace zolt::cli::serve {

void Board::add_line(std::string kind, std::string text) {
    auto line = std::make_shared<const Line>(Line{std::move(kind), std::move(text)});
    std::lock_guard lk(mu_);
    incoming_bytes_ += line->text.size();
    incoming_.push_back(std::move(line));
    // Unflushed lines are bounded as kept ones are: the oldest go first.
    while (incoming_.size() > 1 &&
           (incoming_.size() > limits_.lines || incoming_bytes_ > limits_.line_bytes)) {
        incoming_bytes_ -= incoming_.front()->text.size();
        incoming_.pop_front();
        ++incoming_dropped_;
    }
}

void Board::publish_state(std::string state) {
    std::lock_guard lk(mu_);
    incoming_state_ = std::move(state);
    have_incoming_state_ = true;
}

void Board::flush() {
    bool news = false;
    {
        std::lock_guard lk(mu_);
        if (have_incoming_state_) {
            have_incoming_state_ = false;
            if (!state_ || *state_ != incoming_state_) {
                // A new string each time, never a change in place: a News given out earlier still
                // shares the old one and reads it without the lock.
                state_ = std::make_shared<const std::string>(std::move(incoming_state_));
                ++state_version_;
                news = true;
            }
            incoming_state_.clear();
            incoming_state_.shrink_to_fit();
        }
        if (incoming_dropped_ > 0) {
            // As if they had come and gone: every line kept is older still.
            first_line_ += lines_.size() + incoming_dropped_;
            lines_.clear();
            line_bytes_ = 0;
            incoming_dropped_ = 0;
            news = true;
        }
        for (auto& line : incoming_) {
            line_bytes_ += line->text.size();
            lines_.push_back(std::move(line));
            news = true;
        }
        incoming_.clear();
        incoming_bytes_ = 0;
        // Each removal moves first_line_ on by one, so lines_[i - first_line_] stays line i. A
        // single line over the byte limit is kept.
        while (lines_.size() > 1 &&
               (lines_.size() > limits_.lines || line_bytes_ > limits_.line_bytes)) {
            line_bytes_ -= lines_.front()->text.size();
            lines_.pop_front();
            ++first_line_;
        }
    }
    if (news) cv_.notify_all();
}

void Board::close() {
    {
        std::lock_guard lk(mu_);
        closed_ = true;
    }
    cv_.notify_all();
}

Board::News Board::news_locked(uint64_t state_version, uint64_t next_line) const {
    News n;
    n.closed = closed_;
    n.state_version = state_version;
    if (state_ && state_version_ != state_version) {
        n.state = state_;
        n.state_version = state_version_;
    }
    uint64_t end = first_line_ + lines_.size();
    // A number from the future (a stream of an earlier run) starts again at the end.
    if (next_line > end) next_line = end;
    if (next_line < first_line_) {
        n.skipped = first_line_ - next_line;
        next_line = first_line_;
    }
    // The rest follows on the next calls without waiting: 1200 new lines go out as 500, 500 and
    // 200.
    uint64_t last = std::min<uint64_t>(end, next_line + limits_.lines_per_news);
    for (uint64_t i = next_line; i < last; ++i) n.lines.push_back(lines_[i - first_line_]);
    // Set even when no lines are given, so a number from the future is corrected by an empty News
    // as well.
    n.next_line = last;
    return n;
}

Board::News Board::wait(uint64_t state_version, uint64_t next_line,
                        std::chrono::steady_clock::time_point until) {
    std::unique_lock lk(mu_);
    News n = news_locked(state_version, next_line);
    while (n.empty() && cv_.wait_until(lk, until) != std::cv_status::timeout)
        n = news_locked(state_version, next_line);
    // The loop ends on a timeout without looking again; this picks up what was flushed just as the
    // time ran out.
    if (n.empty()) n = news_locked(state_version, next_line);
    return n;
}

size_t Board::bytes_held() const {
    std::lock_guard lk(mu_);
    size_t bytes = line_bytes_ + incoming_state_.capacity();
    if (state_) bytes += state_->capacity();
    bytes += incoming_bytes_;
    return bytes;
}

}  // namespace zolt::cli::serve
