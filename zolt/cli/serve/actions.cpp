/*
 * Turns one JSON request into host calls and answers with an HTTP status. A request is checked in
 * stages: first its form, then whether the object and window exist, then whether the rows are
 * still those the page saw, and only then is the command run. Script lines take a shorter path
 * straight to the session and are echoed on the board with their errors. Window requests are
 * rewritten as the atoms of a "!window" command, so both routes share one implementation.
 */
#include "actions.h"

#include <cstring>
#include <vector>

#include "../output.h"
#include "../session.h"
#include "../window_command.h"
#include "json.h"
#include "zolt/atom.h"
#include "zolt/sched.h"

namespace zolt::cli::serve {

namespace {

constexpr int ok = 200;
constexpr int bad_request = 400;
constexpr int not_found = 404;
constexpr int conflict = 409;
constexpr int refused = 422;

const Reply done{ok, "{\"ok\":true}"};

using Value = rapidjson::Value;

// A string member without NUL bytes (the host's names end at the first one)
// or line breaks (a request is one line of input).
bool string_of(const Value& v, const char* key, std::string& out) {
    // FindMember needs a JSON object, which `handle` makes sure of before any member is read.
    auto it = v.FindMember(key);
    if (it == v.MemberEnd() || !it->value.IsString()) return false;
    out.assign(it->value.GetString(), it->value.GetStringLength());
    // The explicit length of 3 is needed because the set begins with a NUL, at which a plain
    // literal would end. `out` is already overwritten when this returns false.
    return out.find_first_of(std::string_view("\0\r\n", 3)) == std::string::npos;
}

bool count_of(const Value& v, const char* key, int64_t& out) {
    auto it = v.FindMember(key);
    // A number written as 3.0 is a double to RapidJSON and is refused, as are 0 and negative
    // numbers.
    if (it == v.MemberEnd() || !it->value.IsInt64() || it->value.GetInt64() < 1) return false;
    out = it->value.GetInt64();
    return true;
}

bool known_kind(const std::string& kind) {
    for (const char* k : window_kinds)
        if (kind == k) return true;
    return false;
}

// The window request as the "!window" command's atoms after PATH: KIND VERB
// and the verb's arguments. False when the request lacks what the verb needs.
bool window_atoms(const Value& v, const std::string& kind, const std::string& verb,
                  std::vector<Atom>& out, bool& has_row, std::string& error) {
    out = {atom_sym(gensym(kind)), atom_sym(gensym(verb))};
    std::string column, text;
    int64_t row = 0, entry = 0;
    // These verbs act on a row by its position, so the caller must also check that the rows
    // haven't moved.
    has_row = verb == "edit" || verb == "choose" || verb == "tick";
    if (has_row) {
        if (!count_of(v, "row", row) || !string_of(v, "column", column)) {
            error = verb + " needs a row (from 1) and a column";
            return false;
        }
        out.push_back(atom_long(row));
        out.push_back(atom_sym(gensym(column)));
    }
    if (verb == "edit") {
        std::vector<Atom> typed;
        if (!string_of(v, "text", text) || atom_setparse(text, typed) != ERR_NONE) {
            error = "edit needs the text typed, one line that parses as atoms";
            return false;
        }
        // The typed text becomes separate atoms: kind client, verb edit, row 2, column "value" and
        // text "1 2" give client, edit, 2, value, 1, 2.
        out.insert(out.end(), typed.begin(), typed.end());
    } else if (verb == "choose") {
        if (!count_of(v, "entry", entry)) {
            error = "choose needs an entry (from 1)";
            return false;
        }
        out.push_back(atom_long(entry));
    } else if (verb == "sort") {
        if (!string_of(v, "column", column)) {
            error = "sort needs a column";
            return false;
        }
        out.push_back(atom_sym(gensym(column)));
    } else if (verb == "search") {
        if (!string_of(v, "text", text)) {
            error = "search needs the text typed";
            return false;
        }
        // An empty search is sent as the verb with no argument, not as an empty symbol.
        if (!text.empty()) out.push_back(atom_sym(gensym(text)));
    } else if (verb != "tick" && verb != "close") {
        // By here "tick" has all it needs from the row and column, and "close" takes no arguments,
        // so both pass as they are.
        error = "no such window action: " + verb;
        return false;
    }
    return true;
}

}  // namespace

Object* PageActions::object_at(const std::string& path, std::string& error) {
    Patcher* top = session_.patcher();
    // A closed patch and an empty path both end without a box, and `error` tells the closed patch
    // apart.
    Box* b = top && !path.empty() ? jpatcher_resolvebox(top, gensym(path)) : nullptr;
    Object* x = b ? jbox_get_object(b) : nullptr;
    if (!x) error = top ? "no object at " + path : "the patch is closed";
    return x;
}

Reply PageActions::line(const std::string& text) {
    // Counted before running, so a failing line has a number too and the next one doesn't reuse
    // it.
    ++lines_;
    // Echoed first, so that the line stands on the board above whatever it prints.
    board_.add_line("input", "> " + text);
    std::string error;
    if (session_.run_line(text, error)) return done;
    std::string message = "page: line " + std::to_string(lines_) + ": " + error;
    print_error(message);
    board_.add_line("error", message);
    // The page gets the bare error as its reply; the line number goes only to the printed message
    // and the board.
    return error_reply(refused, error);
}

Reply PageActions::open(const std::string& path, const std::string& kind) {
    std::string error;
    Object* x = object_at(path, error);
    if (!x) return error_reply(not_found, error);
    WindowRef ref;
    // Only None is refused, since a window that isn't open yet is the usual case here.
    if (find_window(x, path, kind, ref, error) == WindowFind::None)
        return error_reply(not_found, error);
    // What the object's menu or a double-click sends.
    typedmess(x, gensym(kind + "window"), {});
    // Pending work runs before the reply, so that what the message set off can take effect first.
    host::run_pending();
    return done;
}

Reply PageActions::handle(const std::string& request) {
    rapidjson::Document d;
    // Iterative: a deeply nested request can't exhaust the stack.
    d.Parse<rapidjson::kParseIterativeFlag>(request.data(), request.size());
    if (d.HasParseError() || !d.IsObject())
        return error_reply(bad_request, "the request is not a JSON object");
    std::string op, path, kind, verb;
    if (!string_of(d, "op", op)) return error_reply(bad_request, "the request has no \"op\"");
    if (op == "line") {
        std::string text;
        if (!string_of(d, "text", text))
            return error_reply(bad_request, "a line needs its text, without line breaks");
        return line(text);
    }
    if (op != "open" && op != "window") return error_reply(bad_request, "no such op: " + op);
    // The kind is checked against the fixed list before `open` builds a message name from it, so a
    // request can't choose an arbitrary message to send.
    if (!string_of(d, "path", path) || !string_of(d, "kind", kind) || !known_kind(kind))
        return error_reply(bad_request, op + " needs a path and a kind (client or storage)");
    if (op == "open") return open(path, kind);

    std::vector<Atom> atoms;
    bool has_row = false;
    std::string error;
    // A missing verb stops the test before `window_atoms` runs and leaves `error` empty, which
    // picks the message below.
    if (!string_of(d, "verb", verb) || !window_atoms(d, kind, verb, atoms, has_row, error))
        return error_reply(bad_request, error.empty() ? "window needs a verb" : error);
    int64_t rows = 0;
    if (has_row && !count_of(d, "rows", rows))
        return error_reply(bad_request, "a row needs the rows_version it was read from");

    Object* x = object_at(path, error);
    if (!x) return error_reply(not_found, error);
    WindowRef ref;
    // Unlike `open`, this needs the window open already, because its drawing is compared and acted
    // on below.
    if (find_window(x, path, kind, ref, error) != WindowFind::Open)
        return error_reply(not_found, error);
    // The window is drawn afresh and its version compared with the page's. If the page read
    // version 4 and the rows now give 5, row 2 may be another client, so the request ends in a
    // conflict. It must stay directly before the command, with nothing run between that could move
    // the rows. Sort, search and close name no row and skip it.
    if (has_row && versions_.note(window_key(path, kind), host::window_draw(ref.patcher)) !=
                       static_cast<uint64_t>(rows))
        return error_reply(conflict, "the window's rows changed since: nothing was done");
    if (!window_command(x, path, atoms, error)) return error_reply(refused, error);
    host::run_pending();
    return done;
}

}  // namespace zolt::cli::serve
