// Runs a round of work on the host's scheduler thread over and over, from a
// thread of its own, until stopped; the main thread stays free for the test.
#pragma once

#include <atomic>
#include <thread>

#include "zolt/sched.h"

namespace vrex::test {

class SchedulerLoop {
public:
    template <class Fn>
    explicit SchedulerLoop(Fn round)
        : thread_([this, round] {
              zolt::host::run_on_scheduler([&] {
                  while (!stop_) {
                      round();
                      ++rounds_;
                  }
              });
          }) {}
    ~SchedulerLoop() { stop(); }
    SchedulerLoop(const SchedulerLoop&) = delete;
    SchedulerLoop& operator=(const SchedulerLoop&) = delete;
    // Stops the loop after its current round; the number of rounds it ran.
    long stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        return rounds_;
    }
    long rounds() const { return rounds_; }
    // Waits until the loop has run `n` more rounds.
    void await(long n) {
        long until = rounds_ + n;
        while (rounds_ < until) std::this_thread::yield();
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<long> rounds_{0};
    std::thread thread_;
};

}  // namespace vrex::test
