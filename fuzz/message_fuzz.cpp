// Message sequences and patch edits: each line of the input either sends a
// message, as a patch would send it, to one box of a patch holding storage
// objects and their clients at several levels, or edits the patch as a user
// or a script would. The queues are pumped after every line unless held.
//
// The patch, made as a patch file's load makes it and then started by
// "loadbang" (box indices in patch order, depth first):
//   0 s      vrexstorage @greedy 1 @outputmode 1 @notifymode 1 @parameter_enable 1
//   1 a  2 b vrex
//   3 n      number     4 f flonum     (members of g)
//   5 g      autovrex
//   6 m      message
//   7 sub    patcher: 8 c  9 d vrex, 10 deeper patcher: 11 e vrex,
//            12 s2 vrexstorage @subscribemode 1 @outputmode 5 @changemode 1
//                  @parameter_enable 1
//   13 bp    bpatcher of a file: 14 bv vrex, 15 bn number, 16 bg autovrex
//
// A line is one of:
//   B SELECTOR ATOM ...   a message to box number B - '0' (modulo the boxes
//   B NUMBER ...          there are); a leading number goes as int, float or list
//   >BOX SELECTOR ATOM ...  a message to the box BOX (as below)
//   !n P CLASS [NAME [ARG ...]]  a box made at run time in patcher P
//   !N P CLASS [NAME [ARG ...]]  the same, made as a patch file's load makes it
//   !x BOX                free the box (a subpatcher's boxes go with it)
//   !v BOX ATOM ...       set a value object's value as a user does (it notifies)
//   !r BOX [NAME]         give the box a scripting name (none: clear it)
//   !s BOX SELECTOR ATOM ...  a message sent on the scheduler thread
//   !S BOX ATOM ...       a value set on the scheduler thread
//                         (the line waits for it, unless concurrent, below)
//   !e BOX ATOM ...       give the object the atoms through setvalueof_ext
//   !E BOX JSON           give it the dictionary JSON reads as (the rest of the
//                         line, as the dictionary files hold one) through
//                         setvalueof_ext; text that reads as none gives nothing
//   !g BOX                ask it for its value through getvalueof_ext, as
//                         the parameter store does
//   !i BOX ITEM ATOM ...  set a parameter information item of the object
//   !P                    the parameter store takes every parameter's value
//   !R                    the parameter store gives the values back
//   !h                    hold the queues (or pump them again after every line)
//   !p                    pump the queues now
//   !l                    send "loadbang" to the whole patch
//   !w BOX KIND ACTION ...  use a window of the storage object BOX (fuzz/window_actions.h)
// P and BOX are a number (an index of the patchers or boxes, modulo their
// count; the top patcher is patcher 0) or a path of scripting names; a P
// path names the box holding the patcher. CLASS is a name of the class table
// or an index of it; NAME a symbol, or a number picking one of a few names.
// Every line is accepted: what can't be carried out is skipped.
//
// With MESSAGE_FUZZ_CONCURRENT=1 in the environment, "!s" and "!S" lines are
// queued for the scheduler thread and run there while the main thread goes on
// with the lines after them, as a patch's scheduler and its user do (a build
// with the thread sanitizer is what finds races so). Only a line freeing a box
// that a queued line may still reach waits for the scheduler first, as the
// end of the input does; the slot store is checked when nothing is queued.
//
// After every line each open window is drawn.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/slot_store_checks.h"
#include "fuzz/window_actions.h"
#include "zolt/zolt.h"

using namespace zolt;

namespace {

// The slot store's invariants hold for every storage object after every line.
void check_storage(Patcher* p) {
    for (Box* b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b)) {
        Object* o = jbox_get_object(b);
        if (!o) continue;
        if (object_classname(o) == gensym("vrexstorage")) {
            vrex::fuzz::check_slot_store(static_cast<vrex::Storage*>(o));
        }
        long k = 0;
        while (Patcher* sub = object_subpatcher(o, &k)) check_storage(sub);
    }
}

// Enough boxes for clients at every level without making each input slow.
constexpr size_t kMaxBoxes = 64;

const char* const kClasses[] = {"vrex",     "number",  "flonum",      "toggle",   "message", "dict",
                                "autovrex", "patcher", "vrexstorage", "bpatcher", "poly~"};
// The names that clients, levels and storage objects of the patch already
// carry, so that made and renamed boxes meet them; and one with a blank.
const char* const kNames[] = {"a", "b", "c",  "d",   "e",      "n",  "f",
                              "g", "s", "s2", "sub", "deeper", "bp", "two words"};

std::string g_voice_file;  // the bpatcher's and poly~'s file

// A patch file holding a vrex, a named number and an autovrex binding it.
bool write_voice_file() {
    char tmpl[] = "/tmp/zolt_message_fuzz_XXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (!dir) return false;
    g_voice_file = std::string(dir) + "/voice.ztt";
    static const char voice[] = R"({"patcher": {"boxes": [
        {"class": "vrex", "varname": "bv", "args": ["bv"]},
        {"class": "number", "varname": "bn"},
        {"class": "autovrex", "varname": "bg", "args": ["bg"]}]}})";
    FILE* f = std::fopen(g_voice_file.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(voice, 1, sizeof voice - 1, f) == sizeof voice - 1;
    ok = std::fclose(f) == 0 && ok;
    std::atexit(
        [] { std::filesystem::remove_all(std::filesystem::path(g_voice_file).parent_path()); });
    return ok;
}

Atom sym(const char* s) {
    return atom_sym(gensym(s));
}

// The patch as it is now: its patchers (the top one first) and every box,
// depth first. Gathered afresh after every line, so no pointer outlives a
// box that a line freed (with its subpatchers and all they hold).
struct Patch {
    std::vector<Patcher*> patchers;
    std::vector<Box*> boxes;

    void gather(Patcher* p) {
        patchers.push_back(p);
        for (Box* b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b)) {
            boxes.push_back(b);
            Object* o = jbox_get_object(b);
            long i = 0;
            while (Patcher* sub = o ? object_subpatcher(o, &i) : nullptr) gather(sub);
        }
    }
    explicit Patch(Patcher* top) { gather(top); }
};

Box* add(Patcher* p, const char* cls, std::vector<Atom> args, const char* name) {
    return host::patcher_newbox(p, gensym(cls), args, name ? gensym(name) : nullptr);
}

Patcher* first_subpatcher(Box* b) {
    Object* o = b ? jbox_get_object(b) : nullptr;
    long i = 0;
    return o ? object_subpatcher(o, &i) : nullptr;
}

Patcher* build(Patcher* top) {
    EventContext* loading = eventcontext_begin(EVENTCONTEXT_LOADING);
    add(top, "vrexstorage",
        {sym("s"), sym("@greedy"), atom_long(1), sym("@outputmode"), atom_long(1),
         sym("@notifymode"), atom_long(1), sym("@parameter_enable"), atom_long(1)},
        "s");
    add(top, "vrex", {sym("a")}, "a");
    add(top, "vrex", {sym("b")}, "b");
    add(top, "number", {}, "n");
    add(top, "flonum", {}, "f");
    add(top, "autovrex", {sym("g")}, "g");
    add(top, "message", {}, "m");
    if (Patcher* sub = first_subpatcher(add(top, "patcher", {}, "sub"))) {
        add(sub, "vrex", {sym("c")}, "c");
        add(sub, "vrex", {sym("d")}, "d");
        if (Patcher* deeper = first_subpatcher(add(sub, "patcher", {}, "deeper"))) {
            add(deeper, "vrex", {sym("e")}, "e");
            add(deeper, "vrexstorage",
                {sym("s2"), sym("@subscribemode"), atom_long(1), sym("@outputmode"), atom_long(5),
                 sym("@changemode"), atom_long(1), sym("@parameter_enable"), atom_long(1)},
                "s2");
        }
    }
    add(top, "bpatcher", {sym(g_voice_file.c_str())}, "bp");
    if (loading) eventcontext_end_checked(loading);
    host::patcher_loadbang(top);
    return top;
}

Box* box_of(const Patch& patch, Patcher* top, const Atom* a) {
    if (!a || patch.boxes.empty()) return nullptr;
    if (a->a_type == AtomType::Sym) return jpatcher_resolvebox(top, a->a_w.w_sym);
    auto i = static_cast<uint64_t>(atom_getlong(a));
    return patch.boxes[i % patch.boxes.size()];
}

Patcher* patcher_of(const Patch& patch, Patcher* top, const Atom* a) {
    if (!a) return top;
    if (a->a_type == AtomType::Sym) return first_subpatcher(jpatcher_resolvebox(top, a->a_w.w_sym));
    auto i = static_cast<uint64_t>(atom_getlong(a));
    return patch.patchers[i % patch.patchers.size()];
}

const char* class_of(const Atom* a) {
    if (!a) return nullptr;
    if (a->a_type != AtomType::Sym)
        return kClasses[static_cast<uint64_t>(atom_getlong(a)) % std::size(kClasses)];
    for (const char* c : kClasses)
        if (a->a_w.w_sym == gensym(c)) return c;
    return nullptr;
}

Symbol* name_of(const Atom* a) {
    if (!a) return nullptr;
    if (a->a_type == AtomType::Sym) return a->a_w.w_sym;
    return gensym(kNames[static_cast<uint64_t>(atom_getlong(a)) % std::size(kNames)]);
}

// The creation arguments of a box made by "!n": family objects take the
// name as their leading argument, file boxes the voice file.
std::vector<Atom> creation_args(const char* cls, Symbol* name, Atoms rest) {
    std::string_view c = cls;
    std::vector<Atom> args;
    if (c == "bpatcher" || c == "poly~") {
        args.push_back(sym(g_voice_file.c_str()));
        if (c == "poly~") {
            // 1 to 3 voices: enough to tell voices apart, few enough to stay quick.
            int64_t voices =
                !rest.empty() && rest[0].a_type == AtomType::Long ? rest[0].a_w.w_long : 2;
            args.push_back(atom_long(1 + (static_cast<uint64_t>(voices) - 1) % 3));
        }
        return args;
    }
    if (name && (c == "vrex" || c == "autovrex" || c == "vrexstorage"))
        args.push_back(atom_sym(name));
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
}

// A message as a patch sends it: a leading number goes as int, float or list.
void send(Object* x, Atoms atoms) {
    if (!x || atoms.empty()) return;
    if (atoms[0].a_type == AtomType::Sym) {
        typedmess(x, atoms[0].a_w.w_sym, atoms.subspan(1));
        return;
    }
    const CommonSymbols* cs = common_symbols_gettable();
    Symbol* selector = atoms.size() > 1                    ? cs->s_list
                       : atoms[0].a_type == AtomType::Long ? cs->s_int
                                                           : cs->s_float;
    typedmess(x, selector, atoms);
}

const bool g_concurrent = [] {
    const char* v = std::getenv("MESSAGE_FUZZ_CONCURRENT");
    return v && std::string_view(v) == "1";
}();

// The lines queued for the scheduler thread and not known to have run yet:
// each job counts itself done when it ends, in the order they were queued.
struct Queued {
    std::atomic<long> done{0};
    long posted = 0;
    std::vector<std::pair<long, Box*>> targets;  // (number, target box), oldest first

    void post(Box* target, Object* x, char op, std::vector<Atom> atoms) {
        targets.emplace_back(++posted, target);
        host::post_to_scheduler([this, x, op, atoms = std::move(atoms)] {
            if (op == 's')
                send(x, atoms);
            else
                object_setvalueof(x, atoms);
            ++done;
        });
    }
    // Forgets what has run; whether anything is still queued.
    bool pending() {
        long ran = done;
        std::erase_if(targets, [ran](const std::pair<long, Box*>& t) { return t.first <= ran; });
        return !targets.empty();
    }
    void wait() {
        host::run_on_scheduler([] {});
        pending();
    }
    // Waits unless no queued line reaches one of `boxes`.
    void wait_for_any_of(const std::vector<Box*>& boxes) {
        if (!pending()) return;
        for (const auto& [number, target] : targets) {
            if (std::find(boxes.begin(), boxes.end(), target) == boxes.end()) continue;
            wait();
            return;
        }
    }
};

// The box and every box inside it, at any depth.
std::vector<Box*> box_and_inside(Box* b) {
    std::vector<Box*> out{b};
    Object* o = jbox_get_object(b);
    long i = 0;
    while (Patcher* sub = o ? object_subpatcher(o, &i) : nullptr) {
        Patch inside(sub);
        out.insert(out.end(), inside.boxes.begin(), inside.boxes.end());
    }
    return out;
}

struct Run {
    Patcher* top;
    bool hold = false;
    Queued queued;

    // One host operation: `op` and the atoms after it.
    void edit(char op, Atoms args) {
        Patch patch(top);
        const Atom* first = args.empty() ? nullptr : &args[0];
        const Atom* second = args.size() > 1 ? &args[1] : nullptr;
        switch (op) {
            case 'n':
            case 'N': {
                const char* cls = class_of(second);
                Patcher* p = patcher_of(patch, top, first);
                if (!cls || !p || patch.boxes.size() >= kMaxBoxes) return;
                Symbol* name = name_of(args.size() > 2 ? &args[2] : nullptr);
                std::vector<Atom> made =
                    creation_args(cls, name, args.size() > 3 ? args.subspan(3) : Atoms{});
                EventContext* loading =
                    op == 'N' ? eventcontext_begin(EVENTCONTEXT_LOADING) : nullptr;
                host::patcher_newbox(p, gensym(cls), made, name);
                if (loading) eventcontext_end_checked(loading);
                return;
            }
            case 'x':
                if (Box* b = box_of(patch, top, first)) {
                    queued.wait_for_any_of(box_and_inside(b));
                    host::box_free(b);
                }
                return;
            case 'v':
                if (Box* b = box_of(patch, top, first))
                    object_setvalueof(jbox_get_object(b), args.subspan(1));
                return;
            case 'r':
                if (Box* b = box_of(patch, top, first)) jbox_set_varname(b, name_of(second));
                return;
            case 's':
            case 'S': {
                Box* b = box_of(patch, top, first);
                Object* x = b ? jbox_get_object(b) : nullptr;
                if (!x) return;
                Atoms rest = args.subspan(1);
                if (g_concurrent) {
                    queued.post(b, x, op, std::vector<Atom>(rest.begin(), rest.end()));
                    return;
                }
                host::run_on_scheduler([&] {
                    if (op == 's')
                        send(x, rest);
                    else
                        object_setvalueof(x, rest);
                });
                return;
            }
            case 'e':
                if (Box* b = box_of(patch, top, first))
                    object_setvalueof_ext(jbox_get_object(b), args.subspan(1));
                return;
            case 'g':
                if (Box* b = box_of(patch, top, first)) {
                    std::vector<Atom> value;
                    object_getvalueof_ext(jbox_get_object(b), value, host::param_store(top));
                    for (Atom& a : value)
                        if (a.a_type == AtomType::Obj && a.a_w.w_obj) object_free(a.a_w.w_obj);
                }
                return;
            case 'i':
                if (Box* b = box_of(patch, top, first); b && second)
                    object_parameter_setinfo(jbox_get_object(b),
                                             static_cast<long>(atom_getlong(second)),
                                             args.subspan(2));
                return;
            case 'P':
                host::param_store_take(top);
                return;
            case 'R':
                host::param_store_restore(top);
                return;
            case 'h':
                hold = !hold;
                return;
            case 'p':
                host::run_pending();
                return;
            case 'l':
                host::patcher_loadbang(top);
                return;
            case 'w':
                if (Box* b = box_of(patch, top, first))
                    vrex::fuzz::window_action(jbox_get_object(b), args.subspan(1));
                return;
            default:
                return;
        }
    }

    // "!E BOX JSON": the dictionary made from the JSON, given to the box's object.
    void give_dictionary(std::string_view rest) {
        size_t cut = rest.find(' ');
        std::vector<Atom> box;
        if (cut == std::string_view::npos || atom_setparse(rest.substr(0, cut), box) != ERR_NONE ||
            box.empty())
            return;
        Patch patch(top);
        Box* b = box_of(patch, top, &box[0]);
        if (!b) return;
        std::string_view json = rest.substr(cut + 1);
        Dictionary* d = dictionary_new();
        if (d && object_method_imp(d, gensym("deserializeblob"), static_cast<int64_t>(json.size()),
                                   json.data()) == ERR_NONE) {
            Atom a = atom_obj(d);
            object_setvalueof_ext(jbox_get_object(b), Atoms(&a, 1));
        }
        if (d) object_free(d);
    }

    void line(std::string_view text) {
        if (text.empty()) return;
        if (text.starts_with("!E ")) {
            give_dictionary(text.substr(3));
            if (!hold) host::run_pending();
            check_storage(top);
            return;
        }
        std::vector<Atom> atoms;
        bool is_edit = text[0] == '!';
        std::string_view rest = text.substr(is_edit ? std::min<size_t>(2, text.size()) : 1);
        if (atom_setparse(rest, atoms) != ERR_NONE) return;
        if (is_edit) {
            edit(text.size() > 1 ? text[1] : '\0', atoms);
        } else if (text[0] == '>') {
            Box* b = atoms.empty() ? nullptr : box_of(Patch(top), top, &atoms[0]);
            if (b) send(jbox_get_object(b), Atoms(atoms).subspan(1));
        } else {
            Patch patch(top);
            if (patch.boxes.empty()) return;
            auto i = static_cast<unsigned char>(text[0] - '0');
            send(jbox_get_object(patch.boxes[i % patch.boxes.size()]), atoms);
        }
        if (!hold) host::run_pending();
        if (!queued.pending()) check_storage(top);
        vrex::fuzz::draw_windows(top);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        host::init();
        host::module_path_add(ZOLT_FUZZ_MODULE_DIR);
        // MESSAGE_FUZZ_PRINT=1 keeps the host's printing sinks, to read what an input does.
        if (!std::getenv("MESSAGE_FUZZ_PRINT")) {
            host::set_console_sink([](Object*, host::ConsoleLevel, const std::string&) {});
            host::set_output_sink([](Object*, long, Symbol*, Atoms) {});
        }
        return write_voice_file();
    }();
    if (!ready) std::abort();

    Run run{build(host::patcher_new(gensym("fuzz")))};
    host::run_pending();

    std::string_view text(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        run.line(text.substr(start, end - start));
        start = end + 1;
    }
    run.queued.wait();
    check_storage(run.top);
    host::patcher_free(run.top);
    host::run_pending();
    return 0;
}
