// Atoms and their text form.
#include "zolt/atom.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <system_error>

#include "zolt/object.h"
#include "zolt/symbols.h"

namespace zolt {

// ---- accessors ----------------------------------------------------------------

void atom_setlong(Atom* a, int64_t v) {
    a->a_type = AtomType::Long;
    a->a_w.w_long = v;
}

void atom_setfloat(Atom* a, double v) {
    a->a_type = AtomType::Float;
    a->a_w.w_float = v;
}

void atom_setsym(Atom* a, Symbol* s) {
    a->a_type = AtomType::Sym;
    a->a_w.w_sym = s;
}

void atom_setobj(Atom* a, Object* o) {
    a->a_type = AtomType::Obj;
    a->a_w.w_obj = o;
}

// Symbols, objects and empty atoms read as 0, with no sign to the caller that nothing was
// converted. Floats lose their fraction: 2.9 gives 2 and -2.9 gives -2.
int64_t atom_getlong(const Atom* a) {
    if (a->a_type == AtomType::Long) return a->a_w.w_long;
    if (a->a_type != AtomType::Float) return 0;
    // Truncate toward zero; NaN and values beyond int64 would be undefined to cast.
    double v = a->a_w.w_float;
    if (std::isnan(v)) return 0;
    // The bound is 2^63, which a double holds exactly. The largest int64, 2^63 - 1, has no double
    // of its own and would round up to it, so the test must be >= and not >.
    if (v >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
    if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

// Longs beyond 2^53 in magnitude may round to a neighbouring double.
double atom_getfloat(const Atom* a) {
    if (a->a_type == AtomType::Float) return a->a_w.w_float;
    if (a->a_type == AtomType::Long) return static_cast<double>(a->a_w.w_long);
    return 0.0;
}

// An atom of another type answers the empty symbol, not null; a symbol atom hands back its stored
// pointer unchecked.
Symbol* atom_getsym(const Atom* a) {
    if (a->a_type == AtomType::Sym) return a->a_w.w_sym;
    return common_symbols_gettable()->s_nothing;
}

Object* atom_getobj(const Atom* a) {
    return a->a_type == AtomType::Obj ? a->a_w.w_obj : nullptr;
}

AtomType atom_gettype(const Atom* a) {
    return a->a_type;
}

Atom atom_long(int64_t v) {
    Atom a;
    atom_setlong(&a, v);
    return a;
}

Atom atom_float(double v) {
    Atom a;
    atom_setfloat(&a, v);
    return a;
}

Atom atom_sym(Symbol* s) {
    Atom a;
    atom_setsym(&a, s);
    return a;
}

Atom atom_obj(Object* o) {
    Atom a;
    atom_setobj(&a, o);
    return a;
}

// Types must match first, so Long 1 and Float 1.0 are unequal.
bool atom_equal(const Atom& a, const Atom& b) {
    if (a.a_type != b.a_type) return false;
    switch (a.a_type) {
        case AtomType::Nothing:
            return true;
        case AtomType::Long:
            return a.a_w.w_long == b.a_w.w_long;
        // Either test is enough: == makes 0.0 equal to -0.0, whose bits differ, and the byte
        // comparison makes a NaN equal to one with the same bits, which == denies.
        case AtomType::Float:
            return a.a_w.w_float == b.a_w.w_float ||
                   std::memcmp(&a.a_w.w_float, &b.a_w.w_float, sizeof(double)) == 0;
        case AtomType::Sym:
            return a.a_w.w_sym == b.a_w.w_sym;
        case AtomType::Obj:
            return a.a_w.w_obj == b.a_w.w_obj;
    }
    return false;
}

// ---- argument readers ---------------------------------------------------------

namespace {

// The negative test must come before the cast, which would turn -1 into a huge index. The answer
// points into the caller's array, and null means there is no such argument.
const Atom* arg_at(long index, Atoms args) {
    if (index < 0 || static_cast<size_t>(index) >= args.size()) return nullptr;
    return &args[static_cast<size_t>(index)];
}

}  // namespace

// Only a missing argument fails, and then *out keeps the caller's default. An argument of another
// type succeeds through atom_getlong, so a symbol stores 0.
Err atom_arg_getlong(int64_t* out, long index, Atoms args) {
    const Atom* a = arg_at(index, args);
    if (!a) return ERR_GENERIC;
    *out = atom_getlong(a);
    return ERR_NONE;
}

Err atom_arg_getfloat(double* out, long index, Atoms args) {
    const Atom* a = arg_at(index, args);
    if (!a) return ERR_GENERIC;
    *out = atom_getfloat(a);
    return ERR_NONE;
}

// Stricter than the number readers: an argument that is not a symbol fails too, leaving *out as it
// was.
Err atom_arg_getsym(Symbol** out, long index, Atoms args) {
    const Atom* a = arg_at(index, args);
    if (!a || a->a_type != AtomType::Sym) return ERR_GENERIC;
    *out = a->a_w.w_sym;
    return ERR_NONE;
}

// ---- text form ------------------------------------------------------------------
//
// The writer and the reader share one classifier: an unquoted token is a
// number exactly when `read_number` accepts it, and a symbol whose text it
// accepts is written quoted. A leading '+' is never a number ("+5" is a
// symbol), since std::from_chars does not take one.

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_separator(char c) {
    return c == ';' || c == ',';
}

// Accepts a token only when all of it is consumed, and writes *out only then. Integers are tried
// first: "5" becomes a Long, while "5." and "1e3" leave characters over and become Floats.
bool read_number(std::string_view tok, Atom* out) {
    if (tok == "inf" || tok == "-inf") {
        atom_setfloat(out, tok[0] == '-' ? -std::numeric_limits<double>::infinity()
                                         : std::numeric_limits<double>::infinity());
        return true;
    }
    if (tok == "nan") {
        atom_setfloat(out, std::numeric_limits<double>::quiet_NaN());
        return true;
    }
    // Only tokens that start like a decimal number; this also keeps from_chars'
    // other spellings of infinity and NaN ("INF", "nan(1)", "infinity") symbols.
    size_t lead = !tok.empty() && tok[0] == '-' ? 1 : 0;
    // Catches the empty token and a lone "-", before tok[lead] would read past the end.
    if (lead >= tok.size()) return false;
    char c = tok[lead];
    if (!(c >= '0' && c <= '9') && c != '.') return false;
    const char* first = tok.data();
    const char* last = tok.data() + tok.size();
    int64_t l = 0;
    auto li = std::from_chars(first, last, l);
    // An integer too big for int64 fails here and falls through to the double:
    // "9223372036854775808" becomes a Float.
    if (li.ec == std::errc() && li.ptr == last) {
        atom_setlong(out, l);
        return true;
    }
    double d = 0.0;
    auto di = std::from_chars(first, last, d, std::chars_format::general);
    // A number beyond the range of a double, such as "1e999", is refused here and so ends up as a
    // symbol.
    if (di.ec == std::errc() && di.ptr == last) {
        atom_setfloat(out, d);
        return true;
    }
    return false;
}

// An empty name needs quotes because without them it would leave no token to read back.
bool needs_quotes(std::string_view text) {
    if (text.empty()) return true;
    for (char c : text)
        if (is_blank(c) || is_separator(c) || c == '"' || c == '\\') return true;
    Atom scratch;
    return read_number(text, &scratch);
}

void float_totext(double v, std::string& out) {
    if (std::isnan(v)) {
        out += "nan";
        return;
    }
    if (std::isinf(v)) {
        out += v < 0 ? "-inf" : "inf";
        return;
    }
    // The shortest form that reads back to the same double takes at most 24 characters, so the
    // conversion can't run out of room.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    std::string_view text(buf, static_cast<size_t>(r.ptr - buf));
    out += text;
    // Keeps the type across a round trip: 2.0 comes out as "2", which would read back as a Long,
    // so it is written "2.". Text such as "1e+20" already reads as a Float.
    if (text.find_first_of(".e") == std::string_view::npos) out += '.';
}

// A null symbol or null name is written as "". Inside quotes only the quote and the backslash are
// escaped; blanks and separators stand as they are, since read_token takes them literally there.
void symbol_totext(const Symbol* s, std::string& out) {
    std::string_view text = s && s->s_name ? s->s_name : "";
    if (!needs_quotes(text)) {
        out += text;
        return;
    }
    out += '"';
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
}

// This form is for display and does not read back as an object: "<object foo>" parses as the two
// symbols "<object" and "foo>".
void object_totext(Object* o, std::string& out) {
    Symbol* name = o ? object_classname(o) : nullptr;
    if (name && name->s_name && *name->s_name) {
        out += "<object ";
        out += name->s_name;
        out += '>';
    } else {
        out += "<object>";
    }
}

// Reads the token at `*pos` (not a blank, not the end) into `tok`; `*quoted` tells
// whether it was quoted or escaped, and so is a symbol. False for malformed text.
bool read_token(std::string_view text, size_t* pos, std::string& tok, bool* quoted) {
    size_t i = *pos;
    *quoted = text[i] == '"';
    if (*quoted) {
        // The first ++i steps over the opening quote. The closing quote ends the token even with
        // no blank after it, so "a"b gives two atoms.
        for (++i;; ++i) {
            if (i >= text.size() || text[i] == '\0') return false;
            char c = text[i];
            if (c == '"') break;
            if (c == '\\') {
                if (++i >= text.size() || text[i] == '\0') return false;
                // The escaped character is taken literally: \n gives the letter n, not a line
                // break.
                c = text[i];
            }
            tok += c;
        }
        *pos = i + 1;
        return true;
    }
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (is_blank(c) || is_separator(c)) break;
        if (c == '\0') return false;
        if (c == '\\') {
            if (++i >= text.size() || text[i] == '\0') return false;
            c = text[i];
            *quoted = true;
        }
        tok += c;
    }
    *pos = i;
    return true;
}

}  // namespace

void atom_totext(const Atom& a, std::string& out) {
    switch (a.a_type) {
        case AtomType::Nothing:
            return;
        case AtomType::Long: {
            char buf[24];
            auto r = std::to_chars(buf, buf + sizeof buf, a.a_w.w_long);
            out.append(buf, r.ptr);
            return;
        }
        case AtomType::Float:
            float_totext(a.a_w.w_float, out);
            return;
        case AtomType::Sym:
            symbol_totext(a.a_w.w_sym, out);
            return;
        case AtomType::Obj:
            object_totext(a.a_w.w_obj, out);
            return;
    }
}

// An empty atom adds no text but still gets its separating blank, so it disappears when the text
// is read back.
std::string atom_gettext(Atoms atoms) {
    std::string out;
    for (size_t i = 0; i < atoms.size(); ++i) {
        if (i) out += ' ';
        atom_totext(atoms[i], out);
    }
    return out;
}

// Answers 1 for an atom read, 0 when only blanks are left, and an error code otherwise. On an
// error *pos and *out stay unchanged, because the work is done on the local i.
long readatom(std::string_view text, size_t* pos, Atom* out) {
    size_t i = *pos;
    while (i < text.size() && is_blank(text[i])) ++i;
    if (i >= text.size()) {
        *pos = i;
        return 0;
    }
    // A separator is an atom by itself and ends the token before it, so "a;b" reads as a, ; and b.
    if (is_separator(text[i])) {
        Symbol* s = gensym(text.substr(i, 1));
        if (!s) return ERR_OUT_OF_MEM;
        atom_setsym(out, s);
        *pos = i + 1;
        return 1;
    }
    if (text[i] != '"') {
        // A token without escapes is read where it lies, not copied first.
        size_t end = i;
        while (end < text.size() && !is_blank(text[end]) && !is_separator(text[end]) &&
               text[end] != '\\' && text[end] != '\0')
            ++end;
        // Stopping at a backslash or NUL fails this test; i has not moved, so read_token starts
        // over from the token's first character.
        if (end == text.size() || is_blank(text[end]) || is_separator(text[end])) {
            std::string_view tok = text.substr(i, end - i);
            if (!read_number(tok, out)) {
                Symbol* s = gensym(tok);
                if (!s) return ERR_OUT_OF_MEM;
                atom_setsym(out, s);
            }
            *pos = end;
            return 1;
        }
    }
    try {
        std::string tok;
        bool quoted = false;
        if (!read_token(text, &i, tok, &quoted)) return ERR_GENERIC;
        // Testing quoted first keeps "5" in quotes a symbol instead of a Long.
        if (quoted || !read_number(tok, out)) {
            Symbol* s = gensym(tok);
            if (!s) return ERR_OUT_OF_MEM;
            atom_setsym(out, s);
        }
    } catch (const std::bad_alloc&) {
        return ERR_OUT_OF_MEM;
    }
    *pos = i;
    return 1;
}

// Replaces what out held. A failure anywhere leaves it empty, so the atoms read before the error
// are not handed out.
Err atom_setparse(std::string_view text, std::vector<Atom>& out) {
    out.clear();
    size_t pos = 0;
    try {
        for (;;) {
            Atom a;
            long r = readatom(text, &pos, &a);
            if (r == 0) return ERR_NONE;
            // Errors are told from a read atom by sign alone, so the codes readatom returns must
            // be negative.
            if (r < 0) {
                out.clear();
                return r;
            }
            out.push_back(a);
        }
    } catch (const std::bad_alloc&) {
        out.clear();
        return ERR_OUT_OF_MEM;
    }
}

}  // namespace zolt
