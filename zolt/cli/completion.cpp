/*
 * Works out what can stand in place of the last word of a script line. The line is split at that
 * word: the words before it are parsed into atoms and decide which kind of candidate fits, and the
 * word itself, freed of its quotes, is the prefix candidates must start with. Names come from the
 * open patch or from the session's host commands. Candidates are put back into quoted atom text,
 * so they can replace the typed word as they are.
 */
#include "completion.h"

#include <algorithm>

#include "session.h"
#include "zolt/atom.h"

namespace zolt::cli {

namespace {

constexpr std::string_view separator = "::";

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// Where the last word of `line` starts: after the last blank outside quotes.
size_t last_word_start(std::string_view line) {
    // For the line foo "a b the blank after foo sets the start to 4, and the one inside the open
    // quote is passed over. A line that ends in a blank gives its own length, meaning an empty
    // word.
    size_t start = 0;
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == '\\') {
            // Skips the escaped character, so an escaped quote or blank neither opens a quote nor
            // ends a word.
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && is_blank(c)) {
            start = i + 1;
        }
    }
    return start;
}

// A word as far as it is typed, its quotes and backslashes taken away.
std::string unquoted(std::string_view word) {
    std::string out;
    for (size_t i = 0; i < word.size(); ++i) {
        // A backslash at the very end has nothing to escape yet and is kept as typed.
        if (word[i] == '\\' && i + 1 < word.size())
            out += word[++i];
        else if (word[i] != '"')
            out += word[i];
    }
    return out;
}

// Goes through an atom so that quoting follows the same rules as any other atom text.
std::string text_form(std::string_view name) {
    Atom a = atom_sym(gensym(name));
    return atom_gettext(Atoms(&a, 1));
}

bool has_subpatcher(Box* b) {
    Object* o = jbox_get_object(b);
    long index = 0;
    return o && object_subpatcher(o, &index);
}

// The patcher a path's levels before the last one name: `top` for none.
Patcher* level_of(Patcher* top, std::string_view levels) {
    if (levels.empty()) return top;
    // Null when the path names no box, or a box without a subpatcher; add_paths then offers
    // nothing.
    Box* b = jpatcher_resolvebox(top, gensym(levels));
    Object* o = b ? jbox_get_object(b) : nullptr;
    long index = 0;
    return o ? object_subpatcher(o, &index) : nullptr;
}

void add_paths(Patcher* top, const std::string& word, std::vector<Candidate>& out) {
    // Cuts at the last separator: a::b::c looks in level a::b for names starting with c. A word
    // without one is looked up in the top patcher.
    size_t cut = word.rfind(separator);
    std::string levels = cut == std::string::npos ? "" : word.substr(0, cut);
    std::string leaf = cut == std::string::npos ? word : word.substr(cut + separator.size());
    Patcher* p = top ? level_of(top, levels) : nullptr;
    if (!p) return;
    for (Box* b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b)) {
        Symbol* name = jbox_get_varname(b);
        // Boxes without a name can't be written as a path and are left out.
        if (!name || !std::string_view(name->s_name).starts_with(leaf)) continue;
        std::string path = levels.empty() ? name->s_name : levels + "::" + name->s_name;
        // A subpatcher completes to its level, so the next Tab shows what is inside.
        bool level = has_subpatcher(b);
        out.push_back({text_form(level ? path + "::" : path), name->s_name, !level});
    }
}

void add_names(const std::vector<std::string>& names, const std::string& word,
               std::vector<Candidate>& out) {
    for (const std::string& name : names)
        if (name.starts_with(word)) out.push_back({text_form(name), name, true});
}

std::vector<std::string> command_names() {
    std::vector<std::string> names;
    for (const Session::HostCommand& c : Session::host_commands()) names.push_back(c.name);
    return names;
}

// The first word of each alternative in a usage text ("open NAME | cancel";
// a bar without blanks around it, as in "0|1", is inside one).
std::vector<std::string> alternatives(std::string_view args) {
    constexpr std::string_view bar = " | ";
    std::vector<std::string> words;
    while (!args.empty()) {
        // In the last alternative the bar isn't found: substr then takes the whole rest, and
        // emptying args ends the loop. The text "open NAME | cancel" gives open and cancel.
        size_t end = args.find(bar);
        std::string_view alt = args.substr(0, end);
        words.emplace_back(alt.substr(0, alt.find(' ')));
        args = end == std::string_view::npos ? std::string_view() : args.substr(end + bar.size());
    }
    return words;
}

std::vector<std::string> messages_of(Patcher* top, const Atom& path) {
    std::vector<std::string> names;
    // A number can't name a box, so a line starting with one has no messages to offer.
    if (!top || path.a_type != AtomType::Sym) return names;
    Box* b = jpatcher_resolvebox(top, atom_getsym(&path));
    Object* o = b ? jbox_get_object(b) : nullptr;
    if (!o) return names;
    for (Symbol* s : object_messages(o)) names.emplace_back(s->s_name);
    return names;
}

// The candidates for `word` after the words `before` of a line.
void add_candidates(Patcher* top, Atoms before, const std::string& word,
                    std::vector<Candidate>& out) {
    if (before.empty()) {
        // Commands and paths are told apart by the leading exclamation mark; an empty word could
        // become either, so it gets both.
        if (word.empty() || word.starts_with('!')) add_names(command_names(), word, out);
        if (!word.starts_with('!')) add_paths(top, word, out);
        return;
    }
    Symbol* head = before[0].a_type == AtomType::Sym ? atom_getsym(&before[0]) : nullptr;
    const Session::HostCommand* c =
        head && head->s_name[0] == '!' ? Session::host_command(head->s_name) : nullptr;
    if (!c) {
        // Only the word right after the box is its message; later words are arguments and get no
        // candidates.
        if (before.size() == 1) add_names(messages_of(top, before[0]), word, out);
        return;
    }
    using C = Session::Completes;
    if (c->completes == C::Line) {
        // The rest of this command is a script line itself, so its first word is dropped and the
        // remainder treated as a line. Each round drops one atom, so the recursion ends.
        add_candidates(top, before.subspan(1), word, out);
        return;
    }
    // Other commands complete their first argument and nothing after it.
    if (before.size() != 1) return;
    switch (c->completes) {
        case C::Path:
            add_paths(top, word, out);
            break;
        case C::Command:
            add_names(command_names(), word, out);
            break;
        case C::Words:
            add_names(alternatives(c->args), word, out);
            break;
        case C::Nothing:
        case C::Line:
            break;
    }
}

}  // namespace

Completion complete(Patcher* top, std::string_view line) {
    Completion result;
    result.start = last_word_start(line);
    std::vector<Atom> before;
    // Text that doesn't parse gives no candidates, but start is already set.
    if (atom_setparse(line.substr(0, result.start), before) != ERR_NONE) return result;
    add_candidates(top, before, unquoted(line.substr(result.start)), result.candidates);
    std::sort(result.candidates.begin(), result.candidates.end(),
              [](const Candidate& a, const Candidate& b) {
                  // Equal labels are ordered by their text, which keeps the list's order the same
                  // from one Tab to the next.
                  return a.label != b.label ? a.label < b.label : a.text < b.text;
              });
    return result;
}

std::string common_prefix(const std::vector<Candidate>& candidates) {
    if (candidates.empty()) return {};
    // Starts from the first text and only gets shorter: voice and volume leave vo. No candidates
    // give an empty prefix.
    std::string prefix = candidates[0].text;
    for (const Candidate& c : candidates) {
        size_t n = 0;
        while (n < prefix.size() && n < c.text.size() && prefix[n] == c.text[n]) ++n;
        prefix.resize(n);
    }
    return prefix;
}

}  // namespace zolt::cli
