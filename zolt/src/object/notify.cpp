// Attaching objects to each other and delivering notifications.
#include <algorithm>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

#include "internal/object_internal.h"
#include "zolt/patcher.h"

namespace zolt {

namespace {

using detail::cs;

// The "notify" calls this thread is making, innermost last; `freed` is set
// when the listener is freed from inside its call.
struct Receiving {
    Object* listener;
    bool freed;
};
thread_local std::vector<Receiving> t_receiving;

// Locks the states of two objects (or one, when they are the same) in address
// order, so two threads locking a pair in opposite directions can't deadlock.
class PairLock {
public:
    PairLock(Object* a, Object* b)
        : first_(a < b ? a->o_state->m : b->o_state->m),
          second_(a < b ? b->o_state->m : a->o_state->m) {
        first_.lock();
        if (&first_ != &second_) second_.lock();
    }
    ~PairLock() {
        if (&first_ != &second_) second_.unlock();
        first_.unlock();
    }
    PairLock(const PairLock&) = delete;
    PairLock& operator=(const PairLock&) = delete;

private:
    std::mutex& first_;
    std::mutex& second_;
};

void call_notify(Object* l, Symbol* ns, Symbol* msg, Object* sender, void* data) {
    const Method* m = detail::find_method(l, cs()->s_notify);
    if (!m || m->kind != ArgKind::Cant) return;
    static const std::type_info& sig = detail::args_signature<Symbol*, Symbol*, Object*, void*>();
    if (*m->e.args == sig) {
        std::tuple<Symbol*, Symbol*, Object*, void*> args{ns, msg, sender, data};
        m->e.call(m->e.fn, l, &args, nullptr);
    } else {
        int64_t r = 0;  // reports the mismatch
        object_method_checked(l, cs()->s_notify, &r, ns, msg, sender, data);
    }
}

// Calls "notify" of every listener of `server`, naming `sender`. Each step
// looks at one place of the listener list under the server's lock: places
// don't move while a delivery is under way (see ObjectState::delivering), so
// the walk is linear in the number of listeners.
void notify_listeners(Object* server, Object* sender, Symbol* msg, void* data) {
    detail::ObjectState* st = server->o_state;
    size_t n;
    Symbol* ns;
    {
        std::lock_guard<std::mutex> lk(st->m);
        n = st->listeners.size();
        if (n == 0) return;
        ++st->delivering;
        ns = st->reg_ns ? st->reg_ns : cs()->s_nothing;
    }
    for (size_t i = 0; i < n; ++i) {
        Object* l;
        {
            // A listener that detached (or was freed) meanwhile left a hole. Counted
            // while the server is locked, so a free of `l` on another thread, which
            // leaves this list first, waits for the call.
            std::lock_guard<std::mutex> lk(st->m);
            if (i >= st->listeners.size()) break;
            l = st->listeners[i];
            if (!l) continue;
            l->o_state->receiving.fetch_add(1);
        }
        t_receiving.push_back({l, false});
        call_notify(l, ns, msg, sender, data);
        bool freed = t_receiving.back().freed;
        t_receiving.pop_back();
        if (!freed) l->o_state->receiving.fetch_sub(1);
    }
    std::lock_guard<std::mutex> lk(st->m);
    if (--st->delivering == 0 && st->listeners_holes) {
        std::erase(st->listeners, nullptr);
        st->listeners_holes = false;
    }
}

// A notification of an object sent while the same thread is still delivering
// another one of that object waits until that one has reached every listener,
// so listeners hear an object's notifications in the order they were sent.
struct Delivery {
    Object* server;
    std::vector<std::pair<Symbol*, void*>> waiting;
};
thread_local std::vector<Delivery*> t_deliveries;

// The box is held for the delivery too: a listener may delete it.
void deliver(Object* x, Symbol* msg, void* data) {
    notify_listeners(x, x, msg, data);
    Object* b = object_get_box(x);
    if (!b || b == x || !detail::try_retain(b)) return;
    notify_listeners(b, b, msg, data);
    object_free(b);
}

}  // namespace

namespace detail {

void drop_listener(ObjectState* st, Object* l) {
    auto it = std::find(st->listeners.begin(), st->listeners.end(), l);
    if (it == st->listeners.end()) return;
    if (st->delivering > 0) {
        *it = nullptr;
        st->listeners_holes = true;
    } else {
        st->listeners.erase(it);
    }
}

void drop_listeners(Object* x) {
    std::vector<Object*> listeners;
    {
        std::lock_guard<std::mutex> lk(x->o_state->m);
        for (Object* l : x->o_state->listeners)
            if (l) listeners.push_back(l);
    }
    for (Object* l : listeners) object_detach_byptr(l, x);
}

long receiving_on_this_thread(Object* x) {
    long own = 0;
    for (Receiving& r : t_receiving) {
        if (r.listener != x || r.freed) continue;
        r.freed = true;
        ++own;
    }
    return own;
}

}  // namespace detail

Err object_attach_byptr(Object* client, Object* server) {
    if (!client || !server || !client->o_state || !server->o_state) return ERR_INVALID_PTR;
    PairLock lock(client, server);
    auto& ls = server->o_state->listeners;
    if (std::find(ls.begin(), ls.end(), client) == ls.end()) {
        ls.push_back(client);
        client->o_state->servers.push_back(server);
        server->o_state->linked.store(true, std::memory_order_release);
        client->o_state->linked.store(true, std::memory_order_release);
    }
    return ERR_NONE;
}

Err object_attach_byptr_register(Object* client, Object* server, Symbol* ns) {
    if (!server || !server->o_state) return ERR_INVALID_PTR;
    Symbol *rns, *rname;
    if (object_findregisteredbyptr(&rns, &rname, server) != ERR_NONE &&
        !object_register(ns, symbol_unique(), server))
        return ERR_GENERIC;
    return object_attach_byptr(client, server);
}

namespace {
Err detach_held(Object* client, Object* server);
}  // namespace

Err object_detach_byptr(Object* client, Object* server) {
    if (!client || !client->o_state || !server) return ERR_INVALID_PTR;
    // The server may be gone already: a freed server leaves its clients'
    // lists before it is destroyed, so only one the client still lists is
    // touched, held while it is.
    {
        std::lock_guard<std::mutex> lk(client->o_state->m);
        auto& sv = client->o_state->servers;
        if (std::find(sv.begin(), sv.end(), server) == sv.end()) return ERR_GENERIC;
        if (!detail::try_retain(server)) return ERR_GENERIC;  // being freed: it leaves by itself
    }
    Err e = detach_held(client, server);
    object_free(server);
    return e;
}

namespace {

Err detach_held(Object* client, Object* server) {
    PairLock lock(client, server);
    auto& ls = server->o_state->listeners;
    if (std::find(ls.begin(), ls.end(), client) == ls.end()) return ERR_GENERIC;
    detail::drop_listener(server->o_state, client);
    auto& sv = client->o_state->servers;
    if (auto it = std::find(sv.begin(), sv.end(), server); it != sv.end()) sv.erase(it);
    return ERR_NONE;
}

}  // namespace

Err object_notify(Object* x, Symbol* msg, void* data) {
    if (!x || !x->o_state) return ERR_INVALID_PTR;
    for (Delivery* d : t_deliveries) {
        if (d->server != x) continue;
        d->waiting.emplace_back(msg, data);
        return ERR_NONE;
    }
    // A listener may free `x`: it lives until the delivery ends (unless it is
    // already being freed, which is what this delivery may be telling).
    bool held = detail::try_retain(x);
    Delivery d{x, {}};
    t_deliveries.push_back(&d);
    deliver(x, msg, data);
    for (size_t i = 0; i < d.waiting.size(); ++i)
        deliver(x, d.waiting[i].first, d.waiting[i].second);
    t_deliveries.pop_back();
    if (held) object_free(x);
    return ERR_NONE;
}

}  // namespace zolt
