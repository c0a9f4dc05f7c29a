#include "windows/refresh.h"

#include "storage/storage.h"
#include "windows/list.h"
#include "windows/storage_list.h"
#include "windows/vocab.h"
#include "windows/window.h"

namespace vrex {

using namespace zolt;

namespace {

// What a request of another thread leaves for the main thread. Requests
// merge: the rows are drawn again whole, the slot columns rebuilt from the
// used slots, and of the "setslot" requests the last one counts.
enum : uint8_t {
    CLIENT_ROWS = 1,   // redraw the client window's rows
    STORAGE_ROWS = 2,  // redraw the storage window's rows
    SLOT_COLUMNS = 4,  // the storage window's slot columns follow the used slots again
    SETSLOT = 8,       // the storage window's highlight
    ROWS = 16,         // both windows collect their rows again
};

ListBox* list_of(Object* w) {
    return w ? window_list(static_cast<Window*>(w)) : nullptr;
}
JDataview* dv_of(Object* w) {
    ListBox* l = list_of(w);
    return l ? l->dv : nullptr;
}
StorageList* storage_list(Storage* x) {
    return static_cast<StorageList*>(list_of(x->storage_window));
}

// Off the main thread: leaves `what` for the main thread and answers true.
bool carried(Storage* x, uint8_t what) {
    if (systhread_ismainthread()) return false;
    {
        std::lock_guard<std::mutex> lk(x->window_requests.lock);
        x->window_requests.due |= what;
    }
    qelem_set(x->window_requests.task);
    return true;
}

void redraw_all(Object* w) {
    if (JDataview* dv = dv_of(w)) jdataview_redrawrow(dv, nullptr);
}

void take_requests(Object* o) {
    auto* x = static_cast<Storage*>(o);
    WindowRequests& q = x->window_requests;
    uint8_t due;
    int32_t a, b;
    double position;
    {
        std::lock_guard<std::mutex> lk(q.lock);
        due = q.due;
        q.due = 0;
        a = q.slot_a;
        b = q.slot_b;
        position = q.position;
    }
    if (due & ROWS) windows_rebuild_lists(x);
    if (due & SLOT_COLUMNS) windows_storage_rebuild_slots(x);
    if (due & SETSLOT) windows_storage_setslot(x, a, b, position);
    if (due & CLIENT_ROWS) redraw_all(x->client_window);
    if (due & STORAGE_ROWS) redraw_all(x->storage_window);
}

}  // namespace

void windows_requests_init(Storage* x) {
    x->window_requests.task = qelem_new(x, take_requests);
}

void windows_requests_free(Storage* x) {
    if (x->window_requests.task) qelem_free(x->window_requests.task);
    x->window_requests.task = nullptr;
}

void windows_rebuild_lists(Storage* x) {
    if (carried(x, ROWS)) return;
    for (Object* w : {x->client_window, x->storage_window})
        if (ListBox* l = list_of(w)) list_rebuild(l);
}

void windows_retitle(Storage* x) {
    for (Object* w : {x->client_window, x->storage_window})
        if (w) window_retitle(static_cast<Window*>(w));
}

void windows_refresh_contents(Storage* x) {
    if (carried(x, CLIENT_ROWS | STORAGE_ROWS)) return;
    redraw_all(x->client_window);
    redraw_all(x->storage_window);
}

void windows_refresh_storage(Storage* x) {
    if (carried(x, STORAGE_ROWS)) return;
    redraw_all(x->storage_window);
}

void windows_forget_row(Storage* x, Item* r) {
    if (carried(x, ROWS)) return;
    for (Object* w : {x->client_window, x->storage_window})
        if (w) object_method_imp(w, wsym.delete1row, static_cast<void*>(r));
}

void windows_refresh_rows(Storage* x, Item* r) {
    if (carried(x, CLIENT_ROWS | STORAGE_ROWS)) return;
    for (Object* w : {x->client_window, x->storage_window})
        if (JDataview* dv = dv_of(w)) jdataview_redrawrow(dv, r);
}

void windows_refresh_cell(Storage* x, Item* r, Symbol* column) {
    if (carried(x, CLIENT_ROWS)) return;
    if (JDataview* dv = dv_of(x->client_window)) jdataview_redrawcell(dv, column, r);
}

void windows_storage_addslot(Storage* x, int64_t slot) {
    if (carried(x, SLOT_COLUMNS | STORAGE_ROWS)) return;
    if (Object* w = x->storage_window) object_method_imp(w, wsym.addslot, slot, int64_t{1});
}

void windows_storage_setslot(Storage* x, int64_t a, int64_t b, double position) {
    WindowRequests& q = x->window_requests;
    bool main = systhread_ismainthread();
    {
        // The latest request counts: one carried out here drops one left earlier.
        std::lock_guard<std::mutex> lk(q.lock);
        if (main) {
            q.due &= static_cast<uint8_t>(~SETSLOT);
        } else {
            q.slot_a = static_cast<int32_t>(a);
            q.slot_b = static_cast<int32_t>(b);
            q.position = position;
            q.due |= SETSLOT;
        }
    }
    if (!main) {
        qelem_set(q.task);
        return;
    }
    if (Object* w = x->storage_window) object_method_imp(w, wsym.setslot, a, b, position);
}

void windows_storage_slotname(Storage* x, int64_t slot, Symbol* name, bool locked) {
    if (carried(x, SLOT_COLUMNS)) return;
    if (StorageList* l = storage_list(x)) storage_list_slotname(l, slot, name, locked);
}

void windows_storage_removeslot(Storage* x, int64_t slot) {
    if (carried(x, SLOT_COLUMNS | STORAGE_ROWS)) return;
    if (Object* w = x->storage_window) object_method_imp(w, wsym.removeslot, slot);
}

void windows_storage_rebuild_slots(Storage* x) {
    if (carried(x, SLOT_COLUMNS | STORAGE_ROWS)) return;
    if (StorageList* l = storage_list(x)) storage_list_rebuild_slots(l);
}

}  // namespace vrex
