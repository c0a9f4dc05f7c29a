#include "storage/messages.h"

#include <cstdio>

#include "clients/binding/bubble.h"
#include "clients/discovery.h"
#include "clients/settings.h"
#include "files/box_state.h"
#include "files/close.h"
#include "files/file_ops.h"
#include "files/json.h"
#include "recall/interp.h"
#include "recall/multi.h"
#include "recall/named.h"
#include "recall/recall.h"
#include "recall/value.h"
#include "slots/access.h"
#include "slots/edit.h"
#include "slots/names.h"
#include "slots/store.h"
#include "storage/defer.h"
#include "storage/lifecycle.h"
#include "storage/notify.h"
#include "storage/storage.h"
#include "windows/window.h"

namespace vrex {

using namespace zolt;

namespace {

int64_t storage_isgreedy(Storage* x) {
    return x->greedy == 1;
}

void storage_bubble_now(Storage* x, Symbol* selector) {
    bubble_now(x, selector);
}

int64_t storage_vrexstorage_new(Storage*, Patcher**, Symbol**, int64_t, int64_t) {
    return 0;
}

Patcher* storage_getp(Storage* x) {
    return x->patcher;
}

Symbol* storage_getn(Storage* x) {
    return x->name;
}

}  // namespace

void storage_assist(Storage*, void*, int64_t io, int64_t, char* text) {
    std::snprintf(text, kAssistTextSize, "%s",
                  io == ASSIST_OUTLET ? "dumpout" : "int, float, messages");
}

// The class's message table, in registration order. A message whose handler
// is not built yet is not registered, so it is refused like any unknown one.
//
// Threads: any message may arrive on the scheduler thread. These run where
// they arrive, being safe there (the records they reach are held by a Walk,
// the slot maps have a lock of their own, the fields they read are published
// atomically or guarded, and their output and window requests may come from
// any thread):
//   store storenext storeagain int float recall fade recallmulti
//   getslotlist getstoredvalue setstoredvalue setall slotname getslotname
//   getslotnamelist getedited getcurrent lock lockall getlockedslots
// The others read or change what only the main thread may touch (the client
// hierarchy and the clients' settings, every slot at once, the files), and
// are carried to the main thread with their arguments: registered through
// on_main_thread below, or deferring themselves (read readagain write
// writeagain writexml writejson purge fillempty dump grab locate anything
// clientwindow storagewindow client_close storage_close). The host carries attribute
// messages there itself. Of the private methods, "notify" (a client's change
// report) runs on any thread, the ones other storage objects call
// ("usedslotlist", "isusedslot", "slotname_get", "isedited") are safe on any
// thread, and the rest are host and family calls made on the main thread.
void storage_messages_register(Class* c) {
    constexpr ArgKind gimme = ArgKind::Gimme;
    constexpr ArgKind none = ArgKind::None;
    constexpr ArgKind cant = ArgKind::Cant;
    class_addmethod(c, "store", storage_store, gimme);
    class_addmethod(c, "storenext", storage_store, gimme);
    class_addmethod(c, "storeagain", storage_store, gimme);
    class_addmethod(c, "int", storage_int, ArgKind::Long);
    class_addmethod(c, "float", storage_float, ArgKind::Float);
    class_addmethod(c, "recall", storage_recall, gimme);
    class_addmethod(c, "recallmulti", storage_recallmulti, gimme);
    class_addmethod(c, "fade", storage_recall, gimme);
    class_addmethod(c, "grab", storage_grab, none);
    class_addmethod(c, "anything", storage_anything, gimme);
    class_addmethod(c, "getslotlist", access_getslotlist, none);
    class_addmethod(c, "getclientlist", on_main_thread<settings_getclientlist>, none);
    class_addmethod(c, "getstoredvalue", access_getstoredvalue, gimme);
    class_addmethod(c, "setstoredvalue", access_setstoredvalue, gimme);
    class_addmethod(c, "setall", access_setall, gimme);
    class_addmethod(c, "dump", storage_dump, none);
    class_addmethod(c, "slotname", names_slotname, gimme);
    class_addmethod(c, "getslotname", names_getslotname, ArgKind::Long);
    class_addmethod(c, "getslotnamelist", names_getslotnamelist, ArgKind::DefLong);
    class_addmethod(c, "locate", storage_locate, gimme);
    class_addmethod(c, "purge", edit_purge, none);
    class_addmethod(c, "getedited", access_getedited, none);
    class_addmethod(c, "getcurrent", access_getcurrent, none);
    class_addmethod(c, "insert", on_main_thread<edit_insert>, ArgKind::Long);
    class_addmethod(c, "remove", on_main_thread<edit_remove>, ArgKind::Long);
    class_addmethod(c, "renumber", on_main_thread<edit_renumber>, none);
    class_addmethod(c, "delete", on_main_thread<edit_delete>, gimme);
    class_addmethod(c, "clear", on_main_thread<edit_clear>, none);
    class_addmethod(c, "copy", on_main_thread<edit_copy>, gimme);
    class_addmethod(c, "fillempty", edit_fillempty, none);
    for (const char* name : {"write", "writeagain", "writexml", "writejson"})
        class_addmethod(c, name, file_write, gimme);
    for (const char* name : {"read", "readagain"}) class_addmethod(c, name, file_read, gimme);
    class_addmethod(c, "interp", on_main_thread<storage_interp>, gimme);
    class_addmethod(c, "getinterp", on_main_thread<storage_getinterp>, gimme);
    class_addmethod(c, "priority", on_main_thread<settings_priority>, gimme);
    class_addmethod(c, "active", on_main_thread<settings_active>, gimme);
    class_addmethod(c, "getpriority", on_main_thread<settings_getpriority>, gimme);
    class_addmethod(c, "getactive", on_main_thread<settings_getactive>, gimme);
    class_addmethod(c, "alias", on_main_thread<settings_alias>, gimme);
    class_addmethod(c, "getalias", on_main_thread<settings_getalias>, gimme);
    class_addmethod(c, "resolvealias", on_main_thread<settings_resolvealias>, gimme);
    class_addmethod(c, "subscribe", on_main_thread<settings_subscribe>, gimme);
    class_addmethod(c, "unsubscribe", on_main_thread<settings_unsubscribe>, gimme);
    class_addmethod(c, "getsubscriptionlist", on_main_thread<settings_getsubscriptionlist>, none);
    class_addmethod(c, "clientwindow", storage_clientwindow, gimme);
    class_addmethod(c, "storagewindow", storage_storagewindow, gimme);
    class_addmethod(c, "client_close", storage_client_close, none);
    class_addmethod(c, "storage_close", storage_storage_close, none);
    class_addmethod(c, "clientwindow_get", storage_clientwindow_get, cant);
    class_addmethod(c, "storagewindow_get", storage_storagewindow_get, cant);
    class_addmethod(c, "lock", names_lock, gimme);
    class_addmethod(c, "lockall", names_lockall, gimme);
    class_addmethod(c, "getlockedslots", names_getlockedslots, none);
    class_addmethod(c, "filechanged", storage_filechanged, cant);
    class_addmethod(c, "isgreedy", storage_isgreedy, cant);
    class_addmethod(c, "isvrexstorage", method_true, cant);
    class_addmethod(c, "bubble_now", storage_bubble_now, cant);
    class_addmethod(c, "vrex_new", offer_vrex, cant);
    class_addmethod(c, "autovrex_new", offer_autovrex, cant);
    class_addmethod(c, "vrexstorage_new", storage_vrexstorage_new, cant);
    class_addmethod(c, "getp", storage_getp, cant);
    class_addmethod(c, "getn", storage_getn, cant);
    class_addmethod(c, "getvalueof", storage_getvalueof, cant);
    class_addmethod(c, "setvalueof", storage_setvalueof, cant);
    class_addmethod(c, "getvalueof_ext", storage_getvalueof_ext, cant);
    class_addmethod(c, "setvalueof_ext", storage_setvalueof_ext, cant);
    class_addmethod(c, "getitemlist", settings_getitemlist, cant);
    class_addmethod(c, "usedslotlist", access_usedslotlist, cant);
    class_addmethod(c, "isusedslot", access_isusedslot, cant);
    class_addmethod(c, "slotname_get", names_slotname_get, cant);
    class_addmethod(c, "isedited", access_isedited, cant);
    class_addmethod(c, "appendtodictionary", storage_appendtodictionary, cant);
    class_addmethod(c, "dblclick", storage_dblclick, cant);
    class_addmethod(c, "notify", storage_notify, cant);
    class_addmethod(c, "assist", storage_assist, cant);
    class_addmethod(c, "freebang", storage_freebang, cant);
    class_addmethod(c, "loadbang", storage_loadbang, cant);
    class_addmethod(c, "fileusage", storage_fileusage, cant);
    class_addmethod(c, "forbidclose", storage_forbidclose, cant);
    class_addmethod(c, "close_canceled", storage_close_canceled, cant);
}

}  // namespace vrex
