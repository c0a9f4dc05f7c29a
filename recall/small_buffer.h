// Room for what a recall makes per client (a mixed value, the entries it
// mixes): inside the buffer for a few elements, so a short value costs no
// allocation, on the heap for more.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace vrex {

template <class T, size_t N>
class SmallBuffer {
public:
    // `n` elements, each a copy of `fill`.
    SmallBuffer(size_t n, const T& fill) : n_(n) {
        if (n > N)
            heap_.assign(n, fill);
        else
            std::fill_n(inline_, n, fill);
    }
    SmallBuffer(const SmallBuffer&) = delete;
    SmallBuffer& operator=(const SmallBuffer&) = delete;

    T* data() { return n_ > N ? heap_.data() : inline_; }
    size_t size() const { return n_; }
    T& operator[](size_t i) { return data()[i]; }

private:
    T inline_[N];
    std::vector<T> heap_;
    size_t n_;
};

}  // namespace vrex
