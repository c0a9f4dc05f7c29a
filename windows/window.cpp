/*
 * Builds, tracks and tears down the two editor windows of a storage object. A storage message
 * opens a window through window_open, which makes a patcher, puts a line and a list box in it and
 * attaches the window to both patcher and list, so that window_notify hears when they change or
 * go. A window can end from either side: the storage object frees it, or its patcher is freed
 * first and takes the window along. Both ways store the rectangle for the next window of that
 * kind. Messages that open or close windows carry themselves to the main thread first.
 */
#include "windows/window.h"

#include <cstdio>
#include <string>

#include "clients/binding/vocab.h"
#include "host/vocab.h"
#include "module/classes.h"
#include "storage/storage.h"
#include "windows/list.h"
#include "windows/rects.h"
#include "windows/storage_list.h"
#include "windows/vocab.h"
#include "zolt/sched.h"
#include "zolt/symbols.h"

namespace vrex {

using namespace zolt;

namespace {

// The class pointer is what tells the two kinds apart; a window of another class than the client
// one counts as a storage window.
bool is_client_window(const Window* w) {
    return w->o_class == classes.client_window;
}

WindowKind kind_of(const Window* w) {
    return is_client_window(w) ? WindowKind::Client : WindowKind::Storage;
}

// Goes through the box each time, so w->list must be null once the box is gone.
Object* list_object(Window* w) {
    return w->list ? jbox_get_object(w->list) : nullptr;
}

std::string title_of(Window* w) {
    char text[1024];
    // A name too long for the buffer is cut, not overrun. A storage object named foo gives "Client
    // Objects [foo]", one without a name gives empty brackets.
    std::snprintf(text, sizeof text,
                  is_client_window(w) ? "Client Objects [%s]" : "Storage Slots [%s]",
                  w->storage->name ? w->storage->name->s_name : "");
    return text;
}

// The title inside the creation text's quotes: a name may hold quotes and
// backslashes, which would otherwise end the quote or escape what follows.
std::string quoted(const std::string& s) {
    std::string out;
    for (char c : s) {
        // The backslash goes in front of the character, so a"b becomes a\"b and the parser reads
        // back the original name.
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// The rectangle the window had, as the one its kind opens with next.
void remember_where(Window* w) {
    // Asks the patcher for its view while there is one, since w->view may already be null. With
    // neither, the rectangle remembered before stays as it is.
    PatcherView* v = w->patcher ? jpatcher_get_firstview(w->patcher) : w->view;
    if (!v) return;
    Rect r;
    // A client window's view is asked with the getsaverect message, a storage window's rectangle
    // is read directly. The result is stored only when the call reports no error.
    Err e = is_client_window(w) ? static_cast<Err>(object_method_imp(v, wsym.getsaverect, &r))
                                : patcherview_get_rect(v, &r);
    if (e == ERR_NONE) remember_rect(kind_of(w), r);
}

// Steps of building the window's patcher; false when the patcher can't be made.
bool make_patcher(Window* w, const Rect& r) {
    static const char* const format =
        "@defrect %.6f %.6f %.6f %.6f @title \"%s\" @bgcolor %.6f %.6f %.6f %.6f @presentation 0 "
        "@toolbarid parameterwindow";
    std::string title = quoted(title_of(w));
    // Sized to fit: a rectangle far off screen has edges of hundreds of digits.
    int n = std::snprintf(nullptr, 0, format, r.x, r.y, r.width, r.height, title.c_str(), 1.0, 1.0,
                          1.0, 1.0);
    if (n < 0) return false;
    // The measured length leaves out the terminating zero. The second call is given size() + 1, so
    // the zero lands on the string's own terminator and the last character isn't cut off.
    std::string text(static_cast<size_t>(n), '\0');
    std::snprintf(text.data(), text.size() + 1, format, r.x, r.y, r.width, r.height, title.c_str(),
                  1.0, 1.0, 1.0, 1.0);
    std::vector<Atom> atoms;
    if (atom_setparse(text, atoms) != ERR_NONE) return false;
    Dictionary* d = attr_args_dictionary(atoms);
    if (!d) return false;
    Atom arg = atom_obj(d);
    // Main thread; the window owns the patcher it answers.
    w->patcher = static_cast<Patcher*>(object_new_typed(ns_nobox(), wsym.jpatcher, Atoms(&arg, 1)));
    // The dictionary served only to carry the creation attributes and is released whether or not a
    // patcher came back.
    object_free(d);
    return w->patcher != nullptr;
}

void dress_patcher(Window* w) {
    Patcher* p = w->patcher;
    jcolor_linkcolor(p, wsym.inspector_background, wsym.locked_bgcolor);
    object_attr_setlong(p, sym_nosave(), 1);
    object_attr_setlong(p, sym_toolbar(), 0);
    object_attr_setlong(p, sym_statusbar(), 0);
    object_attr_setlong(p, wsym.noedit, 1);
    object_method_parse(p, wsym.window, "nomenu");
    object_method_parse(p, wsym.window, "exec");
    // When attaching fails, the patcher is registered under a unique name and attached once more.
    // Without the attachment window_notify wouldn't learn that the patcher was freed.
    if (object_attach_byptr(w, p) != ERR_NONE) {
        object_register(ns_nobox(), symbol_unique(), p);
        object_attach_byptr(w, p);
    }
}

// The line takes the top unit and the list starts right below it, at y 1. Either box may fail to
// be made; its field is then null and the later code skips it.
void add_boxes(Window* w, const Rect& r, const char* list_class) {
    w->line =
        newobject_sprintf(w->patcher, "@zoltclass lume.line @patching_rect 0. 0. %.2f 1.", r.width);
    if (w->line)
        jcolor_linkcolor(jbox_get_object(w->line), wsym.toolbar_disabled_active, wsym.linecolor);
    w->list = newobject_sprintf(w->patcher,
                                "@zoltclass %s @patching_rect %.6f %.6f %.6f %.6f @fontname Arial "
                                "@fontsize 12. @rowheight 18.",
                                list_class, 0.0, 1.0, r.width, r.height);
    if (Object* l = list_object(w)) {
        // Lets window_notify clear w->list when the list object is freed on its own.
        object_attach_byptr(w, l);
        jcolor_linkcolor(l, wsym.inspector_background, wsym.brgba);
        jcolor_linkcolor(l, wsym.refbar_stripe2, wsym.brgba2);
    }
}

// Answers null when the window or its patcher can't be made, and the caller stores that null, so
// the next message tries again. The boxes need the patcher, and the list needs its storage object
// before it is filled.
Window* window_open(Storage* x, Class* c, WindowKind kind) {
    // Main thread; the storage object owns the window.
    auto* w = static_cast<Window*>(object_new_imp(ns_nobox(), class_nameget(c), x));
    if (!w) return nullptr;
    Rect r = remembered_rect(kind);
    if (!make_patcher(w, r)) {
        // window_free copes with this half-built window: patcher, view and list are still null, so
        // just the storage object is detached and the window unregistered.
        object_free(w);
        return nullptr;
    }
    dress_patcher(w);
    add_boxes(w, r, kind == WindowKind::Client ? "vrexwin_client" : "vrexwin_storage");
    object_method_imp(w->patcher, sym_front());
    w->view = jpatcher_get_firstview(w->patcher);
    if (w->view) {
        Atom owner = atom_obj(x);
        object_attr_setvalueof(w->view, sym_owner(), Atoms(&owner, 1));
    }
    object_register(ns_nobox(), symbol_unique(), w);
    object_attach_byptr_register(x, w, ns_box());
    // Attaching to the view is what brings its rectangle changes to window_notify, which then
    // resizes the boxes.
    if (w->view) object_attach_byptr(w, w->view);
    // Sent ahead of list_rebuild, so the list has been handed its storage object by the time its
    // rows are built.
    if (Object* l = list_object(w)) object_method_imp(l, wsym.setvsto, static_cast<Object*>(x));
    if (ListBox* l = window_list(w)) {
        list_rebuild(l);
        // The cast holds because a storage window is given a vrexwin_storage box above.
        if (kind == WindowKind::Storage) storage_list_rebuild_slots(static_cast<StorageList*>(l));
    }
    return w;
}

// The view's new size: the list fills it, the line runs along its top.
void place_boxes(Window* w) {
    Rect r;
    if (!w->view || patcherview_get_rect(w->view, &r) != ERR_NONE) return;
    Rect fill{0, 0, r.width, r.height};
    if (w->list) jbox_set_rect_for_view(w->list, w->view, &fill);
    Rect top{0, 0, r.width, 1};
    if (w->line) jbox_set_patching_rect(w->line, &top);
}

Object* window_new(Class* c, Storage* x) {
    auto* w = static_cast<Window*>(object_alloc(c));
    // The back pointer is needed from the start: titles read the storage object's name through it,
    // and window_free detaches from it.
    if (w) w->storage = x;
    return w;
}

// Made by the storage object only: the private creation takes it.
Object* client_window_new(Storage* x) {
    return window_new(classes.client_window, x);
}
Object* storage_window_new(Storage* x) {
    return window_new(classes.storage_window, x);
}

// Detaches from everything first, so that freeing the patcher below doesn't come back through
// window_notify and free this window a second time.
void window_free(Window* w) {
    if (w->storage) object_detach_byptr(w->storage, w);
    object_unregister(w);
    if (Object* l = list_object(w)) object_detach_byptr(w, l);
    if (w->view) object_detach_byptr(w, w->view);
    if (w->patcher) {
        // Has to happen while the patcher still exists, as the rectangle is read from its view.
        remember_where(w);
        object_detach_byptr(w, w->patcher);
        Patcher* p = w->patcher;
        w->patcher = nullptr;
        w->view = nullptr;
        object_free(p);
    }
}

Err window_notify(Window* w, Symbol*, Symbol* msg, Object* sender, void* data) {
    if (msg == com->s_free && sender == w->patcher) {
        // The patcher is going away by itself, so the window follows it. The rectangle is stored
        // before the pointers are cleared, and with patcher and list null, window_free neither
        // frees the patcher again nor reaches into boxes that went with it.
        object_detach_byptr(w, w->patcher);
        remember_where(w);
        w->patcher = nullptr;
        w->view = nullptr;
        w->list = w->line = nullptr;
        object_free(w);
    } else if (msg == com->s_free && sender == w->view) {
        w->view = nullptr;
    } else if (msg == com->s_free && w->list && sender == list_object(w)) {
        w->list = nullptr;
    } else if (msg == com->s_attr_modified && sender == w->view && data &&
               attr_name(static_cast<Attr*>(data)) == sym_rect()) {
        place_boxes(w);
    }
    return ERR_NONE;
}

void window_front(Window* w) {
    if (w->view) object_method_imp(w->view, sym_front());
}

void window_getviewer(Window* w, Object** out) {
    if (out) *out = list_object(w);
}

int64_t window_updatecommand(Window* w, Symbol* command, int64_t* checked) {
    // The check mark is set whatever the command is; the answer itself is whether the command is
    // enabled.
    if (checked) *checked = 1;
    return object_commandenabled(w, command);
}

void window_delete1row(Window* w, void* row) {
    if (ListBox* l = window_list(w)) jdataview_deleterow(l->dv, row);
}

void window_performsearch(Window* w, const char* text) {
    ListBox* l = window_list(w);
    if (!l) return;
    // Null and empty text both become the empty search symbol. The rebuild afterwards is what
    // applies the new search to the rows.
    l->search = text && *text ? gensym(text) : com->s_nothing;
    list_rebuild(l);
}

// The cast isn't checked for the list's kind. It relies on the slot messages being added to the
// storage window's class alone.
StorageList* storage_list_of(Window* w) {
    return static_cast<StorageList*>(window_list(w));
}

void window_addslot(Window* w, int64_t slot, int64_t visible) {
    if (StorageList* l = storage_list_of(w)) storage_list_addslot(l, slot, visible != 0);
}

void window_removeslot(Window* w, int64_t slot) {
    if (StorageList* l = storage_list_of(w)) storage_list_removeslot(l, slot);
}

void window_setslot(Window* w, int64_t a, int64_t b, double position) {
    if (StorageList* l = storage_list_of(w)) storage_list_setslot(l, a, b, position);
}

int64_t sidebar_command(Object*) {
    return 0;
}

// Windows are made and changed on the main thread: a message arriving on
// another one is carried there.
template <void (*F)(Storage*)>
void run_on_main(Object* x, Symbol*, Atoms) {
    // F tests the thread again, finds itself on the main one and does its work, so a message is
    // deferred once at most.
    F(static_cast<Storage*>(x));
}
// The same for messages that carry a symbol and arguments.
template <void (*F)(Storage*, Symbol*, Atoms)>
void run_gimme_on_main(Object* x, Symbol* s, Atoms args) {
    F(static_cast<Storage*>(x), s, args);
}

// Holds what both window classes share and leaves class_register to the caller, because the
// storage window still has messages of its own to add.
Class* window_class(const char* name, Object* (*creator)(Storage*)) {
    Class* c = class_new<Window>(name, creator, window_free);
    class_addmethod(c, "front", window_front, ArgKind::Cant);
    class_addmethod(c, "notify", window_notify, ArgKind::Cant);
    class_addmethod(c, "getviewer", window_getviewer, ArgKind::Cant);
    class_addmethod(c, "updatecommand", window_updatecommand, ArgKind::Cant);
    class_addmethod(c, "delete1row", window_delete1row, ArgKind::Cant);
    class_addmethod(c, "performsearch", window_performsearch, ArgKind::Cant);
    class_addcommand(c, wsym.sidebarsearchbarenabler, sidebar_command, method_true);
    return c;
}

}  // namespace

ListBox* window_list(Window* w) {
    Object* l = list_object(w);
    // The class is compared before the cast, so a box holding some other object answers null
    // instead of being read as a list.
    if (!l || (l->o_class != classes.client_list && l->o_class != classes.storage_list))
        return nullptr;
    return static_cast<ListBox*>(l);
}

void window_retitle(Window* w) {
    // The title is passed as a symbol and not parsed as text, so it goes in without the quoting
    // that make_patcher needs.
    if (w->patcher) object_attr_setsym(w->patcher, com->s_title, gensym(title_of(w)));
}

Class* client_window_class_register() {
    Class* c = window_class("vrexwin_cwin", client_window_new);
    class_register(ns_nobox(), c);
    return c;
}

Class* storage_window_class_register() {
    Class* c = window_class("vrexwin_swin", storage_window_new);
    class_addmethod(c, "addslot", window_addslot, ArgKind::Cant);
    class_addmethod(c, "removeslot", window_removeslot, ArgKind::Cant);
    class_addmethod(c, "setslot", window_setslot, ArgKind::Cant);
    class_register(ns_nobox(), c);
    return c;
}

void storage_clientwindow(Storage* x, Symbol* s, Atoms args) {
    if (!systhread_ismainthread())
        return defer(x, run_gimme_on_main<storage_clientwindow>, s, args);
    // One window of each kind per storage object: a second message brings the first window to the
    // front.
    if (x->client_window)
        object_method_imp(x->client_window, sym_front());
    else
        x->client_window = window_open(x, classes.client_window, WindowKind::Client);
}

void storage_dblclick(Storage* x) {
    storage_clientwindow(x, nullptr, {});
}

void storage_storagewindow(Storage* x, Symbol* s, Atoms args) {
    if (!systhread_ismainthread())
        return defer(x, run_gimme_on_main<storage_storagewindow>, s, args);
    if (x->storage_window)
        object_method_imp(x->storage_window, sym_front());
    else
        x->storage_window = window_open(x, classes.storage_window, WindowKind::Storage);
}

void storage_client_close(Storage* x) {
    if (!systhread_ismainthread()) return defer(x, run_on_main<storage_client_close>, nullptr, {});
    if (Object* w = x->client_window) {
        // Cleared before the free, so code that runs during it and asks for the window gets null,
        // not a dying object.
        x->client_window = nullptr;
        object_free(w);
    }
}

void storage_storage_close(Storage* x) {
    if (!systhread_ismainthread()) return defer(x, run_on_main<storage_storage_close>, nullptr, {});
    if (Object* w = x->storage_window) {
        x->storage_window = nullptr;
        object_free(w);
    }
}

// Doesn't open a window: null means there is none at the moment.
Object* storage_clientwindow_get(Storage* x) {
    return x->client_window;
}

Object* storage_storagewindow_get(Storage* x) {
    return x->storage_window;
}

}  // namespace vrex
