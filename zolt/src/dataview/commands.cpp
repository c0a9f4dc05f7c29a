// Commands of classes, whether an object offers one, and the search bar of
// a window.
#include <mutex>
#include <string>
#include <unordered_map>

#include "internal/windows_internal.h"

namespace zolt {

namespace {

struct Command {
    CommandMethod run;
    CommandMethod enabler;
};

// Written before classes are registered, read on any thread.
std::mutex g_lock;
std::unordered_map<const Class*, std::unordered_map<Symbol*, Command>> g_commands;

}  // namespace

Err class_addcommand(Class* c, Symbol* command, CommandMethod run, CommandMethod enabler) {
    if (!c || !command || !run) return ERR_INVALID_PTR;
    std::lock_guard<std::mutex> lk(g_lock);
    g_commands[c][command] = {run, enabler};
    return ERR_NONE;
}

int64_t object_commandenabled(Object* x, Symbol* command) {
    if (!x) return 0;
    CommandMethod enabler = nullptr;
    {
        std::lock_guard<std::mutex> lk(g_lock);
        auto c = g_commands.find(x->o_class);
        if (c == g_commands.end()) return 0;
        auto it = c->second.find(command);
        if (it == c->second.end()) return 0;
        enabler = it->second.enabler;
    }
    return enabler ? enabler(x) != 0 : 1;
}

namespace host {

// The window asks its controller "updatecommand" (`int64_t (T*, Symbol*
// command, int64_t* checked)`: whether the command is on offer) before it
// shows its search bar, and hands what is typed there to "performsearch"
// (`void (T*, const char* text)`).
Err window_search(Object* controller, std::string_view text) {
    static Symbol* const s_update = gensym("updatecommand");
    static Symbol* const s_search = gensym("performsearch");
    static Symbol* const s_bar = gensym("sidebarsearchbarenabler");
    if (!controller || !zgetfn(controller, s_update) || !zgetfn(controller, s_search))
        return ERR_GENERIC;
    int64_t checked = 0;
    if (object_method_imp(controller, s_update, s_bar, &checked) == 0) return ERR_GENERIC;
    std::string typed(text);
    int64_t none = 0;
    return object_method_checked(controller, s_search, &none, typed.c_str());
}

}  // namespace host
}  // namespace zolt
