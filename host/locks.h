// The client records' locks and their guards: the data lock is only ever
// tried (a busy client is skipped), the last-value lock is waited for.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

namespace vrex {

// A lock kept inside the record it guards, rather than a host mutex in a
// block of its own. Like the host's normal mutex it knows its owner: taking
// it again on the thread that holds it fails rather than hanging, so a
// recall whose output reaches the same client again skips it.
class RecordLock {
public:
    // Any thread. Whether it was taken: not when another thread holds it, nor this one.
    bool try_lock() {
        if (mine() || !m_.try_lock()) return false;
        owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
        return true;
    }
    // Any thread. Waits for it; false (not taken) when this thread holds it.
    bool lock() {
        if (mine()) return false;
        m_.lock();
        owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
        return true;
    }
    // The holder only.
    void unlock() {
        owner_.store(std::thread::id(), std::memory_order_relaxed);
        m_.unlock();
    }

private:
    // Only the owner ever finds its own id here, so relaxed order suffices.
    bool mine() const { return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

    std::mutex m_;
    std::atomic<std::thread::id> owner_{};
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
