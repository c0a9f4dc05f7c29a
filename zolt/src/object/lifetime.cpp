// Allocation, references and the free of host objects.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <thread>

#include "internal/internal.h"
#include "internal/object_internal.h"
#include "internal/pointer_set.h"
#include "zolt/sched.h"

namespace zolt {

namespace {

std::mutex g_live_mutex;
detail::AlignedSet& live() {
    static auto* s = new detail::AlignedSet;
    return *s;
}

// Whether anything was ever attached to the object: listeners, objects it
// listens to, an extension record (which holds its box) or outlets. Most
// objects (records, entries, container contents) never have any, and their
// free skips the steps that undo attachments.
bool attached(const detail::ObjectState* st) {
    return st->linked.load(std::memory_order_acquire);
}

std::atomic<long> g_alloc_failures{0};

// The bookkeeping lives in the same block, after the instance.
size_t state_offset(const Class* c) {
    constexpr size_t a = alignof(detail::ObjectState);
    return (c->size + a - 1) / a * a;
}

}  // namespace

Object* object_alloc(Class* c) {
    if (!c) return nullptr;
    for (long n = g_alloc_failures.load(); n > 0;) {
        if (g_alloc_failures.compare_exchange_weak(n, n - 1)) return nullptr;
    }
    static_assert(alignof(detail::ObjectState) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ % 16 == 0,
                  "the live set takes 16-byte aligned blocks");
    size_t offset = state_offset(c);
    void* mem = ::operator new(offset + sizeof(detail::ObjectState), std::nothrow);
    if (!mem) return nullptr;
    try {
        std::lock_guard<std::mutex> lk(g_live_mutex);
        live().insert(static_cast<Object*>(mem));
    } catch (const std::bad_alloc&) {
        ::operator delete(mem);
        return nullptr;
    }
    auto* st = new (static_cast<char*>(mem) + offset) detail::ObjectState;
    c->construct(mem);
    auto* x = static_cast<Object*>(mem);
    x->o_class = c;
    x->o_state = st;
    return x;
}

void host::set_alloc_failures(long count) {
    g_alloc_failures = count;
}

void object_retain(Object* x) {
    if (x && x->o_state) x->o_state->refs.fetch_add(1);
}

bool detail::try_retain(Object* x) {
    if (!x || !x->o_state) return false;
    std::atomic<long>& refs = x->o_state->refs;
    for (long n = refs.load(); n > 0;)
        if (refs.compare_exchange_weak(n, n + 1)) return true;
    return false;
}

bool object_valid(Object* x) {
    if (!x) return false;
    std::lock_guard<std::mutex> lk(g_live_mutex);
    return live().contains(x);
}

namespace {

// The free of an object whose last reference was just dropped.
void tear_down(Object* x) {
    detail::ObjectState* st = x->o_state;
    object_unregister(x);
    // Nobody hears the free of an object without listeners or a box.
    bool was_attached = attached(st);
    if (was_attached) object_notify(x, detail::cs()->s_free, nullptr);
    if (st->queued.load(std::memory_order_acquire)) host::drop_queued(x);

    // Stop listening before the free routine tears the object down: leave
    // every server's list, so no new "notify" call into `x` starts, then wait
    // for those under way on other threads (this thread's own are its callers).
    std::vector<Object*> servers;
    if (was_attached) {
        {
            std::lock_guard<std::mutex> lk(st->m);
            servers.swap(st->servers);
        }
        for (Object* s : servers) {
            std::lock_guard<std::mutex> lk(s->o_state->m);
            detail::drop_listener(s->o_state, x);
        }
    }
    long own = detail::receiving_on_this_thread(x);
    while (st->receiving.load() > own) std::this_thread::yield();

    if (const detail::Erased& f = x->o_class->free_routine; f.fn) {
        std::tuple<> none;
        f.call(f.fn, x, &none, nullptr);
    }

    // Objects still listening to `x` forget it; attachments the free routine
    // made are dropped too.
    if (was_attached || attached(st)) {
        std::vector<Object*> listeners;
        {
            std::lock_guard<std::mutex> lk(st->m);
            listeners.swap(st->listeners);
            servers.clear();
            servers.swap(st->servers);
        }
        for (Object* s : servers) {
            std::lock_guard<std::mutex> lk(s->o_state->m);
            detail::drop_listener(s->o_state, x);
        }
        for (Object* l : listeners) {
            if (!l) continue;
            std::lock_guard<std::mutex> lk(l->o_state->m);
            auto& v = l->o_state->servers;
            v.erase(std::remove(v.begin(), v.end(), x), v.end());
        }

        std::vector<detail::ObexEntry> obex;
        std::vector<Outlet*> outlets;
        {
            std::lock_guard<std::mutex> lk(st->m);
            obex.swap(st->obex);
            outlets.swap(st->outlets);
        }
        for (auto it = obex.rbegin(); it != obex.rend(); ++it)
            if (it->owned && it->value) object_free(it->value);
        for (Outlet* o : outlets) object_free(o);
    }

    {
        std::lock_guard<std::mutex> lk(g_live_mutex);
        live().erase(x);
    }
    Class* c = x->o_class;
    c->destroy(x);
    st->~ObjectState();
    ::operator delete(static_cast<void*>(x));
}

}  // namespace

Err object_free(Object* x) {
    if (!x) return ERR_INVALID_PTR;
    detail::ObjectState* st = x->o_state;
    if (!st) return ERR_GENERIC;
    long before = st->refs.fetch_sub(1);
    if (before > 1) return ERR_NONE;
    if (before < 1) return ERR_GENERIC;  // already being torn down
    tear_down(x);
    return ERR_NONE;
}

bool detail::free_unless_held(Object* x) {
    std::atomic<long>& refs = x->o_state->refs;
    for (long n = refs.load(); n == 1;) {
        if (refs.compare_exchange_weak(n, 0)) {
            tear_down(x);
            return true;
        }
    }
    return false;
}

Object* object_clone(Object* x) {
    if (!x || !x->o_class || !x->o_class->clone) return nullptr;
    return x->o_class->clone(x);
}

Symbol* object_classname(Object* x) {
    return x && x->o_class ? x->o_class->name : nullptr;
}

bool object_classname_compare(Object* x, Symbol* name) {
    return x && x->o_class && x->o_class->name == name;
}

}  // namespace zolt
