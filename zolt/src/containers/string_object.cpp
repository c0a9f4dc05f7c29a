// String objects: a text that can be held by dictionaries and registered by name.
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "containers_internal.h"
#include "internal/files_internal.h"

namespace zolt {

namespace {

// A text with its NUL: in the object itself while it fits, so a short
// string (a line of a file, a name) is one allocation, else on the heap.
// May throw std::bad_alloc when it grows.
class Text {
public:
    Text() { local_[0] = '\0'; }

    const char* c_str() const { return heap_ ? heap_.get() : local_; }

    void assign(std::string_view t) {
        if (t.size() > capacity_) {
            // `t` may be part of the old text: it goes only once `t` is copied.
            auto fresh = room_for(t.size());
            std::memcpy(fresh.get(), t.data(), t.size());
            heap_ = std::move(fresh);
        } else {
            std::memmove(buffer(), t.data(), t.size());
        }
        size_ = t.size();
        buffer()[size_] = '\0';
    }

    void append(std::string_view t) {
        size_t n = size_ + t.size();
        if (n > capacity_) {
            auto fresh = room_for(n);
            std::memcpy(fresh.get(), c_str(), size_);
            std::memcpy(fresh.get() + size_, t.data(), t.size());
            heap_ = std::move(fresh);
        } else {
            std::memmove(buffer() + size_, t.data(), t.size());
        }
        size_ = n;
        buffer()[size_] = '\0';
    }

private:
    static constexpr size_t kInline = 64;

    char* buffer() { return heap_ ? heap_.get() : local_; }

    // A heap buffer for at least `n` characters and the NUL, which the caller
    // makes the text's buffer at once (the capacity is already its size).
    std::unique_ptr<char[]> room_for(size_t n) {
        size_t capacity = capacity_ * 2 > n ? capacity_ * 2 : n;
        auto fresh = std::make_unique_for_overwrite<char[]>(capacity + 1);
        capacity_ = capacity;
        return fresh;
    }

    size_t size_ = 0;
    size_t capacity_ = kInline - 1;
    char local_[kInline];
    std::unique_ptr<char[]> heap_;
};

struct StringData : String {
    std::mutex lock;
    Text text;
};

StringData* data(String* x) {
    return static_cast<StringData*>(x);
}

void string_free(StringData* s) {
    object_unregister(s);
}

Object* string_create() {
    return string_new("");
}

Object* string_clone(Object* x) {
    auto* src = static_cast<String*>(x);
    String* dst = string_new("");
    if (dst && string_clone_to_existing(src, dst) != ERR_NONE) {
        object_free(dst);
        return nullptr;
    }
    return dst;
}

String* string_serializeblob(StringData* s) {
    return detail::string_blob(s);
}

Err string_deserializeblob(StringData* s, int64_t length, const char* bytes) {
    return detail::string_unblob(s, length, bytes);
}

}  // namespace

namespace detail {

Class* string_class() {
    static Class* c = [] {
        Class* k = class_new<StringData>("string", string_create, string_free);
        if (k) {
            class_setclone(k, string_clone);
            class_addmethod(k, "serializeblob", string_serializeblob, ArgKind::Cant);
            class_addmethod(k, "deserializeblob", string_deserializeblob, ArgKind::Cant);
            class_register(ns_nobox(), k);
        }
        return k;
    }();
    return c;
}

}  // namespace detail

String* as_string(Object* o) {
    return o && o->o_class == detail::string_class() ? static_cast<String*>(o) : nullptr;
}

String* string_new(const char* text) {
    Class* c = detail::string_class();
    auto* s = c ? static_cast<StringData*>(object_alloc(c)) : nullptr;
    if (s && text) s->text.assign(text);
    return s;
}

const char* string_getptr(String* str) {
    StringData* s = data(str);
    if (!s) return nullptr;
    std::lock_guard<std::mutex> g(s->lock);
    return s->text.c_str();
}

void string_append(String* str, const char* text) {
    StringData* s = data(str);
    if (!s || !text) return;
    std::lock_guard<std::mutex> g(s->lock);
    s->text.append(text);
}

void string_set(String* str, const char* text) {
    StringData* s = data(str);
    if (!s) return;
    std::lock_guard<std::mutex> g(s->lock);
    s->text.assign(text ? text : "");
}

Err string_clone_to_existing(String* source, String* dest) {
    StringData* src = data(source);
    StringData* dst = data(dest);
    if (!src || !dst) return ERR_INVALID_PTR;
    if (src == dst) return ERR_NONE;
    std::string copy;
    {
        std::lock_guard<std::mutex> g(src->lock);
        copy = src->text.c_str();
    }
    std::lock_guard<std::mutex> g(dst->lock);
    dst->text.assign(copy);
    return ERR_NONE;
}

String* stringobj_register(String* s, Symbol** name) {
    return static_cast<String*>(
        detail::registry_register(sym_string(), detail::string_class(), s, name));
}

String* stringobj_findregistered_retain(Symbol* name) {
    return static_cast<String*>(
        detail::registry_find_retain(sym_string(), detail::string_class(), name));
}

Err stringobj_release(String* s) {
    return s ? object_free(s) : ERR_INVALID_PTR;
}

}  // namespace zolt
