#include "clients/lifetime.h"

#include <algorithm>
#include <thread>
#include <vector>

#include "clients/items.h"
#include "storage/storage.h"

namespace vrex {

using namespace zolt;

Walk::Walk(Storage* x) : count_(x->walks) {
    // A reclaim may move the phase on between the read and the count: the walk
    // then counts itself in the new phase, which the next reclaim waits for.
    for (;;) {
        phase_ = count_.phase.load();
        count_.open[phase_].fetch_add(1);
        if (count_.phase.load() == phase_) return;
        count_.open[phase_].fetch_sub(1);
    }
}

Walk::~Walk() {
    count_.open[phase_].fetch_sub(1);
}

void retire(Storage* x, Object* o) {
    x->retired.push_back(o);
    qelem_set(x->reclaim_task);  // any thread; runs on the main thread
}

void reclaim(Storage* x) {
    if (x->retired.empty()) return;
    std::vector<Object*> doomed;
    doomed.swap(x->retired);
    // Walks that start from now on can't find what was retired; those under
    // way in the old phase may hold it.
    uint32_t old = x->walks.phase.load();
    x->walks.phase.store(old ^ 1);
    while (x->walks.open[old].load() != 0) std::this_thread::yield();
    for (Object* o : doomed) object_free(o);
}

void reclaim_now(Storage* x) {
    std::vector<Object*> doomed;
    doomed.swap(x->retired);
    for (Object* o : doomed) object_free(o);
}

namespace {

// The records whose boxes this thread holds now, innermost last.
thread_local std::vector<const Item*> t_box_uses;

}  // namespace

BoxUse::BoxUse(Item* r) : r_(r) {
    // Counted before the box is read: an unbinding that clears the box and
    // then finds no user can't have been overtaken by this read.
    r->box_users.fetch_add(1);
    box_ = r->box;
    t_box_uses.push_back(r);
}

BoxUse::~BoxUse() {
    t_box_uses.pop_back();
    r_->box_users.fetch_sub(1);
}

void box_uses_wait(Item* r) {
    // This thread's own uses (a client whose value change unbinds it) go on
    // after the unbinding returns: only the others are waited for.
    auto own = static_cast<uint32_t>(std::count(t_box_uses.begin(), t_box_uses.end(), r));
    while (r->box_users.load() > own) std::this_thread::yield();
}

}  // namespace vrex
