/*
 * Runs script lines against one open patch. run_line() parses a line into atoms, and run_atoms()
 * either looks up a host command in the table or treats the line as a message. Messages and "!set"
 * are first bound to their target as a Delivery on the main thread, then handed to deliver(),
 * which "!sched" and "!sched&" run on the scheduler thread instead. Lines queued by "!sched&" are
 * still pending when their command returns, so settle() must wait for them before anything that
 * may free a box. Their first error is kept under a mutex until then.
 */
#include "session.h"

#include <algorithm>
#include <cstring>

#include "listener.h"
#include "output.h"
#include "window_command.h"
#include "zolt/atom.h"
#include "zolt/dialog.h"
#include "zolt/sched.h"
#include "zolt/symbols.h"

namespace zolt::cli {

namespace {

constexpr std::string_view path_separator = "::";

std::string text_of(const Atom& a) {
    return atom_gettext(Atoms(&a, 1));
}

bool is_number(const Atom& a) {
    return a.a_type == AtomType::Long || a.a_type == AtomType::Float;
}

}  // namespace

using C = Session::Completes;

// clang-format off
const Session::HostCommand Session::commands[] = {
    {"!help", "[COMMAND]", "list the host commands, or show one", C::Command, &Session::cmd_help},
    {"!listen", "PATH", "print the notifications of the object at PATH", C::Path, &Session::cmd_listen},
    {"!set", "PATH ATOM ...", "set the value of the object at PATH as a user would (it notifies)", C::Path, &Session::cmd_set},
    {"!new", "PATH CLASS ARG ...", "create a box at PATH, named by PATH's last level", C::Path, &Session::cmd_new},
    {"!delete", "PATH", "free the box at PATH", C::Path, &Session::cmd_delete},
    {"!dialog", "open NAME | save NAME | cancel | answer N", "queue the next dialog's answer", C::Words, &Session::cmd_dialog},
    {"!save", "", "save the patch to its file", C::Nothing, &Session::cmd_save},
    {"!close", "", "close the patch, unless one of its objects refuses", C::Nothing, &Session::cmd_close},
    {"!sched", "LINE", "run a message or a !set line on the scheduler thread and wait for it", C::Line, &Session::cmd_sched},
    {"!sched&", "LINE", "queue a message or a !set line on the scheduler thread and go on", C::Line, &Session::cmd_sched_queued},
    {"!param", "store | restore | list | info PATH ITEM [ATOM ...] | initial PATH | device 0|1", "the host's parameter store and the parameter information items", C::Words, &Session::cmd_param},
    {"!window", "PATH KIND [ACTION ...]", "print the window of KIND of the object at PATH, or use it as a person would", C::Path, &Session::cmd_window},
};
// clang-format on

std::span<const Session::HostCommand> Session::host_commands() {
    return commands;
}

// Accepts the name with or without its "!": one is dropped here and the table's own is skipped by
// the + 1, so "!listen" and "listen" both compare as "listen". The result points into the static
// table and stays valid.
const Session::HostCommand* Session::host_command(std::string_view name) {
    if (name.starts_with('!')) name.remove_prefix(1);
    for (const HostCommand& c : commands)
        if (name == c.name + 1) return &c;
    return nullptr;
}

// Returns false in every case, so a command can end with "return usage(...)". For "!delete" the
// error reads "usage: !delete PATH"; for "!save", which takes nothing, just "usage: !save".
bool Session::usage(const char* name, std::string& error) {
    const HostCommand* c = host_command(name);
    error = std::string("usage: ") + name + (c && *c->args ? std::string(" ") + c->args : "");
    return false;
}

// The patch goes first, so the listener still exists while the objects it may be listening to are
// freed.
Session::~Session() {
    close();
    if (listener_) listener_free(listener_);
}

bool Session::load(const std::string& file, std::string& error) {
    // Loading replaces the open patch. It is gone even if the new file then fails to load, which
    // leaves the session closed.
    close();
    patcher_ = host::patcher_load(file, error);
    if (!patcher_) return false;
    // Kept as the place to save to when the patch has no path of its own.
    file_ = file;
    // Work that loading queued is done before the loadbang goes out; the second pump carries out
    // what the loadbang queued.
    host::run_pending();
    host::patcher_loadbang(patcher_);
    host::run_pending();
    return true;
}

void Session::close() {
    if (!patcher_) return;
    std::string ignored;  // what failed was said when the script ended
    // A queued Delivery holds a bare pointer to its target, so the deliveries must be over before
    // the patch is freed.
    settle(ignored);
    host::run_pending();
    host::patcher_free(patcher_);
    // Cleared before the last pump, so whatever runs there finds the session closed and not a
    // freed patcher.
    patcher_ = nullptr;
    host::run_pending();
}

// Blank lines and lines whose first visible character is "#" succeed without being parsed or
// pumping the queues.
bool Session::run_line(std::string_view text, std::string& error) {
    size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos || text[start] == '#') return true;
    std::vector<Atom> atoms;
    if (atom_setparse(text, atoms) != ERR_NONE) {
        error = "can't parse the line (an unterminated quote, a dangling backslash or a NUL byte)";
        return false;
    }
    // The result is held across the pump, because a line that failed may still have queued work,
    // which must run before the next line.
    bool ok = run_atoms(atoms, error);
    host::run_pending();
    return ok;
}

// Only a symbol that begins with "!" makes a host command; any other first atom is taken as a box
// path.
bool Session::run_atoms(Atoms line, std::string& error) {
    if (line.empty()) return true;
    Symbol* head = atom_getsym(&line[0]);
    if (line[0].a_type == AtomType::Sym && head->s_name[0] == '!') {
        // What the scheduler thread delivers may still reach any box: a line
        // that might free one, or wait on its own, comes after.
        bool concurrent =
            std::strcmp(head->s_name, "!set") == 0 || std::strcmp(head->s_name, "!sched&") == 0;
        // An earlier queued line that failed stops this one: after a bad "!sched& !set a 1", a
        // "!delete b" reports that error and deletes nothing. settle() clears the error, so the
        // same line works when run again.
        if (!concurrent && !settle(error)) return false;
        if (const HostCommand* c = host_command(head->s_name))
            return (this->*c->run)(line.subspan(1), error);
        error = std::string("unknown host command ") + head->s_name + " (!help lists them)";
        return false;
    }
    Delivery d;
    return prepare_message(line, d, error) && deliver(d, error);
}

// "PATH SELECTOR ATOM ..." or, as a message box sends numbers, "PATH 5" (int),
// "PATH 2.5" (float) and "PATH 1 2 3" (list).
bool Session::prepare_message(Atoms line, Delivery& out, std::string& error) {
    // The target is found first, so a bad path is reported even when the message is missing too.
    out.target = find_object(line[0], error);
    if (!out.target) return false;
    out.path = text_of(line[0]);
    Atoms message = line.subspan(1);
    if (message.empty()) {
        error = "no message for " + out.path;
        return false;
    }
    CommonSymbols* cs = common_symbols_gettable();
    // Numbers stay in the arguments and only choose the selector: "box 5" gives int with {5}, "box
    // 2.5" gives float with {2.5}, and "box 1 2 3" gives list with all three. Only the first atom
    // decides, so "box 1 foo" is a list as well.
    if (is_number(message[0])) {
        if (message.size() > 1)
            out.selector = cs->s_list;
        else
            out.selector = message[0].a_type == AtomType::Long ? cs->s_int : cs->s_float;
        out.args.assign(message.begin(), message.end());
    } else if (message[0].a_type == AtomType::Sym) {
        out.selector = atom_getsym(&message[0]);
        // The selector is not repeated among the arguments: "box open a" gives open with {a}.
        out.args.assign(message.begin() + 1, message.end());
    } else {
        error = "a message starts with a selector or a number, not " + text_of(message[0]);
        return false;
    }
    return true;
}

// Only the path is required. "!set box" alone goes through with an empty value, and the object
// decides whether to take it.
bool Session::prepare_set(Atoms args, Delivery& out, std::string& error) {
    if (args.empty()) return usage("!set", error);
    out.target = find_object(args[0], error);
    if (!out.target) return false;
    out.path = text_of(args[0]);
    out.set_value = true;
    out.args.assign(args.begin() + 1, args.end());
    return true;
}

// Any thread. A message is carried out once it reaches its object: what a
// refused one means is already on the console (the host posts "doesn't
// understand"), as a patch would show it, and the run goes on.
bool Session::deliver(const Delivery& d, std::string& error) {
    // The result of typedmess is not looked at, whereas a refused value below makes the line fail.
    if (!d.set_value) {
        typedmess(d.target, d.selector, d.args);
        return true;
    }
    if (object_setvalueof(d.target, d.args) != ERR_NONE) {
        error = "can't set the value of " + d.path;
        return false;
    }
    return true;
}

// Null always comes with `error` set: for a closed patch, for a path that is not a symbol (a line
// "5 bang" ends here, with "not 5"), or for a name that matches no box.
Box* Session::find_box(const Atom& path, std::string& error) {
    if (!patcher_) {
        error = "the patch is closed";
        return nullptr;
    }
    if (path.a_type != AtomType::Sym) {
        error = "expected a box path, not " + text_of(path);
        return nullptr;
    }
    Box* b = jpatcher_resolvebox(patcher_, atom_getsym(&path));
    if (!b) error = "no box named " + text_of(path);
    return b;
}

// A box can exist without an object, which is an error of its own here. "!delete" uses find_box()
// directly and so can free such a box.
Object* Session::find_object(const Atom& path, std::string& error) {
    Box* b = find_box(path, error);
    if (!b) return nullptr;
    Object* x = jbox_get_object(b);
    if (!x) error = "the box " + text_of(path) + " holds no object";
    return x;
}

// The patcher that a path names: the top patcher for "", else the subpatcher
// of the box at `path`.
Patcher* Session::find_patcher(const std::string& path, std::string& error) {
    if (!patcher_) {
        error = "the patch is closed";
        return nullptr;
    }
    if (path.empty()) return patcher_;
    Atom a = atom_sym(gensym(path));
    Object* x = find_object(a, error);
    if (!x) return nullptr;
    long index = 0;
    Patcher* p = object_subpatcher(x, &index);
    if (!p) error = "the box " + path + " has no subpatcher";
    return p;
}

// The name may be given without its "!", as host_command() accepts both. A number is a usage
// error.
bool Session::cmd_help(Atoms args, std::string& error) {
    if (args.size() > 1 || (args.size() == 1 && args[0].a_type != AtomType::Sym))
        return usage("!help", error);
    std::span<const HostCommand> shown = commands;
    if (!args.empty()) {
        const HostCommand* c = host_command(atom_getsym(&args[0])->s_name);
        if (!c) {
            error = "no host command " + text_of(args[0]) + " (!help lists them)";
            return false;
        }
        // A span over the one table entry, so the loop below serves both forms of the command.
        shown = std::span<const HostCommand>(c, 1);
    }
    constexpr size_t column = 26;
    for (const HostCommand& c : shown) {
        std::string line = c.name;
        if (*c.args) line += std::string(" ") + c.args;
        // Pads to column 26 but keeps at least two spaces before the help. "!save" is 5 characters
        // and is padded to 26; the "!dialog" line is 49 and grows to 51, so its help starts
        // further right.
        line.resize(std::max(line.size() + 2, column), ' ');
        print_text(line + c.help);
    }
    return true;
}

bool Session::cmd_listen(Atoms args, std::string& error) {
    if (args.size() != 1) {
        return usage("!listen", error);
    }
    Object* x = find_object(args[0], error);
    if (!x) return false;
    // One listener, made at the first "!listen", serves all later ones and lives until the session
    // is destroyed, even if the patch is closed before.
    if (!listener_) listener_ = listener_new();
    if (!listener_ || listener_listen(listener_, x) != ERR_NONE) {
        error = "can't listen to " + text_of(args[0]);
        return false;
    }
    return true;
}

bool Session::cmd_set(Atoms args, std::string& error) {
    Delivery d;
    return prepare_set(args, d, error) && deliver(d, error);
}

// Splits the path at its last separator. "a::b::c" makes a box named "c" in the subpatcher of
// "a::b"; a plain "c" has an empty parent, which find_patcher() takes as the top patcher.
bool Session::cmd_new(Atoms args, std::string& error) {
    if (args.size() < 2 || args[0].a_type != AtomType::Sym || args[1].a_type != AtomType::Sym) {
        return usage("!new", error);
    }
    std::string path = atom_getsym(&args[0])->s_name;
    size_t cut = path.rfind(path_separator);
    std::string parent = cut == std::string::npos ? std::string() : path.substr(0, cut);
    std::string name = cut == std::string::npos ? path : path.substr(cut + path_separator.size());
    // Reached by a path such as "a::", where nothing follows the separator.
    if (name.empty()) {
        error = "the path " + path + " ends without a scripting name";
        return false;
    }
    Patcher* p = find_patcher(parent, error);
    if (!p) return false;
    Symbol* classname = atom_getsym(&args[1]);
    if (!host::patcher_newbox(p, classname, args.subspan(2), gensym(name))) {
        error = std::string("can't create ") + classname->s_name;
        return false;
    }
    return true;
}

bool Session::cmd_delete(Atoms args, std::string& error) {
    if (args.size() != 1) {
        return usage("!delete", error);
    }
    // run_atoms() has already settled the queued lines, so no pending delivery still points at
    // this box's object.
    Box* b = find_box(args[0], error);
    if (!b) return false;
    host::box_free(b);
    return true;
}

// Each form must match its count of words exactly; whatever matches none falls through to the
// usage error. The answer is only queued here, so it has to come before the line that opens the
// dialog.
bool Session::cmd_dialog(Atoms args, std::string& error) {
    std::string kind = args.empty() ? "" : atom_getsym(&args[0])->s_name;
    host::DialogAnswer answer;
    if ((kind == "open" || kind == "save") && args.size() == 2) {
        answer.kind = kind == "open" ? host::DialogAnswer::Open : host::DialogAnswer::Save;
        // A name that parsed as a number is turned back into text: "!dialog open 12" answers with
        // the name "12".
        answer.name =
            args[1].a_type == AtomType::Sym ? atom_getsym(&args[1])->s_name : text_of(args[1]);
    } else if (kind == "cancel" && args.size() == 1) {
        answer.kind = host::DialogAnswer::Cancel;
    } else if (kind == "answer" && args.size() == 2 && args[1].a_type == AtomType::Long) {
        answer.kind = host::DialogAnswer::Number;
        answer.number = static_cast<long>(atom_getlong(&args[1]));
    } else {
        return usage("!dialog", error);
    }
    host::dialog_push(std::move(answer));
    return true;
}

bool Session::cmd_save(Atoms args, std::string& error) {
    if (!args.empty()) {
        return usage("!save", error);
    }
    if (!patcher_) {
        error = "the patch is closed";
        return false;
    }
    // The patch's own path comes first; the file it was loaded from is used when that is empty.
    std::string file = host::patcher_path(patcher_);
    if (file.empty()) file = file_;
    if (host::patcher_save(patcher_, file) != ERR_NONE) {
        error = "can't save the patch to " + file;
        return false;
    }
    return true;
}

// Unlike close(), this asks the patch, which may refuse. A refusal still counts as success: the
// line returns true and patcher_ stays set. When the patch does close, the pointer must be dropped
// at once, or close() would free it again.
bool Session::cmd_close(Atoms args, std::string& error) {
    if (!args.empty()) {
        return usage("!close", error);
    }
    if (!patcher_) {
        error = "the patch is closed";
        return false;
    }
    host::run_pending();
    // An object that keeps the patch open has said why (its question shows).
    if (host::patcher_close(patcher_)) patcher_ = nullptr;
    host::run_pending();
    return true;
}

// Main thread only, as queued_ has no lock. Returns at once when nothing was queued since the last
// call.
bool Session::settle(std::string& error) {
    if (!queued_) return true;
    // An empty function serves as a barrier: the wait for it relies on the scheduler taking it
    // after the lines posted before.
    host::run_on_scheduler([] {});
    queued_ = false;
    std::lock_guard<std::mutex> lk(queued_mutex_);
    if (queued_error_.empty()) return true;
    error = "a line queued by !sched& failed: " + queued_error_;
    // Cleared once handed over, so a failure is reported a single time.
    queued_error_.clear();
    return false;
}

// The target is found here on the main thread (the patch model is main-thread
// only); only the delivery runs on the scheduler thread.
bool Session::prepare_sched(Atoms args, Delivery& d, std::string& error) {
    // Reads args[0] unchecked, so callers must rule out an empty line first. Of the host commands
    // only "!set" is let through; "!sched !delete a" is refused, since the others work on the
    // patch model.
    bool is_set =
        args[0].a_type == AtomType::Sym && std::strcmp(atom_getsym(&args[0])->s_name, "!set") == 0;
    if (is_set) {
        if (!prepare_set(args.subspan(1), d, error)) return false;
    } else if (args[0].a_type == AtomType::Sym && atom_getsym(&args[0])->s_name[0] == '!') {
        error = "!sched runs a message or !set, not " + text_of(args[0]);
        return false;
    } else if (!prepare_message(args, d, error)) {
        return false;
    }
    return true;
}

bool Session::cmd_sched(Atoms args, std::string& error) {
    if (args.empty()) return usage("!sched", error);
    Delivery d;
    if (!prepare_sched(args, d, error)) return false;
    bool ok = false;
    std::string sched_error;
    // Capturing by reference is sound only because this call waits until the function has run. The
    // error goes through a local and is copied out on failure.
    host::run_on_scheduler([&] { ok = deliver(d, sched_error); });
    if (!ok) error = sched_error;
    return ok;
}

// A bad path or a missing message fails this line at once. A failure during delivery shows up
// later, from settle().
bool Session::cmd_sched_queued(Atoms args, std::string& error) {
    if (args.empty()) return usage("!sched&", error);
    Delivery d;
    if (!prepare_sched(args, d, error)) return false;
    queued_ = true;
    // The Delivery is moved into the function because this call returns before it runs. It also
    // holds `this`, so the session must settle before it goes away.
    host::post_to_scheduler([this, d = std::move(d)] {
        std::string failed;
        if (deliver(d, failed)) return;
        std::lock_guard<std::mutex> lk(queued_mutex_);
        // Keeps the first failure; later ones are dropped until settle() has taken it.
        if (queued_error_.empty()) queued_error_ = failed;
    });
    return true;
}

bool Session::cmd_window(Atoms args, std::string& error) {
    if (args.size() < 2) return usage("!window", error);
    Object* x = find_object(args[0], error);
    // When no object is found, `error` already says why and window_command() is not called.
    return x && window_command(x, text_of(args[0]), args.subspan(1), error);
}

}  // namespace zolt::cli
