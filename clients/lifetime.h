// Records across threads: the walks that hold them, their deferred freeing,
// and the use of a record's box while it may be freed.
#pragma once

#include <atomic>
#include <cstdint>

#include "zolt/object.h"
#include "zolt/patcher.h"

namespace vrex {

struct Storage;
struct Item;

// The walks open on one storage object, counted in two phases: a walk counts
// itself in the phase that is current when it starts; a reclaim moves the
// phase on and waits for the old one to empty.
struct WalkCount {
    std::atomic<uint32_t> phase{0};
    std::atomic<uint32_t> open[2] = {0, 0};
};

// Any thread. Held by every handler that may run off the main thread for as
// long as it uses records of `x` (found by a walk or through the tables). It
// never waits.
class Walk {
public:
    explicit Walk(Storage* x);
    ~Walk();
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;

private:
    WalkCount& count_;
    uint32_t phase_;
};

// Main thread. `o`, a record (with everything below it) or a quick-lookup
// record, has left every list and table of `x`: the reclaim task frees it.
void retire(Storage* x, zolt::Object* o);
// Main thread, from the reclaim task: waits for the walks open when it
// starts (the main thread has none open then), then frees what was retired.
void reclaim(Storage* x);
// Main thread, from the storage object's free: frees what was retired.
void reclaim_now(Storage* x);

// Any thread. Holds the record's box, and the object in it, while a value is
// set on it or read from it. `box()` is null when the record is unbound.
class BoxUse {
public:
    explicit BoxUse(Item* r);
    ~BoxUse();
    BoxUse(const BoxUse&) = delete;
    BoxUse& operator=(const BoxUse&) = delete;
    zolt::Box* box() const { return box_; }

private:
    Item* r_;
    zolt::Box* box_;
};

// Main thread, after unbinding `r`: waits until no other thread holds its old
// box any more, so a box being freed is freed after its last use.
void box_uses_wait(Item* r);

}  // namespace vrex
