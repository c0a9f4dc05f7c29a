// Symbols, atoms and the atom text form.
#include "zolt/atom.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "zolt/object.h"
#include "zolt/symbols.h"

using namespace zolt;

namespace {

// Stricter than atom_equal, which takes 0.0 and -0.0 as equal: the bytes of the two doubles are
// compared, so the sign of zero and the exact bit pattern of a NaN must both survive.
bool same_atom(const Atom& a, const Atom& b) {
    if (a.a_type != b.a_type) return false;
    if (a.a_type == AtomType::Float)
        return std::memcmp(&a.a_w.w_float, &b.a_w.w_float, sizeof(double)) == 0;
    return atom_equal(a, b);
}

// Builds the text of a failure message. It leaves one blank after each atom, which is why
// expect_same_atoms can write "want " straight after it. %.17g prints enough digits to tell any
// two different finite doubles apart.
std::string describe(const std::vector<Atom>& atoms) {
    std::string out;
    for (const Atom& a : atoms) {
        // The longest number printed is the smallest int64 at 20 characters or a %.17g double at
        // 24, so with the letter, brackets, blank and NUL there is room to spare.
        char buf[64];
        switch (a.a_type) {
            case AtomType::Long:
                std::snprintf(buf, sizeof buf, "L(%lld) ", static_cast<long long>(a.a_w.w_long));
                out += buf;
                break;
            case AtomType::Float:
                std::snprintf(buf, sizeof buf, "F(%.17g) ", a.a_w.w_float);
                out += buf;
                break;
            case AtomType::Sym:
                out += "S(" + std::string(a.a_w.w_sym->s_name) + ") ";
                break;
            default:
                out += "? ";
        }
    }
    return out;
}

void expect_same_atoms(const std::vector<Atom>& got, const std::vector<Atom>& want,
                       const std::string& context) {
    // The sizes are compared first because the loop indexes both vectors by the size of `got`. It
    // stops at the first difference, and one expectation then reports both lists whole.
    bool same = got.size() == want.size();
    for (size_t i = 0; same && i < got.size(); ++i) same = same_atom(got[i], want[i]);
    EXPECT_TRUE(same) << context << ": got " << describe(got) << "want " << describe(want);
}

Atom S(const char* text) {
    return atom_sym(gensym(text));
}

const double kInf = std::numeric_limits<double>::infinity();

// The list mixes edge values of both number kinds with symbols that would read as something else
// if written bare, such as "12", "-3.5" or ";". Beside them stand near misses like "+5" and "-",
// which read as symbols even unquoted. Both round trip tests use it, so a row added here is tried
// alone and inside the list.
std::vector<Atom> round_trip_atoms() {
    return {
        atom_long(0),
        atom_long(-1),
        atom_long(std::numeric_limits<int64_t>::max()),
        atom_long(std::numeric_limits<int64_t>::min()),
        atom_float(0.25),
        atom_float(3.0),
        atom_float(-0.0),
        atom_float(1e300),
        atom_float(5e-324),
        atom_float(1 / 3.0),
        atom_float(1e16),
        atom_float(123456789012345680.0),
        atom_float(kInf),
        atom_float(-kInf),
        atom_float(std::numeric_limits<double>::quiet_NaN()),
        S(""),
        S("with blanks"),
        S("tab\tnew\nline\rcr"),
        S("say \"hi\" \\ back\\"),
        S("12"),
        S("-3.5"),
        S("1e5"),
        S(".5"),
        S("1."),
        S("-0"),
        S(";"),
        S(","),
        S("a;b,c"),
        S("inf"),
        S("-inf"),
        S("nan"),
        S("INF"),
        S("Infinity"),
        S("nan(1)"),
        S("1e400"),
        S("+5"),
        S("-"),
        S("."),
        S("9223372036854775808"),
        S("<object"),
        S("h\xC3\xA9llo w\xC3\xB6rld \xE2\x9C\x93"),
        S("\xE6\x97\xA5\xE6\x9C\xAC"),
        S("plain"),
    };
}

}  // namespace

TEST(AtomText, EachAtomReadsBackAsItself) {
    for (const Atom& a : round_trip_atoms()) {
        std::string text = atom_gettext(Atoms(&a, 1));
        std::vector<Atom> back;
        ASSERT_EQ(atom_setparse(text, back), ERR_NONE) << text;
        expect_same_atoms(back, {a}, text);
    }
}

// Here the atoms share one text, so the writer must also keep neighbours apart: an atom that ran
// into the next one, or a quote left open, would change the count or the kinds read back.
TEST(AtomText, WholeListReadsBackAsItself) {
    std::vector<Atom> atoms = round_trip_atoms();
    std::string text = atom_gettext(atoms);
    std::vector<Atom> back;
    ASSERT_EQ(atom_setparse(text, back), ERR_NONE) << text;
    expect_same_atoms(back, atoms, text);
}

// The type is checked as well as the sign, because a text without the point would read as an
// integer, and an integer zero has no sign. signbit is needed since -0.0 == 0.0 is true.
TEST(AtomText, NegativeZeroKeepsItsSign) {
    Atom a = atom_float(-0.0);
    std::vector<Atom> back;
    ASSERT_EQ(atom_setparse(atom_gettext(Atoms(&a, 1)), back), ERR_NONE);
    ASSERT_EQ(back.size(), 1u);
    ASSERT_EQ(back[0].a_type, AtomType::Float);
    EXPECT_TRUE(std::signbit(back[0].a_w.w_float));
}

// Pins the written form itself, which a round trip can't do. A whole float keeps a bare point, so
// 3.0 gives "3." and doesn't come back as the integer 3, while "1e+300" is already marked as a
// float by its exponent. Symbols are quoted only where needed: "12" is, "+5" is not.
TEST(AtomText, ExactTexts) {
    struct Case {
        Atom atom;
        const char* text;
    } cases[] = {
        {atom_long(42), "42"},
        {atom_long(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
        {atom_float(3.0), "3."},
        {atom_float(-0.0), "-0."},
        {atom_float(0.25), "0.25"},
        {atom_float(100.0), "100."},
        {atom_float(1e300), "1e+300"},
        {atom_float(5e-324), "5e-324"},
        {atom_float(kInf), "inf"},
        {atom_float(-kInf), "-inf"},
        {atom_float(std::numeric_limits<double>::quiet_NaN()), "nan"},
        {S("abc"), "abc"},
        {S("12"), "\"12\""},
        {S("-3.5"), "\"-3.5\""},
        {S("inf"), "\"inf\""},
        {S("+5"), "+5"},
        {S(""), "\"\""},
        {S("a b"), "\"a b\""},
        {S(";"), "\";\""},
        {S("q\"\\"), "\"q\\\"\\\\\""},
    };
    for (const Case& c : cases) EXPECT_EQ(atom_gettext(Atoms(&c.atom, 1)), c.text);
    // A list is joined by single blanks with none at the end, and an empty list gives an empty
    // text.
    std::vector<Atom> list = {atom_long(1), S("two"), atom_float(3.5)};
    EXPECT_EQ(atom_gettext(list), "1 two 3.5");
    EXPECT_EQ(atom_gettext({}), "");
}

TEST(AtomText, ReaderTokens) {
    // expect_same_atoms compares floats by their bytes, so the reader has to give this very NaN
    // for "nan", not just some NaN.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A row holds a text and the whole list it must read as. A closing quote ends an atom, so "a
    // b"c gives two, yet a quote inside a bare word is an ordinary character, as in ab"c. A
    // backslash or quotes force a symbol, so \12 is not a number. One past the largest int64 turns
    // from Long into Float.
    struct Case {
        const char* text;
        std::vector<Atom> atoms;
    } cases[] = {
        {"", {}},
        {" \t\r\n ", {}},
        {"1 2.5 x", {atom_long(1), atom_float(2.5), S("x")}},
        {"a;", {S("a"), S(";")}},
        {"a,b;c", {S("a"), S(","), S("b"), S(";"), S("c")}},
        {"\"a b\"c", {S("a b"), S("c")}},
        {"\"12\" 12", {S("12"), atom_long(12)}},
        {"a\\ b", {S("a b")}},
        {"\\12", {S("12")}},
        {"\"\\q\"", {S("q")}},
        {"ab\"c", {S("ab\"c")}},
        {"9223372036854775807", {atom_long(std::numeric_limits<int64_t>::max())}},
        {"9223372036854775808", {atom_float(9223372036854775808.0)}},
        {"-9223372036854775808", {atom_long(std::numeric_limits<int64_t>::min())}},
        {"007", {atom_long(7)}},
        {"1. .5 -.5 1e5 1E-2",
         {atom_float(1.0), atom_float(0.5), atom_float(-0.5), atom_float(1e5), atom_float(0.01)}},
        {"+5 - . 1e 0x10", {S("+5"), S("-"), S("."), S("1e"), S("0x10")}},
        {"inf -inf nan", {atom_float(kInf), atom_float(-kInf), atom_float(nan)}},
        {"Inf NAN infinity -nan", {S("Inf"), S("NAN"), S("infinity"), S("-nan")}},
    };
    for (const Case& c : cases) {
        std::vector<Atom> got;
        EXPECT_EQ(atom_setparse(c.text, got), ERR_NONE) << c.text;
        expect_same_atoms(got, c.atoms, c.text);
    }
}

// Failures are an open quote, a backslash with nothing after it and a NUL in the text. In "a\" the
// backslash takes the closing quote as a plain character, so the atom never ends.
TEST(AtomText, MalformedTextFailsAndLeavesNothing) {
    // The last two rows give their length, since a std::string built from a plain literal would
    // stop at the NUL and test a shorter text.
    const std::string cases[] = {
        "\"abc",
        "abc\\",
        "\"abc\\",
        "ok \"b",
        "\"a\\\"",
        std::string("a\0b", 3),
        std::string("\"a\0\"", 4),
    };
    for (const std::string& text : cases) {
        // The vector starts with an atom in it, so an empty result proves that failure clears what
        // was there before. The row with `ok` in front shows that atoms read before the fault are
        // dropped too.
        std::vector<Atom> out = {atom_long(99)};
        EXPECT_EQ(atom_setparse(text, out), ERR_GENERIC) << text;
        EXPECT_TRUE(out.empty()) << text;
    }
}

TEST(AtomText, ReadatomStepsThroughText) {
    std::string_view text = "  one \"t w o\";  ";
    size_t pos = 0;
    Atom a;
    ASSERT_EQ(readatom(text, &pos, &a), 1);
    EXPECT_TRUE(same_atom(a, S("one")));
    ASSERT_EQ(readatom(text, &pos, &a), 1);
    EXPECT_TRUE(same_atom(a, S("t w o")));
    // The closing quote stands at offset 12, so the position ends at 13, on the semicolon: a read
    // stops right behind its atom and doesn't skip ahead to the next one.
    EXPECT_EQ(pos, 13u);
    ASSERT_EQ(readatom(text, &pos, &a), 1);
    EXPECT_TRUE(same_atom(a, S(";")));
    // Only blanks are left, which answers 0, not an error. Asking again gives 0 again, so a loop
    // over readatom may end on 0.
    EXPECT_EQ(readatom(text, &pos, &a), 0);
    EXPECT_EQ(readatom(text, &pos, &a), 0);

    std::string_view bad = "x \"open";
    pos = 0;
    ASSERT_EQ(readatom(bad, &pos, &a), 1);
    EXPECT_EQ(readatom(bad, &pos, &a), ERR_GENERIC);
}

TEST(Atom, GettersConvertAndDefault) {
    Atom f = atom_float(-2.9);
    Atom l = atom_long(7);
    Atom s = S("x");
    Atom none;
    // Conversion cuts toward zero, so -2.9 becomes -2 and not -3. The calls below show that a
    // getter meeting the wrong kind of atom answers a default: zero, the empty symbol or null.
    EXPECT_EQ(atom_getlong(&f), -2);
    EXPECT_EQ(atom_getfloat(&l), 7.0);
    EXPECT_EQ(atom_getlong(&s), 0);
    EXPECT_EQ(atom_getfloat(&s), 0.0);
    EXPECT_EQ(atom_getsym(&l), common_symbols_gettable()->s_nothing);
    EXPECT_EQ(atom_getsym(&s), gensym("x"));
    EXPECT_EQ(atom_getobj(&s), nullptr);
    EXPECT_EQ(atom_gettype(&none), AtomType::Nothing);

    // Doubles outside the int64 range go to the nearest end of it and NaN goes to 0. A plain cast
    // of such values is undefined in C++, so the getter has to test before it casts.
    struct Clamp {
        double in;
        int64_t out;
    } clamps[] = {
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {1e300, std::numeric_limits<int64_t>::max()},
        {-kInf, std::numeric_limits<int64_t>::min()},
        {2.9, 2},
    };
    for (const Clamp& c : clamps) {
        Atom a = atom_float(c.in);
        EXPECT_EQ(atom_getlong(&a), c.out) << c.in;
    }
}

TEST(Atom, Equality) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Equality is neither == nor a comparison of bytes: the two zeros are equal though their bits
    // differ, and a NaN equals itself though == denies it, while NaNs of opposite sign stay
    // different.
    EXPECT_TRUE(atom_equal(atom_float(0.0), atom_float(-0.0)));
    EXPECT_TRUE(atom_equal(atom_float(nan), atom_float(nan)));
    EXPECT_FALSE(atom_equal(atom_float(nan), atom_float(-nan)));
    EXPECT_FALSE(atom_equal(atom_long(1), atom_float(1.0)));
    EXPECT_FALSE(atom_equal(atom_long(1), atom_long(2)));
    EXPECT_FALSE(atom_equal(S("a"), S("b")));
    EXPECT_TRUE(atom_equal(S("a"), S("a")));
    EXPECT_TRUE(atom_equal(Atom{}, Atom{}));
}

TEST(Atom, ArgumentReaders) {
    std::vector<Atom> args = {atom_long(3), atom_float(2.5), S("name")};
    int64_t l = -7;
    double d = -7.0;
    Symbol* s = nullptr;

    EXPECT_EQ(atom_arg_getlong(&l, 1, args), ERR_NONE);
    EXPECT_EQ(l, 2);
    EXPECT_EQ(atom_arg_getfloat(&d, 0, args), ERR_NONE);
    EXPECT_EQ(d, 3.0);
    EXPECT_EQ(atom_arg_getsym(&s, 2, args), ERR_NONE);
    EXPECT_EQ(s, gensym("name"));

    l = -7;
    d = -7.0;
    s = nullptr;
    // Index 3 is the first one past the three arguments. The outputs were set to marker values
    // just before, and the checks after the loop show that a failed read leaves them alone.
    for (long index : {3L, -1L, 100L}) {
        EXPECT_EQ(atom_arg_getlong(&l, index, args), ERR_GENERIC);
        EXPECT_EQ(atom_arg_getfloat(&d, index, args), ERR_GENERIC);
        EXPECT_EQ(atom_arg_getsym(&s, index, args), ERR_GENERIC);
    }
    // The index is valid here but the atom is a number. The symbol reader fails instead of
    // converting, unlike the two number readers, which convert into each other.
    EXPECT_EQ(atom_arg_getsym(&s, 0, args), ERR_GENERIC);
    EXPECT_EQ(l, -7);
    EXPECT_EQ(d, -7.0);
    EXPECT_EQ(s, nullptr);
}

TEST(Symbols, OneSymbolPerTextAcrossThreads) {
    constexpr int kThreads = 8;
    constexpr int kTexts = 2000;
    // The rows are sized before the threads start and each thread writes only its own row, so the
    // results need no lock and the only shared state under test is the symbol table.
    std::vector<std::vector<Symbol*>> seen(kThreads, std::vector<Symbol*>(kTexts));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &seen] {
            // Each thread walks the texts in its own order so first interning races.
            for (int k = 0; k < kTexts; ++k) {
                // 7 and 2000 have no common factor, so each thread meets each text exactly once.
                // Thread 0 goes 0, 7, 14 and thread 1 goes 131, 138, 145.
                int i = (k * 7 + t * 131) % kTexts;
                seen[t][i] = gensym("threaded-" + std::to_string(i));
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int i = 0; i < kTexts; ++i) {
        ASSERT_NE(seen[0][i], nullptr);
        EXPECT_STREQ(seen[0][i]->s_name, ("threaded-" + std::to_string(i)).c_str());
        for (int t = 1; t < kThreads; ++t) ASSERT_EQ(seen[t][i], seen[0][i]) << i;
    }
    EXPECT_NE(seen[0][0], seen[0][1]);
}

TEST(Symbols, TextIsCopiedAndEndsAtNul) {
    std::string text = "transient";
    Symbol* s = gensym(text);
    // The new text has the same nine characters in length, so it can overwrite the old buffer in
    // place. A symbol that only pointed at the caller's text would now read "changed!!".
    text = "changed!!";
    EXPECT_STREQ(s->s_name, "transient");
    EXPECT_EQ(gensym("transient"), s);
    // The view covers just the first nine characters and has no NUL after them, so the length must
    // be obeyed. In the next line a NUL inside the view ends the text early.
    EXPECT_EQ(gensym(std::string_view("transient-tail", 9)), s);
    EXPECT_EQ(gensym(std::string_view("abc\0def", 7)), gensym("abc"));
}

TEST(Symbols, UniqueSymbols) {
    std::vector<Symbol*> made(400);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &made] {
            // Thread t fills slots t*100 to t*100+99, so no two threads write the same slot.
            for (int i = 0; i < 100; ++i) made[t * 100 + i] = symbol_unique();
        });
    for (auto& th : threads) th.join();

    std::set<Symbol*> distinct(made.begin(), made.end());
    EXPECT_EQ(distinct.size(), made.size());
    for (Symbol* s : made) {
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(std::strlen(s->s_name), 10u) << s->s_name;
        EXPECT_EQ(s->s_name[0], 'u');
        for (int i = 1; i < 10; ++i) EXPECT_TRUE(std::isdigit(s->s_name[i])) << s->s_name;
        EXPECT_EQ(gensym(s->s_name), s);
    }

    // Texts someone already interned are never handed out as fresh.
    long next = std::atol(symbol_unique()->s_name + 1) + 1;
    // Interns the 20 names that follow the last unique one, so the next calls would run into them
    // if they didn't look. The modulo keeps the number within nine digits should the counter be
    // near its end.
    std::set<Symbol*> taken;
    for (long n = next; n < next + 20; ++n) {
        char text[16];
        std::snprintf(text, sizeof text, "u%09ld", n % 1000000000);
        taken.insert(gensym(text));
    }
    for (int i = 0; i < 5; ++i) EXPECT_EQ(taken.count(symbol_unique()), 0u);
}

TEST(Symbols, CommonTable) {
    CommonSymbols* c = common_symbols_gettable();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(common_symbols_gettable(), c);
    struct Entry {
        Symbol* sym;
        const char* text;
    } entries[] = {
        {c->s_nothing, ""},
        {c->s_modified, "modified"},
        {c->s_attr_modified, "attr_modified"},
        {c->s_valueset, "valueset"},
        {c->s_free, "free"},
        {c->s_getname, "getname"},
        {c->s_varname, "varname"},
        {c->s_newobj, "newobj"},
        {c->s_patcher, "patcher"},
        {c->s_jpatcher, "jpatcher"},
        {c->s_jbox, "jbox"},
        {c->s_dumpout, "dumpout"},
        {c->s_box, "box"},
        {c->s_nobox, "nobox"},
        {c->s_int, "int"},
        {c->s_float, "float"},
        {c->s_list, "list"},
        {c->s_anything, "anything"},
        {c->s_bang, "bang"},
        {c->s_set, "set"},
        {c->s_notify, "notify"},
        {c->s_getvalueof, "getvalueof"},
        {c->s_setvalueof, "setvalueof"},
        {c->s_title, "title"},
        {c->s_getassoc, "getassoc"},
        {c->s_getindex, "getindex"},
        {c->s_subpatcher, "subpatcher"},
        {c->s_loadbang, "loadbang"},
        {c->s_dictionary, "dictionary"},
        {c->s_atomarray, "atomarray"},
        {c->s_string, "string"},
        {c->s_number, "number"},
    };
    // Works because the struct is nothing but Symbol pointers, so its size divided by a pointer's
    // is its field count. A new common symbol without a row above stops the build.
    static_assert(sizeof entries / sizeof entries[0] == sizeof(CommonSymbols) / sizeof(Symbol*),
                  "every common symbol is checked");
    for (const Entry& e : entries) EXPECT_EQ(e.sym, gensym(e.text)) << e.text;
}

namespace {

struct TextProbe : Object {};

// Only fills the constructor argument of class_new. The test gets its object from object_alloc and
// doesn't go through this function.
Object* textprobe_new() {
    return nullptr;
}

}  // namespace

TEST(AtomText, ObjectAtomNamesItsClass) {
    // Classes live as long as the process, held by the registry.
    static Class* c = [] {
        Class* k = class_new<TextProbe>("atomtextprobe", &textprobe_new, nullptr);
        class_register(ns_nobox(), k);
        return k;
    }();
    ASSERT_NE(c, nullptr);
    Object* o = object_alloc(c);
    ASSERT_NE(o, nullptr);
    std::vector<Atom> atoms = {atom_long(1), atom_obj(o)};
    EXPECT_EQ(atom_gettext(atoms), "1 <object atomtextprobe>");
    object_free(o);
}
