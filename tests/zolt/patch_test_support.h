// Helpers of the patch model's tests: a listener class, a probe class that
// records what it sees while it is made, output capture and a scratch folder.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "zolt/zolt.h"

namespace patchtest {

using namespace zolt;

// Hears notifications through its private "notify" and logs them.
struct Listener : Object {
    struct Heard {
        Symbol* msg;
        Object* sender;
        void* data;
    };
    std::vector<Heard> heard;
    // When set, attaches itself to every box its patcher announces.
    bool follow_new_boxes = false;

    long count(const char* msg, Object* sender = nullptr) const {
        long n = 0;
        for (const Heard& h : heard)
            if (std::string(h.msg->s_name) == msg && (!sender || h.sender == sender)) ++n;
        return n;
    }
};

inline Err listener_notify(Listener* x, Symbol*, Symbol* msg, Object* sender, void* data) {
    x->heard.push_back({msg, sender, data});
    if (x->follow_new_boxes && msg == sym_box_added())
        object_attach_byptr(x, static_cast<Object*>(data));
    return ERR_NONE;
}

inline Listener* listener_new() {
    static Class* c = [] {
        Class* k = class_new<Listener>("ptest_listener", static_cast<Object* (*)()>(nullptr),
                                       static_cast<void (*)(Listener*)>(nullptr));
        class_addmethod(k, "notify", listener_notify, ArgKind::Cant);
        class_register(ns_nobox(), k);
        return k;
    }();
    return static_cast<Listener*>(object_alloc(c));
}

// "ptest_probe": a box class that records its creation bindings and event
// contexts, answers "loadbang" (logging its first argument), has a long
// attribute "gain", and saves the dictionary it was made with as its state.
// Around closing it logs "forbidclose TAG", "close_canceled TAG" and
// "freebang TAG"; the tag "refuse" keeps the patch open, "selffree" frees its
// own box from its "freebang".
struct Probe : Object {
    int64_t gain = 0;
    bool loading_at_creation = false;
    bool loading_at_loadbang = false;
    Object* bound_p = nullptr;
    Object* bound_d = nullptr;
    bool own_box_unmade = false;  // its box was in the patcher, without object, while it was made
    Dictionary* state = nullptr;  // a copy of "#D"
    std::string tag;
    std::string args_text;  // the creation arguments as text
};

inline std::vector<std::string>& loadbang_log() {
    static std::vector<std::string> log;
    return log;
}

inline std::vector<std::string>& close_log() {
    static std::vector<std::string> log;
    return log;
}

inline bool in_context(long kind) {
    for (EventContext* c = eventcontext_get(); c; c = eventcontext_getnext(c))
        if (eventcontext_getkind(c) == kind) return true;
    return false;
}

inline Class*& probe_class_slot() {
    static Class* c = nullptr;
    return c;
}

inline Object* probe_new(Symbol*, Atoms args) {
    auto* x = static_cast<Probe*>(object_alloc(probe_class_slot()));
    if (!x) return nullptr;
    x->loading_at_creation = in_context(EVENTCONTEXT_LOADING);
    x->bound_p = gensym("#P")->s_thing;
    x->bound_d = gensym("#D")->s_thing;
    if (x->bound_p) {
        Box* last = nullptr;
        for (Box* b = jpatcher_get_firstobject(reinterpret_cast<Patcher*>(x->bound_p)); b;
             b = jbox_get_nextobject(b))
            last = b;
        x->own_box_unmade = last && !jbox_get_object(last);
    }
    if (x->bound_d) x->state = reinterpret_cast<Dictionary*>(object_clone(x->bound_d));
    gensym("#X")->s_thing = x;  // as objects of the family do while they are made
    x->args_text = atom_gettext(args);
    if (attr_args_offset(args) > 0 && args[0].a_type == AtomType::Sym)
        x->tag = args[0].a_w.w_sym->s_name;
    attr_args_process(x, args);
    return x;
}

inline void probe_free(Probe* x) {
    if (x->state) object_free(x->state);
}

inline void probe_loadbang(Probe* x) {
    x->loading_at_loadbang = in_context(EVENTCONTEXT_LOADING);
    loadbang_log().push_back(x->tag);
}

inline int64_t probe_forbidclose(Probe* x) {
    close_log().push_back("forbidclose " + x->tag);
    return x->tag == "refuse";
}

inline void probe_close_canceled(Probe* x) {
    close_log().push_back("close_canceled " + x->tag);
}

// Runs in every probe's "freebang", after it is logged.
inline std::function<void()>& probe_freebang_hook() {
    static std::function<void()> hook;
    return hook;
}

inline void probe_freebang(Probe* x) {
    close_log().push_back("freebang " + x->tag);
    if (probe_freebang_hook()) probe_freebang_hook()();
    if (x->tag == "selffree") host::box_free(object_get_box(x));
}

inline Err probe_append(Probe* x, Dictionary* d) {
    return x->state ? dictionary_clone_to_existing(x->state, d) : ERR_NONE;
}

inline Err probe_gain_get(Probe* x, Attr*, std::vector<Atom>& out) {
    out.push_back(atom_long(x->gain));
    return ERR_NONE;
}

inline Err probe_gain_set(Probe* x, Attr*, Atoms args) {
    if (!args.empty()) x->gain = atom_getlong(&args[0]);
    return ERR_NONE;
}

// Registers the host's classes and the probe.
inline void setup_classes() {
    host::init();
    static bool done = [] {
        Class* k = class_new<Probe>("ptest_probe", probe_new, probe_free);
        class_addmethod(k, "loadbang", probe_loadbang, ArgKind::None);
        class_addmethod(k, "appendtodictionary", probe_append, ArgKind::Cant);
        class_addmethod(k, "forbidclose", probe_forbidclose, ArgKind::Cant);
        class_addmethod(k, "close_canceled", probe_close_canceled, ArgKind::Cant);
        class_addmethod(k, "freebang", probe_freebang, ArgKind::Cant);
        class_addattr(
            k, attr_accessor_new<Probe>("gain", AttrType::Long, 1, 0, probe_gain_get, probe_gain_set));
        class_register(ns_box(), k);
        probe_class_slot() = k;
        return true;
    }();
    (void)done;
}

// Outlet messages as "NAME: SELECTOR ATOMS" and console lines, while it lives.
struct Capture {
    std::vector<std::string> output;
    std::vector<std::string> console;
    host::ConsoleSink old_console;
    host::OutputSink old_output;
    Capture() {
        old_console = host::set_console_sink(
            [this](Object*, host::ConsoleLevel, const std::string& t) { console.push_back(t); });
        old_output = host::set_output_sink([this](Object* x, long, Symbol* s, Atoms a) {
            std::string line = host::object_display_name(x) + ": " + s->s_name;
            if (!a.empty()) line += " " + atom_gettext(a);
            output.push_back(line);
        });
    }
    ~Capture() {
        host::set_console_sink(old_console);
        host::set_output_sink(old_output);
    }
};

// A scratch folder, removed with everything in it.
struct TempDir {
    std::string path;
    TempDir() {
        char tmpl[] = "/tmp/zolt_patch_XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string write(const std::string& name, const std::string& text) const {
        std::string file = path + "/" + name;
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(path))
            names.push_back(e.path().filename().string());
        return names;
    }
};

inline Box* newbox(Patcher* p, const char* cls, const char* varname = nullptr,
                   std::vector<Atom> args = {}) {
    return host::patcher_newbox(p, gensym(cls), args, varname ? gensym(varname) : nullptr);
}

inline std::string varname_of(Box* b) {
    Symbol* s = jbox_get_varname(b);
    return s ? s->s_name : "";
}

}  // namespace patchtest
