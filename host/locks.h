// The client records' locks and their guards: the data lock is only ever
// tried (a busy client is skipped), the last-value lock is waited for.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

namespace vrex {

// A lock kept inside the record it guards, rather than a host mutex in a
// block of its own, and small (16 bytes, not a std::mutex's 40 and an owner),
// so the fields a store or recall reads of a record fit in two cache lines.
// Like the host's normal mutex it knows its owner: taking it again on the
// thread that holds it fails rather than hanging, so a recall whose output
// reaches the same client again skips it. A waiter sleeps on the state word.
class RecordLock {
public:
    // Any thread. Whether it was taken: not when another thread holds it, nor this one.
    bool try_lock() {
        uint32_t c = kFree;
        if (!state_.compare_exchange_strong(c, kHeld, std::memory_order_acquire,
                                            std::memory_order_relaxed))
            return false;
        owner_.store(self(), std::memory_order_relaxed);
        return true;
    }
    // Any thread. Waits for it; false (not taken) when this thread holds it.
    bool lock() {
        uint32_t c = kFree;
        if (!state_.compare_exchange_strong(c, kHeld, std::memory_order_acquire,
                                            std::memory_order_relaxed)) {
            // Only the owner ever finds its own id here, so relaxed order suffices.
            if (owner_.load(std::memory_order_relaxed) == self()) return false;
            if (c != kWaited) c = state_.exchange(kWaited, std::memory_order_acquire);
            while (c != kFree) {
                state_.wait(kWaited, std::memory_order_relaxed);
                c = state_.exchange(kWaited, std::memory_order_acquire);
            }
        }
        owner_.store(self(), std::memory_order_relaxed);
        return true;
    }
    // The holder only.
    void unlock() {
        owner_.store(0, std::memory_order_relaxed);
        if (state_.exchange(kFree, std::memory_order_release) == kWaited) state_.notify_one();
    }

private:
    static constexpr uint32_t kFree = 0, kHeld = 1, kWaited = 2;  // kWaited: held, maybe waited for
    static unsigned long self() { return static_cast<unsigned long>(pthread_self()); }

    std::atomic<uint32_t> state_{kFree};
    std::atomic<unsigned long> owner_{0};
};

// Waits for the lock; unlocks at the end of the scope (when it took it).
class Lock {
public:
    explicit Lock(RecordLock& m) : m_(m), held_(m.lock()) {}
    ~Lock() {
        if (held_) m_.unlock();
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    RecordLock& m_;
    bool held_;
};

// Tries the lock once; `held()` tells whether it was taken.
class TryLock {
public:
    explicit TryLock(RecordLock& m) : m_(m), held_(m.try_lock()) {}
    ~TryLock() {
        if (held_) m_.unlock();
    }
    bool held() const { return held_; }
    TryLock(const TryLock&) = delete;
    TryLock& operator=(const TryLock&) = delete;

private:
    RecordLock& m_;
    bool held_;
};

}  // namespace vrex
