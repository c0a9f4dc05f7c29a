// Guards for the client records' locks: the data lock is only ever tried (a
// busy client is skipped), the last-value lock is waited for.
#pragma once

#include "zolt/sched.h"

namespace vrex {

// Waits for the mutex; unlocks at the end of the scope.
class Lock {
public:
    explicit Lock(zolt::Mutex* m) : m_(m) { zolt::systhread_mutex_lock(m_); }
    ~Lock() { zolt::systhread_mutex_unlock(m_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    zolt::Mutex* m_;
};

// Tries the mutex once; `held()` tells whether it was taken.
class TryLock {
public:
    explicit TryLock(zolt::Mutex* m) : m_(m), held_(zolt::systhread_mutex_trylock(m) == 0) {}
    ~TryLock() {
        if (held_) zolt::systhread_mutex_unlock(m_);
    }
    bool held() const { return held_; }
    TryLock(const TryLock&) = delete;
    TryLock& operator=(const TryLock&) = delete;

private:
    zolt::Mutex* m_;
    bool held_;
};

}  // namespace vrex
