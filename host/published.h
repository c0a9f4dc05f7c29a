// A field that the main thread writes while recalls and stores on other
// threads read it: every read and write of it is atomic (and sequentially
// consistent, which the box handshake of clients/lifetime.h relies on).
#pragma once

#include <atomic>
#include <type_traits>

namespace vrex {

template <class T>
class Published {
public:
    explicit Published(T v = T{}) : v_(v) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    operator T() const { return v_.load(); }
    Published& operator=(T v) {
        v_.store(v);
        return *this;
    }
    T load() const { return v_.load(); }
    T operator->() const requires std::is_pointer_v<T> { return v_.load(); }

private:
    std::atomic<T> v_;
};

}  // namespace vrex
