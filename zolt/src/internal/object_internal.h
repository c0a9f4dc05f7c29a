// The records shared by the object layer's files inside libzolt: classes,
// methods, attributes and the per-object bookkeeping.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "zolt/object.h"
#include "zolt/symbols.h"

namespace zolt {

struct AttrRec;

struct Method {
    detail::Erased e;
    ArgKind kind = ArgKind::None;
};

using Decorations = std::unordered_map<Symbol*, std::unordered_map<Symbol*, std::vector<Atom>>>;

// Built before registration, read-only afterwards.
struct Class {
    Symbol* name = nullptr;
    Symbol* ns = nullptr;
    size_t size = 0;
    const std::type_info* type = nullptr;  // the instance struct
    void (*construct)(void*) = nullptr;
    void (*destroy)(Object*) = nullptr;
    detail::Erased creator;
    bool creator_gimme = false;
    detail::Erased free_routine;
    Object* (*clone)(Object*) = nullptr;
    long flags = 0;
    std::unordered_map<Symbol*, Method> methods;
    std::vector<AttrRec*> attrs;
    std::unordered_map<Symbol*, AttrRec*> attrmap;
    Decorations decorations;
};

// An attribute's record; the API knows it as Attr.
struct AttrRec : Attr {
    Symbol* name = nullptr;
    AttrType type = AttrType::Long;
    long flags = 0;
    long count = 1;
    const std::type_info* self = nullptr;  // the instance struct it belongs to
    void* (*member)(Object* x) = nullptr;  // where its value lives, or null
    bool atomic_member = false;            // the member is a std::atomic of its type
    detail::AnyFn getter = nullptr;
    detail::AttrGetFn get_thunk = nullptr;
    detail::AnyFn setter = nullptr;
    detail::AttrSetFn set_thunk = nullptr;
    bool clip = false;
    double min = 0, max = 0;
    bool usemin = false, usemax = false;
};

inline AttrRec* rec(Attr* a) {
    return static_cast<AttrRec*>(a);
}

namespace detail {

struct ObexEntry {
    Symbol* key;
    Object* value;
    bool owned;
};

// What few objects have: per-object attribute state.
struct AttrState {
    Decorations decorations;
    std::unordered_set<Symbol*> disabled;
};

struct ObjectState {
    std::atomic<long> refs{1};
    // "notify" calls into this object under way on any thread; object_free
    // waits for those of other threads once no new one can start.
    std::atomic<long> receiving{0};
    // Deliveries of this object's notifications under way on any thread:
    // while there are any, a detached listener's place in `listeners` is
    // cleared instead of erased, so the places a delivery walks stay put.
    long delivering = 0;
    bool listeners_holes = false;
    std::mutex m;  // guards everything below
    std::vector<ObexEntry> obex;
    std::vector<Object*> listeners;  // objects attached to this one (null: a detached place)
    std::vector<Object*> servers;    // objects this one is attached to
    std::vector<Outlet*> outlets;
    std::unique_ptr<AttrState> attrs;  // made on first use
    Symbol* reg_ns = nullptr;
    Symbol* reg_name = nullptr;
    // Set while registered (beside reg_name, under the registry's lock): an
    // unregistered object's free doesn't take that lock.
    std::atomic<bool> registered{false};
    // Set once anything was queued for the object: only then does its free
    // look through the queues.
    std::atomic<bool> queued{false};
    // Set (under `m`) once a listener, a server, an extension record entry
    // or an outlet was added: only then does its free undo attachments.
    std::atomic<bool> linked{false};
};

const Method* find_method(Object* x, Symbol* s);
AttrRec* find_attr(Object* x, Symbol* name);
inline CommonSymbols* cs() {
    return common_symbols_gettable();
}

// Adds a reference unless the last one is already gone; whether it did.
bool try_retain(Object* x);

// Takes `l` out of `st`'s listeners (st->m held).
void drop_listener(ObjectState* st, Object* l);

// Marks the "notify" calls into `x` that this thread is making as calls into
// a freed object (they must not touch it once they return) and counts them.
long receiving_on_this_thread(Object* x);

Class* outlet_class();

}  // namespace detail
}  // namespace zolt
