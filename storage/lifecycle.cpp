#include "storage/lifecycle.h"

#include "clients/binding/bubble.h"
#include "clients/binding/host_object.h"
#include "clients/binding/layer.h"
#include "clients/binding/names.h"
#include "clients/binding/vocab.h"
#include "clients/discovery.h"
#include "clients/items.h"
#include "clients/lifetime.h"
#include "clients/settings.h"
#include "files/box_state.h"
#include "files/close.h"
#include "files/file_name.h"
#include "files/file_ops.h"
#include "host/vocab.h"
#include "module/classes.h"
#include "recall/params.h"
#include "recall/value.h"
#include "storage/rename.h"
#include "storage/storage.h"
#include "windows/refresh.h"
#include "zolt/console.h"

namespace vrex {

using namespace zolt;

namespace {

Hashtab* table_of_references() {
    Hashtab* h = hashtab_new(0);
    if (h) hashtab_flags(h, OBJ_FLAG_REF);
    return h;
}

void read_worker(Object* x, Symbol* s, Atoms args) {
    file_read_worker(static_cast<Storage*>(x), s, args);
}

// `wanted` as the box's name: the one it carries when that counts as `wanted`,
// else `wanted` (or a fresh name) given to it; null when the box refuses it.
Symbol* name_box_as(Storage* x, Symbol* wanted) {
    if (Symbol* kept = settled_name(x->patcher, x->box, wanted)) return kept;
    Symbol* named = storage_name_box(x, x->box, has_name(wanted) ? wanted : symbol_unique());
    if (named && x->dirty) jpatcher_set_dirty(x->patcher, true);
    return named;
}

// The name start-up settles. A name the box refuses (one given with "@name"
// before the box existed, or a leading argument the host rejects) is posted
// once and replaced by the name creation gave, else by the name the box
// carries, else by a fresh one, so that the object still starts. Null only
// when the box refuses every name (or there is no box).
Symbol* startup_name(Storage* x) {
    if (Symbol* name = name_box_as(x, x->name)) return name;
    object_error(x, "could not change object name");
    if (x->box && x->creation_name != x->name) {
        if (Symbol* name = name_box_as(x, x->creation_name)) {
            x->default_file_name = x->creation_file_name;
            return name;
        }
    }
    Symbol* name = x->box ? name_box_as(x, fam.empty) : nullptr;
    if (name) x->default_file_name = suffixed_file_name(name, x->file_format);
    return name;
}

void startup_task(Storage* x) {
    if (!x->box) {
        Object* box = nullptr;
        object_obex_lookup(x, fam.pound_b, &box);
        x->box = static_cast<Box*>(box);
        if (box) object_attach_byptr_register(x, box, ns_box());
    }

    Symbol* name = startup_name(x);
    if (!name) return;
    x->name = name;

    rebuild(x, true);
    refresh_both_windows(x);
    int64_t restored = param_info12(x);
    x->initialising = 0;

    if (x->box_dictionary) {
        box_state_restore(x, x->box_dictionary);
        release(x->box_dictionary);
    }
    if (restored) {
        if (x->last_dictionary) last_dictionary_load(x);
    } else if (x->autorestore) {
        Atom file = atom_sym(has_name(x->filename) ? x->filename : x->default_file_name);
        x->startup_load = 1;
        defer(x, read_worker, voc.read, Atoms(&file, 1));
    }
    aliases_resolve(x);
    if (!x->building) windows_refresh_contents(x);
    if (x->pending_value) pending_value_apply(x);
    bubble_now(x, nullptr);
}

void rebuild_task(Storage* x) {
    if (x->initialising) return;
    uint8_t held = x->outputmode;
    x->outputmode = 0;
    rebuild(x, false);
    refresh_both_windows(x);
    x->outputmode = held;
}

void refresh_task(Storage* x) {
    refresh_both_windows(x);
}

// The tasks take the host's own signature: the object comes as its header.
void run_startup(Object* x) {
    startup_task(static_cast<Storage*>(x));
}
void run_rebuild(Object* x) {
    rebuild_task(static_cast<Storage*>(x));
}
void run_refresh(Object* x) {
    refresh_task(static_cast<Storage*>(x));
}
void run_reclaim(Object* x) {
    reclaim(static_cast<Storage*>(x));
}

void free_task(Qelem*& q) {
    if (q) qelem_free(q);
    q = nullptr;
}

}  // namespace

Object* storage_new(Symbol*, Atoms args) {
    Symbol* first = leading_symbol(args, 0);
    Symbol* second = leading_symbol(args, 1);

    auto* x = static_cast<Storage*>(object_alloc(classes.storage));
    if (!x) return nullptr;
    x->patcher = static_cast<Patcher*>(fam.pound_p->s_thing);
    bool named = has_name(first);
    x->name = named ? first : symbol_unique();
    object_obex_store(x, com->s_dumpout, outlet_new(x, nullptr));
    x->default_file_name = suffixed_file_name(has_name(second) ? second : x->name, x->file_format);
    x->explicit_file_name = named ? x->default_file_name : nullptr;
    x->creation_name = x->name;
    x->creation_file_name = x->default_file_name;

    x->xml.slot_name = fam.empty;
    x->filename = fam.empty;
    x->alias_table = table_of_references();
    // Its lookup records are freed by the storage object (retired when they leave).
    x->lookup_table = table_of_references();
    x->name_table = table_of_references();
    x->subscriptions = table_of_references();
    x->startup_task = qelem_new(static_cast<Object*>(x), run_startup);
    x->rebuild_task = qelem_new(static_cast<Object*>(x), run_rebuild);
    x->refresh_task = qelem_new(static_cast<Object*>(x), run_refresh);
    x->reclaim_task = qelem_new(static_cast<Object*>(x), run_reclaim);
    windows_requests_init(x);

    param_init(x);
    fam.pound_x->s_thing = x;
    object_attach_byptr_register(x, x, ns_box());
    attr_args_process(x, args);

    Object* saved = voc.pound_d->s_thing;
    if (saved && object_classname(saved) == sym_dictionary())
        x->box_dictionary = static_cast<Dictionary*>(object_clone(saved));

    if (!in_context(EVENTCONTEXT_LOADING)) {
        x->startup_scheduled = 1;
        qelem_set(x->startup_task);
    }
    return x;
}

// Only while initialising: a start-up that has run would otherwise run again
// on a second "loadbang" and read the preset file over unsaved slots.
void storage_loadbang(Storage* x) {
    if (!x->startup_scheduled && x->initialising) startup_task(x);
}

void storage_freebang(Storage* x) {
    x->freebang_heard = 1;
    if (x->savemode && !x->close_guard) close_protect(x);
}

void refresh_both_windows(Storage* x) {
    object_attr_setlong(x, voc.flat, x->flat);
}

void storage_free(Storage* x) {
    // Once per free: the user is not asked again what can't be refused anyway.
    if (!x->freebang_heard) close_protect(x);
    param_free(x);
    registered_values_free(x);
    if (x->box) object_detach_byptr(x, x->box);
    x->box = nullptr;
    object_detach_byptr(x, x);
    release(x->file_watcher);
    free_task(x->startup_task);
    free_task(x->rebuild_task);
    free_task(x->refresh_task);
    windows_requests_free(x);
    release(x->client_window);
    release(x->storage_window);
    items_free(x);
    reclaim_now(x);
    free_task(x->reclaim_task);
    x->slot_maps.clear();
    release(x->alias_table);
    release(x->lookup_table);
    release(x->name_table);
    release(x->subscriptions);
    release(x->last_dictionary);
    release(x->box_dictionary);
    if (Hashtab* placeholders = x->placeholders) object_free(placeholders);
    x->placeholders = nullptr;
    release(x->pending_value);
    if (fam.pound_x->s_thing == x) fam.pound_x->s_thing = nullptr;
}

}  // namespace vrex
