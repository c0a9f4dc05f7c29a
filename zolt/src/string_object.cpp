// String objects: a text that can be held by dictionaries and registered by name.
#include <mutex>
#include <string>

#include "containers_internal.h"
#include "files_internal.h"

namespace zolt {

namespace {

// Implements a text object whose reads and writes each take the object's own lock. Callers hold a
// plain String pointer, which the functions here cast down to StringData to reach the text.
// Cloning goes through the same locked copy that callers can use directly, while naming and lookup
// are left to the shared registry helpers.
struct StringData : String {
    std::mutex lock;
    std::string text;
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
    // The new object belongs to this function until it is returned, so a failed copy has to free
    // it.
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
    // The initialiser runs once, even with concurrent first callers, and a null from class_new is
    // kept as the result, which is why string_new tests for it.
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
    // Only an exact class match passes; the cast itself checks nothing.
    return o && o->o_class == detail::string_class() ? static_cast<String*>(o) : nullptr;
}

String* string_new(const char* text) {
    Class* c = detail::string_class();
    auto* s = c ? static_cast<StringData*>(object_alloc(c)) : nullptr;
    // No lock is needed, as no other caller has the object yet; null text leaves it empty.
    if (s && text) s->text = text;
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
    s->text += text;
}

void string_set(String* str, const char* text) {
    StringData* s = data(str);
    if (!s) return;
    std::lock_guard<std::mutex> g(s->lock);
    // Null clears the text here, whereas string_append ignores it.
    s->text = text ? text : "";
}

Err string_clone_to_existing(String* source, String* dest) {
    StringData* src = data(source);
    StringData* dst = data(dest);
    if (!src || !dst) return ERR_INVALID_PTR;
    if (src == dst) return ERR_NONE;
    // Going through a local copy means the two locks are never held together, so cloning a to b
    // while another thread clones b to a cannot deadlock.
    std::string copy;
    {
        std::lock_guard<std::mutex> g(src->lock);
        copy = src->text;
    }
    std::lock_guard<std::mutex> g(dst->lock);
    dst->text = std::move(copy);
    return ERR_NONE;
}

// Continue with the returned pointer: if the name already holds another string, s is freed and
// that one comes back retained. A null or empty name gets a unique symbol, written back through
// name when given.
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
