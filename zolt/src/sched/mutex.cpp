// Mutexes that know their owner, so misuse answers an error code instead of
// hanging (a normal mutex relocked) or undefined behaviour (a foreign unlock).
#include <atomic>
#include <mutex>
#include <new>
#include <thread>

#include "zolt/sched.h"

namespace zolt {

struct Mutex {
    std::mutex m;
    bool recursive = false;
    // Only the owner ever finds its own id here, so relaxed order suffices.
    std::atomic<std::thread::id> owner{};
    long depth = 0;  // owner only

    bool mine() const {
        return owner.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }
    void take() {
        owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
        depth = 1;
    }
};

Err systhread_mutex_new(Mutex** m, long flags) {
    if (!m) return ERR_INVALID_PTR;
    *m = nullptr;
    if (flags != SYSTHREAD_MUTEX_NORMAL && flags != SYSTHREAD_MUTEX_RECURSIVE) return ERR_GENERIC;
    auto* mx = new (std::nothrow) Mutex;
    if (!mx) return ERR_OUT_OF_MEM;
    mx->recursive = flags == SYSTHREAD_MUTEX_RECURSIVE;
    *m = mx;
    return ERR_NONE;
}

Err systhread_mutex_lock(Mutex* m) {
    if (!m) return ERR_INVALID_PTR;
    if (m->mine()) {
        if (!m->recursive) return ERR_GENERIC;
        ++m->depth;
        return ERR_NONE;
    }
    m->m.lock();
    m->take();
    return ERR_NONE;
}

Err systhread_mutex_unlock(Mutex* m) {
    if (!m) return ERR_INVALID_PTR;
    if (!m->mine()) return ERR_GENERIC;
    if (--m->depth == 0) {
        m->owner.store(std::thread::id(), std::memory_order_relaxed);
        m->m.unlock();
    }
    return ERR_NONE;
}

Err systhread_mutex_trylock(Mutex* m) {
    if (!m) return ERR_INVALID_PTR;
    if (m->mine()) {
        if (!m->recursive) return ERR_GENERIC;
        ++m->depth;
        return ERR_NONE;
    }
    if (!m->m.try_lock()) return ERR_GENERIC;
    m->take();
    return ERR_NONE;
}

Err systhread_mutex_free(Mutex* m) {
    if (!m) return ERR_INVALID_PTR;
    delete m;
    return ERR_NONE;
}

}  // namespace zolt
