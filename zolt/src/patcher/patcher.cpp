// Patchers: building them box by box, traversal, path resolution, loadbang,
// freeing, and the names that console and output lines show.
#include <algorithm>
#include <string>
#include <string_view>

#include "internal/internal.h"
#include "internal/windows_internal.h"
#include "patch_internal.h"
#include "zolt/console.h"
#include "zolt/containers.h"
#include "zolt/sched.h"
#include "zolt/symbols.h"

namespace zolt {

namespace {

Class* g_patcher_class = nullptr;
Box* g_creating_box = nullptr;                       // main thread
detail::LoadFailure* g_failure_collector = nullptr;  // main thread

CommonSymbols* cs() {
    return common_symbols_gettable();
}

Symbol* sym_P() {
    static Symbol* s = gensym("#P");
    return s;
}
Symbol* sym_D() {
    static Symbol* s = gensym("#D");
    return s;
}
Symbol* sym_B() {
    static Symbol* s = gensym("#B");
    return s;
}
Symbol* sym_X() {
    static Symbol* s = gensym("#X");
    return s;
}

Err title_get(PatcherRec* p, Attr*, std::vector<Atom>& out) {
    Symbol* t = p->title;
    out.push_back(atom_sym(t ? t : cs()->s_nothing));
    return ERR_NONE;
}

Err title_set(PatcherRec* p, Attr*, Atoms args) {
    Symbol* t = args.empty() ? nullptr : atom_getsym(&args[0]);
    p->title = t == cs()->s_nothing ? nullptr : t;
    return ERR_NONE;
}

Object* patcher_getassoc(PatcherRec* p) {
    return p->assoc;
}

// A patcher freed directly with object_free still frees its boxes; its
// window closes first.
void patcher_free_routine(PatcherRec* p) {
    detail::patcher_window_free(p);
    while (p->last) host::box_free(p->last);
}

// Restores the creation bindings however the creation ends. "#X" is the
// object's to bind while it is made; restoring it keeps a binding from
// outliving the creation (and its object).
struct CreationScope {
    Object* old_p;
    Object* old_d;
    Object* old_x;
    Box* old_box;
    detail::LoadFailure* old_collector;
    detail::LoadFailure failure;
    CreationScope(Patcher* p, Box* b, Object* saved)
        : old_p(sym_P()->s_thing),
          old_d(sym_D()->s_thing),
          old_x(sym_X()->s_thing),
          old_box(g_creating_box),
          old_collector(g_failure_collector) {
        sym_P()->s_thing = p;
        sym_D()->s_thing = saved;
        g_creating_box = b;
        g_failure_collector = &failure;
    }
    ~CreationScope() {
        sym_P()->s_thing = old_p;
        sym_D()->s_thing = old_d;
        sym_X()->s_thing = old_x;
        g_creating_box = old_box;
        g_failure_collector = old_collector;
    }
};

// Hands a creation failure to the collector outside the creation, or the console.
void pass_failure(const detail::LoadFailure& f, Symbol* classname) {
    std::string text = f.failed ? f.text : std::string("can't create ") + classname->s_name;
    detail::report_creation_failure(text, f.failed && f.located);
}

std::string level_name(Box* b) {
    if (rec(b)->varname) return rec(b)->varname->s_name;
    Symbol* c = rec(b)->obj ? object_classname(rec(b)->obj) : rec(b)->classname;
    return c ? c->s_name : "";
}

// The box standing for patcher `p` in its parent: its own box, or, for a
// poly~ voice, the poly~ object's box.
Box* box_for_level(Patcher* p) {
    if (rec(p)->box) return rec(p)->box;
    return rec(p)->assoc ? object_get_box(rec(p)->assoc) : nullptr;
}

// The attribute of `x` named `name`, found without interning `name` (a
// lookup must not grow the symbol table with whatever text it is given).
Symbol* attribute_named(Object* x, std::string_view name) {
    for (Symbol* a : object_attr_getnames(x))
        if (name == a->s_name) return a;
    return nullptr;
}

// An object outliving its box (retained elsewhere) forgets the box, and
// its patchers no longer lead into the patcher that held the box.
void detach_from_box(Object* x, Box* b, Patcher* holder) {
    Object* kept = nullptr;
    if (object_obex_lookup(x, sym_B(), &kept) == ERR_NONE && kept == b)
        object_obex_remove(x, sym_B());
    long i = 0;
    while (Patcher* sub = object_subpatcher(x, &i)) {
        if (rec(sub)->box == b) rec(sub)->box = nullptr;
        if (rec(sub)->parent == holder) rec(sub)->parent = nullptr;
    }
}

Patcher* first_subpatcher(Box* b) {
    long i = 0;
    return rec(b)->obj ? object_subpatcher(rec(b)->obj, &i) : nullptr;
}

// A level "NAME.N" that names no box: voice N (from 1) of the box NAME,
// whose object has that many subpatchers (a poly~'s voices).
Box* voice_level(Patcher* p, std::string_view name, long* voice) {
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return nullptr;
    long n = 0;
    for (char c : name.substr(dot + 1)) {
        if (c < '0' || c > '9' || n > 100000) return nullptr;
        n = n * 10 + (c - '0');
    }
    if (n < 1) return nullptr;
    Box* b = detail::find_named(p, name.substr(0, dot));
    if (!b || !rec(b)->obj) return nullptr;
    long index = n - 1;
    if (!object_subpatcher(rec(b)->obj, &index)) return nullptr;
    *voice = n;
    return b;
}

}  // namespace

// A window coming to the front is a line of its own: "window NAME: front",
// NAME the path of the patcher's box (of the poly~ box for a voice), or its
// title for a top patcher.
void detail::announce_front(Patcher* p) {
    Box* box = box_for_level(p);
    std::string name = box ? host::box_path(box)
                           : (rec(p)->title ? rec(p)->title->s_name : std::string("(untitled)"));
    post("window %s: front", name.c_str());
}

// ---- records shared inside the patch model --------------------------------

namespace detail {

Class* patcher_class() {
    return g_patcher_class;
}

void register_patcher_class() {
    Class* c = class_new<PatcherRec>("jpatcher", detail::patcher_window_new, patcher_free_routine);
    class_addmethod(c, "getassoc", patcher_getassoc, ArgKind::Cant);
    class_addattr(
        c, attr_accessor_new<PatcherRec>("title", AttrType::Sym, 1, 0, title_get, title_set));
    detail::patcher_window_members(c);
    class_register(ns_nobox(), c);
    g_patcher_class = c;
}

Patcher* patcher_make(Symbol* title, Patcher* parent, Box* box, Object* assoc) {
    auto* p = static_cast<PatcherRec*>(object_alloc(g_patcher_class));
    if (!p) return nullptr;
    rec(p)->title = title == cs()->s_nothing ? nullptr : title;
    rec(p)->parent = parent;
    rec(p)->box = box;
    rec(p)->assoc = assoc;
    return p;
}

Patcher* creating_patcher() {
    Object* p = sym_P()->s_thing;
    return p && p->o_class == g_patcher_class ? static_cast<Patcher*>(p) : nullptr;
}

Box* creating_box() {
    return g_creating_box;
}

void link_box(Patcher* p, Box* b) {
    rec(b)->prev = rec(p)->last;
    rec(b)->next = nullptr;
    if (rec(p)->last)
        rec(rec(p)->last)->next = b;
    else
        rec(p)->first = b;
    rec(p)->last = b;
    auto& [first, last] = rec(p)->by_class[rec(b)->classname];
    rec(b)->prev_of_class = last;
    rec(b)->next_of_class = nullptr;
    if (last)
        rec(last)->next_of_class = b;
    else
        first = b;
    last = b;
}

void unlink_box(Patcher* p, Box* b) {
    Box* prev = rec(b)->prev;
    Box* next = rec(b)->next;
    if (prev)
        rec(prev)->next = next;
    else if (rec(p)->first == b)
        rec(p)->first = next;
    if (next)
        rec(next)->prev = prev;
    else if (rec(p)->last == b)
        rec(p)->last = prev;
    rec(b)->prev = rec(b)->next = nullptr;
    auto of_class = rec(p)->by_class.find(rec(b)->classname);
    if (of_class == rec(p)->by_class.end()) return;
    auto& [first, last] = of_class->second;
    Box* before = rec(b)->prev_of_class;
    Box* after = rec(b)->next_of_class;
    if (before)
        rec(before)->next_of_class = after;
    else if (first == b)
        first = after;
    if (after)
        rec(after)->prev_of_class = before;
    else if (last == b)
        last = before;
    rec(b)->prev_of_class = rec(b)->next_of_class = nullptr;
    if (!first) rec(p)->by_class.erase(of_class);
}

std::vector<Box*> boxes_of(Patcher* p) {
    std::vector<Box*> v;
    for (Box* b = rec(p)->first; b; b = rec(b)->next) v.push_back(b);
    return v;
}

std::string patcher_folder(Patcher* p) {
    for (; p; p = rec(p)->parent) {
        if (rec(p)->path.empty()) continue;
        size_t cut = rec(p)->path.rfind('/');
        return cut == std::string::npos ? std::string() : rec(p)->path.substr(0, cut + 1);
    }
    return {};
}

void report_creation_failure(const std::string& text, bool located) {
    if (!g_failure_collector) {
        error("%s", text.c_str());
        return;
    }
    if (g_failure_collector->failed) return;  // the first reason is the one that matters
    g_failure_collector->text = text;
    g_failure_collector->located = located;
    g_failure_collector->failed = true;
}

LoadFailure* set_failure_collector(LoadFailure* collector) {
    LoadFailure* old = g_failure_collector;
    g_failure_collector = collector;
    return old;
}

}  // namespace detail

// ---- traversal -------------------------------------------------------------

Box* jpatcher_get_firstobject(Patcher* p) {
    return p ? rec(p)->first : nullptr;
}
Box* jpatcher_get_firstobject_of_class(Patcher* p, Symbol* classname) {
    if (!p) return nullptr;
    auto it = rec(p)->by_class.find(classname);
    return it == rec(p)->by_class.end() ? nullptr : it->second.first;
}
Patcher* jpatcher_get_parentpatcher(Patcher* p) {
    return p ? rec(p)->parent : nullptr;
}
Box* jpatcher_get_box(Patcher* p) {
    return p ? rec(p)->box : nullptr;
}
Symbol* jpatcher_get_name(Patcher* p) {
    return p ? rec(p)->title : nullptr;
}

namespace {

void set_dirty_on_main(Object* p, Symbol*, Atoms args) {
    jpatcher_set_dirty(static_cast<Patcher*>(p), !args.empty() && atom_getlong(&args[0]) != 0);
}

}  // namespace

// A change inside an inline subpatcher changes the file of the patcher holding it.
Err jpatcher_set_dirty(Patcher* p, bool dirty) {
    if (!p) return ERR_INVALID_PTR;
    // The patch is main-thread state: a mark from another thread is carried there.
    if (!systhread_ismainthread()) {
        Atom a = atom_long(dirty);
        defer(p, set_dirty_on_main, nullptr, Atoms(&a, 1));
        return ERR_NONE;
    }
    rec(p)->dirty = dirty;
    for (Patcher* q = p; dirty && rec(q)->path.empty() && rec(q)->parent; q = rec(q)->parent)
        rec(rec(q)->parent)->dirty = true;
    return ERR_NONE;
}

bool jpatcher_get_dirty(Patcher* p) {
    return p && rec(p)->dirty;
}

Symbol* sym_box_added() {
    static Symbol* s = gensym("box_added");
    return s;
}
Symbol* sym_box_removed() {
    static Symbol* s = gensym("box_removed");
    return s;
}
Symbol* sym_box_renamed() {
    static Symbol* s = gensym("box_renamed");
    return s;
}

// ---- path resolution -------------------------------------------------------

Box* jpatcher_resolvebox_ex(Patcher* p, Symbol* path, Symbol** attr, Patcher** holder) {
    if (attr) *attr = nullptr;
    if (holder) *holder = nullptr;
    if (!p || !path) return nullptr;
    std::string_view rest = path->s_name;
    // A leading "::" says the path starts in `p` itself, as it does anyway.
    if (rest.starts_with("::")) rest.remove_prefix(2);
    Box* prev = nullptr;
    Patcher* prev_holder = nullptr;
    for (;;) {
        size_t cut = rest.find("::");
        std::string_view name = rest.substr(0, cut);
        bool last = cut == std::string_view::npos;
        if (name.empty()) return nullptr;
        Box* b = p ? detail::find_named(p, name) : nullptr;
        long voice = 0;
        if (!b && p) b = voice_level(p, name, &voice);
        if (!b) {
            // The last level may name an attribute of the previous level's object.
            if (!last || !prev || !rec(prev)->obj) return nullptr;
            Symbol* a = attribute_named(rec(prev)->obj, name);
            if (!a) return nullptr;
            if (attr) *attr = a;
            if (holder) *holder = prev_holder;
            return prev;
        }
        if (last) {
            if (holder) *holder = p;
            return b;
        }
        prev = b;
        prev_holder = p;
        if (voice > 0) {
            long index = voice - 1;
            p = object_subpatcher(rec(b)->obj, &index);
        } else {
            p = first_subpatcher(b);
        }
        rest = rest.substr(cut + 2);
    }
}

Box* jpatcher_resolvebox(Patcher* p, Symbol* path) {
    Symbol* attr = nullptr;
    Box* b = jpatcher_resolvebox_ex(p, path, &attr, nullptr);
    return attr ? nullptr : b;
}

Object* jpatcher_resolveobj(Patcher* p, Symbol* path) {
    return jbox_get_object(jpatcher_resolvebox(p, path));
}

namespace host {

// ---- building patches ------------------------------------------------------

Patcher* patcher_new(Symbol* title) {
    init();
    return detail::patcher_make(title, nullptr, nullptr, nullptr);
}

namespace {

bool loading() {
    for (EventContext* c = eventcontext_get(); c; c = eventcontext_getnext(c))
        if (eventcontext_getkind(c) == EVENTCONTEXT_LOADING) return true;
    return false;
}

// Boxes made at run time (outside any load) whose objects are being made now.
long g_runtime_creations = 0;

}  // namespace

bool loading_at_run_time() {
    return g_runtime_creations > 0 && loading();
}

Box* patcher_newbox(Patcher* p, Symbol* classname, Atoms args, Symbol* varname, Object* saved,
                    Atoms value) {
    if (!p || !classname) return nullptr;
    init();
    if (!detail::varname_acceptable(varname)) {
        pass_failure(
            {std::string("invalid scripting name \"") + varname->s_name + "\"", false, true},
            classname);
        return nullptr;
    }
    auto* b = static_cast<BoxRec*>(object_alloc(detail::box_class()));
    if (!b) {
        pass_failure({}, classname);
        return nullptr;
    }
    b->patcher = p;
    b->classname = classname;
    b->args.assign(args);
    detail::link_box(p, b);

    Object* obj;
    detail::LoadFailure failure;
    {
        bool runtime = !loading();
        if (runtime) ++g_runtime_creations;
        CreationScope scope(p, b, saved);
        obj = object_new_typed(ns_box(), classname, args);
        failure = scope.failure;
        if (runtime) --g_runtime_creations;
    }
    if (!obj) {
        detail::unlink_box(p, b);
        object_free(b);
        // The object layer already said so when the class is unknown.
        if (failure.failed || class_findbyname(ns_box(), classname))
            pass_failure(failure, classname);
        return nullptr;
    }
    b->obj = obj;
    object_obex_store(obj, sym_B(), b);
    detail::box_initial_varname(b, varname);
    object_notify(p, sym_box_added(), b);
    if (!value.empty()) {
        detail::QuietValues quiet;
        object_setvalueof(obj, value);
    }
    // What a box made at run time loads (a bpatcher's or poly~'s file) hears
    // "loadbang" as a loaded patch does; inside a load, the load sends it.
    if (!loading()) {
        long i = 0;
        while (Patcher* sub = object_subpatcher(obj, &i)) patcher_loadbang(sub);
    }
    return b;
}

void box_free(Box* b) {
    if (!b) return;
    Patcher* p = rec(b)->patcher;
    if (Object* x = rec(b)->obj) {
        // The object's last word before it goes; it may not be freed by it.
        static Symbol* const s_freebang = gensym("freebang");
        if (!rec(b)->freeing && zgetfn(x, s_freebang)) {
            rec(b)->freeing = true;
            object_method_imp(x, s_freebang);
            if (!object_valid(b) || rec(b)->obj != x) return;  // its freebang freed the box
        }
        if (detail::free_unless_held(x)) {
            rec(b)->obj = nullptr;
            detail::drop_listeners(b);  // they heard its "free" through the box already
        } else {
            // Someone else holds it (a notification under way on another
            // thread, say): while the box's reference still keeps it, nothing
            // it keeps may lead to the box or its patcher any more.
            rec(b)->obj = nullptr;
            detach_from_box(x, b, p);
            object_free(x);
        }
    }
    if (p) {
        detail::forget_varname(b);
        detail::unlink_box(p, b);
        object_notify(p, sym_box_removed(), b);
    }
    object_free(b);
}

namespace {

// Every object of the patcher and its subpatchers hears "freebang", depth
// first in box order, while the whole patch is still there: a storage object
// saving its presets then still has all its clients. Their boxes skip it when
// they go.
void freebang_all(Patcher* p) {
    static Symbol* const s_freebang = gensym("freebang");
    for (Box* b : detail::boxes_of(p)) {
        if (!object_valid(b) || rec(b)->freeing || !rec(b)->obj) continue;
        Object* x = rec(b)->obj;
        if (zgetfn(x, s_freebang)) {
            rec(b)->freeing = true;
            object_method_imp(x, s_freebang);
            if (!object_valid(b) || rec(b)->obj != x) continue;  // its freebang freed the box
        }
        long i = 0;
        while (Patcher* sub = object_subpatcher(x, &i)) freebang_all(sub);
    }
}

}  // namespace

void patcher_free(Patcher* p) {
    if (!p) return;
    freebang_all(p);
    patcher_free_routine(rec(p));
    object_free(p);
}

namespace {

// Every object of the patcher and its subpatchers, depth first in box order.
void objects_of(Patcher* p, std::vector<Object*>& out) {
    for (Box* b : detail::boxes_of(p)) {
        Object* x = rec(b)->obj;
        if (!x) continue;
        out.push_back(x);
        long i = 0;
        while (Patcher* sub = object_subpatcher(x, &i)) objects_of(sub, out);
    }
}

}  // namespace

bool patcher_close(Patcher* p) {
    if (!p) return false;
    static Symbol* const s_forbidclose = gensym("forbidclose");
    static Symbol* const s_close_canceled = gensym("close_canceled");
    std::vector<Object*> objects;
    objects_of(p, objects);
    bool refused = false;
    for (Object* x : objects) {
        if (!object_valid(x) || !zgetfn(x, s_forbidclose)) continue;
        if (object_method_imp(x, s_forbidclose) != 0) {
            refused = true;
            break;
        }
    }
    if (refused) {
        for (Object* x : objects)
            if (object_valid(x) && zgetfn(x, s_close_canceled))
                object_method_imp(x, s_close_canceled);
        return false;
    }
    patcher_free(p);
    return true;
}

void patcher_loadbang(Patcher* p) {
    if (!p) return;
    // A loadbang may free boxes: walk a snapshot and skip the ones gone meanwhile.
    for (Box* b : detail::boxes_of(p)) {
        if (!object_valid(b) || !rec(b)->obj) continue;
        Object* x = rec(b)->obj;
        if (zgetfn(x, cs()->s_loadbang)) object_method_imp(x, cs()->s_loadbang);
        if (!object_valid(b) || rec(b)->obj != x) continue;
        long i = 0;
        while (Patcher* sub = object_subpatcher(x, &i)) patcher_loadbang(sub);
    }
}

std::string patcher_path(Patcher* p) {
    return p ? rec(p)->path : std::string();
}

// ---- names -----------------------------------------------------------------

std::string box_path(Box* b) {
    if (!b) return {};
    std::string path = level_name(b);
    for (Patcher* p = rec(b)->patcher; p;) {
        Box* up = box_for_level(p);
        if (!up) break;
        path = level_name(up) + "::" + path;
        p = rec(up)->patcher;
    }
    return path;
}

std::string object_display_name(Object* x) {
    if (!x) return {};
    if (Box* b = object_get_box(x)) return box_path(b);
    Symbol* c = object_classname(x);
    return c ? c->s_name : "";
}

}  // namespace host
}  // namespace zolt
