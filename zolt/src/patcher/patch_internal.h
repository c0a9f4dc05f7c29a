// Shared by the patch model's files inside libzolt only: the patcher and box
// records, the creation bindings and the hooks between loader and classes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zolt/patcher.h"

namespace zolt {

namespace detail {
struct WindowState;
}

// Keys symbols by their text, so a map of names also finds a name given as
// text (a level of a path) without interning it. Symbols are unique per
// text, so equal text is the same symbol.
struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept {
        return std::hash<std::string_view>{}(s);
    }
    size_t operator()(const Symbol* s) const noexcept { return (*this)(s->s_name); }
};
struct NameEq {
    using is_transparent = void;
    bool operator()(const Symbol* a, const Symbol* b) const noexcept { return a == b; }
    bool operator()(std::string_view a, const Symbol* b) const noexcept { return a == b->s_name; }
    bool operator()(const Symbol* a, std::string_view b) const noexcept { return a->s_name == b; }
};
template <class V>
using NameMap = std::unordered_map<Symbol*, V, NameHash, NameEq>;

struct PatcherRec : Patcher {
    Symbol* title = nullptr;  // null: no title
    Patcher* parent = nullptr;
    Box* box = nullptr;    // null for top-level patchers and poly~ voices
    Box* first = nullptr;  // the boxes in patcher order, linked through BoxRec
    Box* last = nullptr;
    // The boxes of each class (the one each was made with) in patcher order,
    // first and last, linked through BoxRec too: finding a patcher's boxes of
    // one class (its storage objects, for every offer) walks only those.
    std::unordered_map<Symbol*, std::pair<Box*, Box*>> by_class;
    bool dirty = false;
    std::string path;         // the file it was loaded from or saved to
    Object* assoc = nullptr;  // poly~ voices: the poly~ object
    NameMap<Box*> named;      // its boxes by scripting name (unique in the patcher)
    // Per name asked for while taken: the lowest N for which "name[N]" may be
    // free (every lower one is taken). Made when a first name is taken.
    std::unique_ptr<NameMap<long>> next_suffix;
    // What it keeps once it is a window (dataview/patcher_window.cpp), or null.
    detail::WindowState* window = nullptr;
};

// A box's creation arguments, for saving. Most boxes have none: then they
// cost one pointer.
class SavedArgs {
public:
    void assign(Atoms args) {
        v_ = args.empty() ? nullptr : std::make_unique<std::vector<Atom>>(args.begin(), args.end());
    }
    operator Atoms() const { return v_ ? Atoms(*v_) : Atoms(); }

private:
    std::unique_ptr<std::vector<Atom>> v_;
};

struct BoxRec : Box {
    // Null while it is being made and once freed; read on any thread (a
    // recall on the scheduler thread sets the object in a box).
    std::atomic<Object*> obj{nullptr};
    Patcher* patcher = nullptr;
    Symbol* varname = nullptr;
    double rect[4] = {0, 0, 0, 0};
    Symbol* classname = nullptr;
    SavedArgs args;       // the creation arguments
    Box* prev = nullptr;  // neighbours in the patcher
    Box* next = nullptr;
    Box* prev_of_class = nullptr;  // neighbours among the patcher's boxes of its class
    Box* next_of_class = nullptr;
    bool freeing = false;  // its object's "freebang" runs: a free from there skips it
};

inline PatcherRec* rec(Patcher* p) {
    return static_cast<PatcherRec*>(p);
}
inline BoxRec* rec(Box* b) {
    return static_cast<BoxRec*>(b);
}

namespace detail {

// The patcher's list of boxes.
void link_box(Patcher* p, Box* b);       // at the end
void unlink_box(Patcher* p, Box* b);     // wherever it is
std::vector<Box*> boxes_of(Patcher* p);  // a snapshot, in order

// Registration, run once by host::init.
void register_patcher_class();
void register_box_class();
void register_subpatcher_classes();
void register_value_classes();
Class* patcher_class();
Class* box_class();

// The scripting name a new box starts with (the uniqueness rule applied, no
// notification: the box is not announced yet); answers it.
Symbol* box_initial_varname(Box* b, Symbol* wanted);
// Whether jbox_set_varname would take `name` (null, which clears, included).
bool varname_acceptable(Symbol* name);
// The box of `p` whose scripting name is `name`, or null.
Box* find_named(Patcher* p, std::string_view name);
// Takes the box's scripting name out of its patcher's names, before the box goes.
void forget_varname(Box* b);

// A new patcher record (no boxes); the caller frees it with host::patcher_free.
Patcher* patcher_make(Symbol* title, Patcher* parent, Box* box, Object* assoc);

// Main thread, during a box's creation: the patcher bound to "#P" and the box
// whose object is being made (both null outside a creation).
Patcher* creating_patcher();
Box* creating_box();

// The folder files named by the patcher's boxes are found in: the folder of
// the nearest enclosing patcher that has a file, or "" (the working folder).
std::string patcher_folder(Patcher* p);

// Reads the patch file at `path` and appends its boxes to `p` (its title too
// when `take_title`), inside a loading context. On failure sets `error` to
// "FILE: line N: WHAT" and leaves the boxes made so far in `p`.
Err patch_load_into(Patcher* p, const std::string& path, bool take_title, std::string& error);

// Whether the file at `path` is being loaded (by this thread's loads) now.
bool patch_loading(const std::string& path);

// Why an object could not be made: a creation routine reports it here, and
// host::patcher_newbox hands it to the patch file loader collecting it (one
// installed by set_failure_collector), else posts it to the console.
// `located` when the text already names a file and line.
struct LoadFailure {
    std::string text;
    bool located = false;
    bool failed = false;
};
void report_creation_failure(const std::string& text, bool located);
// Main thread. Installs `collector` (null: none); answers the previous one.
LoadFailure* set_failure_collector(LoadFailure* collector);

// While one lives on this thread, value objects take new values without
// output or notification: the saved value of a box is applied this way.
struct QuietValues {
    QuietValues();
    ~QuietValues();
    QuietValues(const QuietValues&) = delete;
    QuietValues& operator=(const QuietValues&) = delete;
};
bool values_quiet();
// The classes whose value a saved patch keeps ("value" in the file).
bool is_value_class(Symbol* classname);

}  // namespace detail
}  // namespace zolt
