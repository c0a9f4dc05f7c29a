// Window work asked for on a thread other than the main one, kept until the
// main thread carries it out (windows/refresh.cpp).
#pragma once

#include <cstdint>
#include <mutex>

#include "zolt/sched.h"

namespace vrex {

struct WindowRequests {
    std::mutex lock;      // guards what follows, never held across window work
    uint8_t due = 0;      // what to do: bits of windows/refresh.cpp
    int32_t slot_a = -1;  // the last "setslot" asked for
    int32_t slot_b = -1;
    double position = 0;
    zolt::Qelem* task = nullptr;  // carries them out on the main thread
};

}  // namespace vrex
