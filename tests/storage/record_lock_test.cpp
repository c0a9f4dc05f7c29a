// The lock a client record keeps inside itself: taken by one thread at a
// time, refused (not waited for) on the thread that holds it, and handed to
// a waiting thread when it is let go.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "host/locks.h"

namespace vrex::test {
namespace {

// Holds `lock` on a thread of its own until told to let go.
class HeldElsewhere {
public:
    explicit HeldElsewhere(RecordLock& lock)
        : thread_([this, &lock] {
              took_ = lock.lock();
              held_ = true;
              while (!release_) std::this_thread::yield();
              lock.unlock();
          }) {
        while (!held_) std::this_thread::yield();
    }
    ~HeldElsewhere() {
        release_ = true;
        thread_.join();
    }
    bool took() const { return took_; }

private:
    std::atomic<bool> held_{false}, release_{false};
    bool took_ = false;
    std::thread thread_;
};

TEST(RecordLock, TakenOnlyWhenNoThreadHoldsIt) {
    RecordLock lock;
    EXPECT_TRUE(lock.try_lock()) << "free";
    EXPECT_FALSE(lock.try_lock()) << "held by this thread: refused, not a second hold";
    EXPECT_FALSE(lock.lock()) << "held by this thread: refused at once rather than hanging";
    lock.unlock();
    EXPECT_TRUE(lock.lock()) << "free again after one unlock";
    lock.unlock();
    {
        HeldElsewhere other(lock);
        EXPECT_TRUE(other.took());
        EXPECT_FALSE(lock.try_lock()) << "held by another thread";
    }
    EXPECT_TRUE(lock.try_lock()) << "let go by the other thread";
    lock.unlock();
}

TEST(RecordLock, AWaiterTakesItOnceLetGo) {
    RecordLock lock;
    ASSERT_TRUE(lock.lock());
    std::atomic<bool> took{false};
    std::thread waiter([&] {
        took = lock.lock();
        lock.unlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(took) << "not while this thread holds it";
    lock.unlock();
    waiter.join();
    EXPECT_TRUE(took);
}

// Threads that wait for it and threads that only try it, all at once: every
// change made under it counts (none is lost to two holders at a time) and
// no waiter is left asleep.
TEST(RecordLock, GuardsAgainstEveryOtherThread) {
    RecordLock lock;
    long counted = 0;
    std::atomic<long> tried{0};
    std::vector<std::thread> threads;
    constexpr long kRounds = 20000;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (long i = 0; i < kRounds; ++i) {
                if (t % 2) {
                    TryLock held(lock);
                    if (!held.held()) continue;
                    ++counted;
                    ++tried;
                } else {
                    Lock held(lock);
                    ++counted;
                }
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(counted, 3 * kRounds + tried.load());
    EXPECT_TRUE(lock.try_lock()) << "free at the end";
    lock.unlock();
}

}  // namespace
}  // namespace vrex::test
