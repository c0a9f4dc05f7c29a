// Symbols, atoms and the atom text form.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zolt {

struct Object;

// Error codes of every host call: 0 none, negative a failure. Nothing throws.
using Err = long;
inline constexpr Err ERR_NONE = 0;
inline constexpr Err ERR_GENERIC = -1;
inline constexpr Err ERR_INVALID_PTR = -2;
inline constexpr Err ERR_DUPLICATE = -3;
inline constexpr Err ERR_OUT_OF_MEM = -4;

// An interned text. One per distinct text for the whole process, never freed,
// so symbols compare by identity. `s_thing` is what the symbol is bound to
// ("#P", "#X", a named table); it is read and written on the main thread only.
struct Symbol {
    const char* s_name;
    Object* s_thing;
};

// Any thread. Returns the one symbol for `text` (a C string: it ends at the
// first NUL); the host owns it forever. Null only when memory runs out.
Symbol* gensym(std::string_view text);
// Any thread. A fresh symbol "u" followed by nine digits that no one has interned
// yet; the host owns it forever. Null only when memory runs out.
Symbol* symbol_unique();

enum class AtomType : uint8_t { Nothing = 0, Long = 1, Float = 2, Sym = 3, Obj = 4 };

struct Atom {
    AtomType a_type = AtomType::Nothing;
    union {
        int64_t w_long;
        double w_float;
        Symbol* w_sym;
        Object* w_obj;
    } a_w{0};
};

using Atoms = std::span<const Atom>;

// Atom accessors (any thread). The getters convert between longs and floats and
// answer 0, 0.0, the empty symbol or null for atoms of another kind.
void atom_setlong(Atom* a, int64_t v);
void atom_setfloat(Atom* a, double v);
void atom_setsym(Atom* a, Symbol* s);
void atom_setobj(Atom* a, Object* o);
int64_t atom_getlong(const Atom* a);
double atom_getfloat(const Atom* a);
Symbol* atom_getsym(const Atom* a);
Object* atom_getobj(const Atom* a);
AtomType atom_gettype(const Atom* a);

Atom atom_long(int64_t v);
Atom atom_float(double v);
Atom atom_sym(Symbol* s);
Atom atom_obj(Object* o);
// Same kind and value; floats bitwise-equal or both equal.
bool atom_equal(const Atom& a, const Atom& b);

// Argument readers: leave `*out` untouched and return ERR_GENERIC when argument
// `index` is missing (or, for the symbol reader, is no symbol).
Err atom_arg_getlong(int64_t* out, long index, Atoms args);
Err atom_arg_getfloat(double* out, long index, Atoms args);
Err atom_arg_getsym(Symbol** out, long index, Atoms args);

// The atom text form. Longs in decimal; floats in the shortest text that reads
// back as the same double and still reads as a float ("3.", "0.25", "1e+300",
// "inf", "nan"); symbols as they are, or double-quoted with backslash escapes
// when they are empty, contain blanks, quotes, backslashes, ';' or ',', or would
// read as a number. Object atoms print as "<object CLASS>" and do not read back.
// Any thread (an object atom's class name is read from the live object); the
// caller owns the text.
void atom_totext(const Atom& a, std::string& out);  // appends
std::string atom_gettext(Atoms atoms);              // blank-separated
// Reads the next atom of `text` from `*pos`, moving `*pos` past it.
// Returns 1 for an atom, 0 at the end of the text, ERR_GENERIC for malformed text
// (an unterminated quote, a dangling backslash or a NUL byte), naming nothing,
// ERR_OUT_OF_MEM when memory runs out. Blanks are space, tab, newline and CR;
// unquoted ';' and ',' are atoms of their own; a backslash takes the next
// character literally; a quoted or escaped token is always a symbol; "+5" is a
// symbol (a number never starts with '+'). Any thread.
long readatom(std::string_view text, size_t* pos, Atom* out);
// Any thread. Parses a whole text into atoms; on malformed text leaves `out`
// empty and fails.
Err atom_setparse(std::string_view text, std::vector<Atom>& out);

}  // namespace zolt
