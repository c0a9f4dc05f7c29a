// The file layer: dictionaries as JSON files, atomic replacement and write
// failures, the search path and file types, open files, blobs and base64,
// scripted dialogs, the file watcher and file usage.
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cfloat>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>

#include "patch_test_support.h"
#include "tests/support/ordinary_user.h"

using namespace zolt;
using namespace patchtest;

namespace {

// ---- describing values exactly -------------------------------------------------

std::string describe(Atoms atoms);

// Kinds and bits: "L5", "F<hex bits>", "S'text'", "T'text'" (string object),
// "A[...]" (atom array), "D{...}", "R" (any other object).
std::string describe(const Atom& a) {
    // One buffer serves the float branch: the letter, 16 hex digits and the terminating NUL take
    // 18 bytes, well inside 32.
    char bits[32];
    switch (a.a_type) {
        case AtomType::Long:
            return "L" + std::to_string(a.a_w.w_long);
        case AtomType::Float:
            // Floats are compared by their bits because values would mislead in both directions:
            // -0.0 equals 0.0, while a NaN equals nothing, itself included. As bits, 0.0 is
            // F0000000000000000 and -0.0 is F8000000000000000, so a lost sign shows in the string.
            std::snprintf(bits, sizeof bits, "F%016" PRIx64,
                          std::bit_cast<uint64_t>(a.a_w.w_float));
            return bits;
        case AtomType::Sym:
            return "S'" + std::string(a.a_w.w_sym->s_name) + "'";
        // Objects leave the switch here and are told apart below by trying one class after
        // another.
        case AtomType::Obj:
            break;
        case AtomType::Nothing:
            return "N";
    }
    Object* o = a.a_w.w_obj;
    if (String* s = as_string(o)) return "T'" + std::string(string_getptr(s)) + "'";
    if (AtomArray* arr = as_atomarray(o)) return "A[" + describe(atomarray_getatoms(arr)) + "]";
    // Entries come out in the order dictionary_getkeys gives, with no separator between them, so a
    // changed order makes two descriptions differ as much as a changed value does. An entry
    // without atoms still shows, as 'key':().
    if (Dictionary* d = as_dictionary(o)) {
        std::string out = "D{";
        std::vector<Symbol*> keys;
        dictionary_getkeys(d, keys);
        for (Symbol* k : keys) {
            std::vector<Atom> atoms;
            dictionary_copyatoms(d, k, atoms);
            out += "'" + std::string(k->s_name) + "':(" + describe(atoms) + ")";
        }
        return out + "}";
    }
    // An object of another class has no contents here, so two different ones describe alike. A
    // test that cares about such an object has to check it some other way.
    return "R";
}

// The comma goes before each atom but the first, judged by whether anything has been written yet;
// that works because describing an atom never gives an empty string. A lone atom reads L5 and an
// atom array holding it reads A[L5], so the two can't be confused.
std::string describe(Atoms atoms) {
    std::string out;
    for (const Atom& a : atoms) out += (out.empty() ? "" : ",") + describe(a);
    return out;
}

// Wrapping the dictionary in an atom sends it through the object branch above, so a top dictionary
// and a nested one are described by the same code.
std::string describe(Dictionary* d) {
    return describe(atom_obj(d));
}

// Reads the file in binary, so not a byte is translated. A file that can't be opened gives an
// empty string, the same as an empty file; where the difference matters, the tests also look at
// the folder's listing or the file's mode.
std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

Symbol* S(const char* text) {
    return gensym(text);
}

// The flag makes the array free the objects it holds, so freeing the outermost container is enough
// for nested test data. Don't use this for an object the test frees itself: it would be freed
// twice. The patcher held by reference below goes into a plain atomarray_new for that reason.
AtomArray* owning_array(std::vector<Atom> atoms) {
    AtomArray* a = atomarray_new(atoms);
    atomarray_flags(a, ATOMARRAY_FLAG_FREECHILDREN);
    return a;
}

// Starts a dictionary with one entry; the caller owns the result until it frees it or hands it to
// another container. Tests add further entries to it where they need more than one key.
Dictionary* dict_of(const char* key, std::vector<Atom> atoms) {
    Dictionary* d = dictionary_new();
    dictionary_appendatoms(d, S(key), atoms);
    return d;
}

// ---- the fixture: a scratch folder as the default folder -----------------------

class FilesTest : public ::testing::Test {
protected:
    // The order matters: the host is set up first, the former default folder is noted before it is
    // replaced, and `here` is read last so that it is the id of the scratch folder. The former
    // folder is kept as text, which is the form path_set_default takes.
    void SetUp() override {
        host::init();
        saved_default_ = path_folder(path_getdefault());
        host::path_set_default(dir.path);
        here = path_getdefault();
    }
    // Injected failures are process-wide, so they are cleared even when a test stopped early at an
    // ASSERT; otherwise the next test's first write would fail. Queued calls run while the scratch
    // folder is still the default one, and only then does the former default return. `dir` itself
    // is destroyed after this.
    void TearDown() override {
        host::set_write_failure(0);
        host::set_disk_full(false);
        host::run_pending();
        host::path_set_default(saved_default_);
    }

    // Writes `d` to NAME in the scratch folder and reads it back (null on failure).
    Dictionary* round_trip(Dictionary* d, const char* name = "d.json") {
        // Null stands for a failed write as well as a failed read, so callers check the result
        // before they describe it. The caller frees the dictionary that comes back and still owns
        // `d`. Unless a name is given, each call replaces d.json, which some tests then read as
        // bytes.
        if (dictionary_write(d, name, here) != ERR_NONE) return nullptr;
        Dictionary* back = nullptr;
        return dictionary_read(name, here, &back) == ERR_NONE ? back : nullptr;
    }

    TempDir dir;
    // The scratch folder's id, valid from SetUp on. Until then it is 0, which the tests below use
    // as the id of no folder.
    PathId here = 0;

private:
    std::string saved_default_;
};

// ---- dictionaries as JSON files ---------------------------------------------------

TEST_F(FilesTest, EveryKindOfValueReadsBackAsWritten) {
    // Each case holds a function that makes its atoms, not the atoms themselves, because the
    // values are needed twice: once in a dictionary of their own and once in the file that holds
    // all cases. Objects made once would end up in two dictionaries, each of which frees what it
    // holds.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        const char* key;
        std::function<std::vector<Atom>()> atoms;
    } cases[] = {
        {"longs at the ends", "l",
         [] {
             // The two ends don't fit a double exactly, so a reader that went through floating
             // point would change them: INT64_MAX would round up to 2 to the power of 63.
             return std::vector<Atom>{atom_long(0), atom_long(INT64_MAX), atom_long(INT64_MIN)};
         }},
        {"a float that looks whole", "f", [] { return std::vector<Atom>{atom_float(3.0)}; }},
        {"negative zero", "z", [] { return std::vector<Atom>{atom_float(-0.0)}; }},
        {"tiny and huge floats", "t",
         [] {
             // These are a small normal number, the smallest subnormal, the largest finite value,
             // the smallest normal one with its sign turned, and 0.1, which has no exact binary
             // form. Too few digits in the file would change the bits of at least one of them.
             return std::vector<Atom>{atom_float(1e-300), atom_float(5e-324), atom_float(DBL_MAX),
                                      atom_float(-DBL_MIN), atom_float(0.1)};
         }},
        {"non-finite floats", "n",
         [=] {
             // JSON has no numbers for these. The two NaNs differ in the sign bit alone, which
             // describe shows, so the file must carry that bit as well.
             return std::vector<Atom>{atom_float(inf), atom_float(-inf), atom_float(nan),
                                      atom_float(-nan)};
         }},
        {"the empty symbol", "e", [] { return std::vector<Atom>{atom_sym(S(""))}; }},
        {"quotes, backslashes, blanks", "q \"k\" \\",
         [] {
             return std::vector<Atom>{atom_sym(S("a \"b\" \\c\\")), atom_sym(S("; ,"))};
         }},
        {"UTF-8 and control characters", "ключ ✓\t\x01",
         [] {
             // The four escaped bytes are U+10FFFF, the last code point there is. The second
             // symbol mixes characters that have a short JSON escape with others that don't, and
             // ends in DEL, which JSON lets stand unescaped.
             return std::vector<Atom>{atom_sym(S("ünïcødé ✓ \xf4\x8f\xbf\xbf")),
                                      atom_sym(S("\t\n\r\b\f\x01\x1f\x7f"))};
         }},
        {"symbols that read as numbers", "12",
         [] {
             // What decides the kind must be the quotes in the file, not the look of the text:
             // S'12' may not come back as L12, nor S'-0.0' as a float.
             return std::vector<Atom>{atom_sym(S("12")), atom_sym(S("-0.0")), atom_sym(S("NaN"))};
         }},
        {"an empty entry", "", [] { return std::vector<Atom>{}; }},
        {"one atom", "one", [] { return std::vector<Atom>{atom_long(5)}; }},
        {"an atom array of one atom", "array of one",
         [] { return std::vector<Atom>{atom_obj(owning_array({atom_long(5)}))}; }},
        {"an empty atom array", "empty array",
         [] { return std::vector<Atom>{atom_obj(owning_array({}))}; }},
        {"atom arrays in a list", "arrays",
         [] {
             // The outer list is the entry itself, the inner ones are atom arrays. The last array
             // holds another, empty one, so both the nesting and the emptiness have to survive.
             return std::vector<Atom>{atom_long(1), atom_obj(owning_array({atom_sym(S("x"))})),
                                      atom_obj(owning_array({atom_obj(owning_array({}))}))};
         }},
        {"a nested dictionary", "dict",
         [] {
             Dictionary* inner = dict_of("k", {atom_long(1), atom_float(2.5)});
             dictionary_appenddictionary(inner, S("deeper"), dict_of("x", {atom_sym(S("y"))}));
             return std::vector<Atom>{atom_obj(inner)};
         }},
        {"an empty dictionary", "empty dict",
         [] { return std::vector<Atom>{atom_obj(dictionary_new())}; }},
        {"dictionaries whose first key is a wrapper's", "lookalikes",
         [] {
             // A string object is stored as an object whose one member is #string, so an ordinary
             // dictionary with that key needs a wrapper of its own to be told from it, and one
             // that starts with #dictionary needs the same. These must come back as D{...}, not as
             // T'...' or with a layer missing.
             Dictionary* s = dict_of("#string", {atom_sym(S("not a string object"))});
             Dictionary* d = dict_of("#dictionary", {atom_obj(dict_of("#string", {}))});
             dictionary_appendlong(d, S("second"), 2);
             return std::vector<Atom>{atom_obj(s), atom_obj(d)};
         }},
        {"string objects", "strings",
         [] {
             // A string object and a symbol with the same text are different kinds: T'' and S''
             // have to stay apart even when both are empty.
             return std::vector<Atom>{atom_obj(string_new("text \"with\" \\ quotes\n")),
                                      atom_obj(string_new(""))};
         }},
        {"objects in an atom array", "mixed",
         [] {
             return std::vector<Atom>{atom_obj(
                 owning_array({atom_obj(dict_of("k", {atom_long(1)})), atom_obj(string_new("s")),
                               atom_float(-0.0), atom_sym(S(""))}))};
         }},
    };
    // Gathers the values of all cases under their descriptions, so that a second check covers them
    // side by side in one file, including the order of the entries.
    Dictionary* all = dictionary_new();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Dictionary* d = dictionary_new();
        // An ASSERT, since a value that never went in would make two equally incomplete
        // dictionaries look like a success.
        ASSERT_EQ(dictionary_appendatoms(d, S(c.key), c.atoms()), ERR_NONE);
        Dictionary* back = round_trip(d);
        ASSERT_NE(back, nullptr);
        // Comparing descriptions covers keys, their order, kinds and float bits at once, and a
        // failure prints both sides in readable form.
        EXPECT_EQ(describe(back), describe(d));
        object_free(back);
        object_free(d);
        // Calls the factory again, so `all` gets objects of its own; those of `d` were freed with
        // it on the line before.
        dictionary_appendatoms(all, S(c.what), c.atoms());
    }
    // All of them in one file, in their order.
    Dictionary* back = round_trip(all);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(describe(back), describe(all));
    object_free(back);
    object_free(all);
}

// A patcher can't be written to a dictionary file. It is dropped from wherever it stands while its
// neighbours stay, and the write as a whole succeeds.
TEST_F(FilesTest, ObjectsWithoutAFileFormAreLeftOut) {
    Patcher* ref = host::patcher_new(S("held by reference"));
    Dictionary* d = dictionary_new();
    dictionary_appendatoms(d, S("ref"), std::vector<Atom>{atom_obj(ref), atom_long(7)});
    dictionary_appendatoms(d, S("only ref"), std::vector<Atom>{atom_obj(ref)});
    // A plain atom array without the flag that frees children, because the patcher in it belongs
    // to the test.
    AtomArray* refs = atomarray_new(std::vector<Atom>{atom_long(1), atom_obj(ref)});
    dictionary_appendatomarray(d, S("array"), refs);
    Dictionary* back = round_trip(d);
    ASSERT_NE(back, nullptr);
    // An entry that loses its only atom stays as an empty entry, and an array that loses one keeps
    // its shape: [1, ref] becomes A[L1], not a bare L1.
    EXPECT_EQ(describe(back), "D{'ref':(L7)'only ref':()'array':(A[L1])}");
    object_free(back);
    object_free(d);
    // Freed after the dictionary that held it. The dictionary may therefore not have freed it,
    // neither through its entries nor through the array.
    host::patcher_free(ref);
}

// JSON from elsewhere maps to atoms by a few rules: a leading byte order mark is skipped, an array
// as a member's value becomes the entry's list, arrays inside that list become atom arrays, true
// and false become 1 and 0, and a repeated name keeps its last value.
TEST_F(FilesTest, PlainJsonReadsAsAtomsArraysAndDictionaries) {
    dir.write("plain.json",
              "\xEF\xBB\xBF{\"n\": 1, \"f\": 2.0, \"list\": [1, \"a\", 0.5], \"one\": [7],\n"
              " \"nested\": [[1, 2], []], \"flags\": [true, false], \"obj\": {\"k\": \"v\"},\n"
              " \"again\": 1, \"again\": 2, \"num\": -1.5e3}");
    Dictionary* d = nullptr;
    ASSERT_EQ(dictionary_read("plain.json", here, &d), ERR_NONE);
    // The hex values are 2.0, 0.5 and -1500.0. A number with a fraction or an exponent becomes a
    // float even if it is whole, so 2.0 is a float and 1 is a long. The list [7] of one element
    // gives the same entry as a bare 7 would.
    EXPECT_EQ(describe(d),
              "D{'n':(L1)'f':(F4000000000000000)'list':(L1,S'a',F3fe0000000000000)"
              "'one':(L7)'nested':(A[L1,L2],A[])'flags':(L1,L0)'obj':(D{'k':(S'v')})"
              "'again':(L2)'num':(Fc097700000000000)}");
    object_free(d);
}

TEST_F(FilesTest, ReadingRefusesWhatIsNotSuchJson) {
    // 64 arrays inside the top object make 65 levels, one more than a file may have. The brackets
    // balance, so depth is the only thing wrong with this text.
    std::string deep = "{\"k\": ";
    for (int i = 0; i < 64; ++i) deep += "[";
    for (int i = 0; i < 64; ++i) deep += "]";
    deep += "}";
    // Whole numbers one past either end of the 64-bit range are refused, not turned into floats,
    // and so are floats too large for a double. An escaped NUL is refused in values and names
    // alike. An object that starts like a string or dictionary wrapper must be exactly one: the
    // right kind of value and no second member.
    const char* texts[] = {
        "",
        "   ",
        "[1, 2]",
        "5",
        "\"text\"",
        "{",
        "{\"a\": 1,}",
        "{} {}",
        "{\"a\": nul}",
        "{\"a\": null}",
        "{\"a\": [1, null]}",
        "{\"a\": 9223372036854775808}",
        "{\"a\": -9223372036854775809}",
        "{\"a\": 1e309}",
        "{\"a\": 1e99999999999}",
        "{\"a\": 0x10}",
        "{\"a\": \"x\\u0000y\"}",
        "{\"a\\u0000b\": 1}",
        "{\"a\": \"\\ud800\"}",
        "{\"s\": {\"#string\": 5}}",
        "{\"s\": {\"#string\": \"a\", \"more\": 1}}",
        "{\"s\": {\"#string\": [\"a\"]}}",
        "{\"s\": {\"#dictionary\": [1]}}",
        "{\"s\": {\"#dictionary\": {}, \"more\": 1}}",
        "{\"s\": [{\"#string\": {}}]}",
        deep.c_str(),
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        dir.write("bad.json", text);
        // A pointer that is neither null nor valid goes in, so the check below proves that a
        // failed read sets the result to null. With null to begin with, a reader that left it
        // alone would pass too.
        Dictionary* d = reinterpret_cast<Dictionary*>(1);
        EXPECT_EQ(dictionary_read("bad.json", here, &d), ERR_GENERIC);
        EXPECT_EQ(d, nullptr);
    }
    Dictionary* d = nullptr;
    EXPECT_EQ(dictionary_read("missing.json", here, &d), ERR_GENERIC);
    // "." names the scratch folder itself. It and the folder with a .json name below can be found,
    // yet neither is a file that can be read.
    EXPECT_EQ(dictionary_read(".", here, &d), ERR_GENERIC);
    mkdir((dir.path + "/folder.json").c_str(), 0755);
    EXPECT_EQ(dictionary_read("folder.json", here, &d), ERR_GENERIC);
    EXPECT_EQ(dictionary_read("d.json", 0, &d), ERR_GENERIC);
}

TEST_F(FilesTest, RefusedJsonSaysOnWhichLineAndWhy) {
    // Past the reader's first piece of 64 KiB, so the place counts every piece.
    std::string long_lines;
    // Each round adds 49 characters plus the digits of i, about 105,000 bytes in all. The fault
    // after them therefore lies in the second piece the reader takes, and its line can only be
    // right if the newlines of the first piece were counted.
    for (int i = 0; i < 2000; ++i)
        long_lines += "\"k" + std::to_string(i) + "\": \"" + std::string(40, 'x') + "\",\n";
    struct Case {
        std::string text;
        long line;
        long column;
        const char* what;
    } cases[] = {
        {"{\n  \"a\": 1,\n  b: 2\n}", 3, 3, "missing a name for object member"},
        {"{\"a\":\n[1,\n null]}", 3, 6, "null has no value here"},
        {"{\n\"a\": 1e999}", 2, 6, "number too big to be stored in double"},
        {"[1]", 1, 2, "the text is not one JSON object"},
        {"{\"s\": {\"#string\": \"x\", \"y\": 1}}", 1, 27, "holds one member"},
        {"\xEF\xBB\xBF{\n\"a\" 1}", 2, 5, "missing a colon after a name of object member"},
        {"{" + long_lines + "\"z\": }", 2001, 6, "invalid value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        dir.write("bad.json", c.text);
        Dictionary* d = nullptr;
        host::JsonError why;
        // This form takes a full path instead of a name and a folder id, and tells the reason
        // along with the error code.
        EXPECT_EQ(host::dictionary_read_file(dir.path + "/bad.json", &d, &why), ERR_GENERIC);
        EXPECT_EQ(d, nullptr);
        EXPECT_EQ(why.line, c.line);
        EXPECT_EQ(why.column, c.column);
        // Only part of the message is compared, so its wording around that part may change. The
        // whole message is printed when the check fails.
        EXPECT_NE(why.what.find(c.what), std::string::npos) << why.what;
    }
    dir.write("good.json", "{\"a\": [1, 2]}");
    Dictionary* d = nullptr;
    host::JsonError why;
    ASSERT_EQ(host::dictionary_read_file(dir.path + "/good.json", &d, &why), ERR_NONE);
    EXPECT_EQ(dictionary_getentrycount(d), 1);
    object_free(d);
    // A file that can't be opened has no place to point at, so the line is 0 and the reason is the
    // system's own text for the error.
    EXPECT_EQ(host::dictionary_read_file(dir.path + "/missing.json", &d, &why), ERR_GENERIC);
    EXPECT_EQ(why.line, 0);
    EXPECT_EQ(why.what, std::strerror(ENOENT));
}

TEST_F(FilesTest, NestingIsBoundedTheSameWayForWritingAndReading) {
    // Depth counts the objects and arrays of the file, the top object first.
    auto nested = [](int depth) {
        // Builds from the inside out: the loop wraps the dictionary made so far in a new one,
        // depth - 1 times. A depth of 1 gives a single empty dictionary; a depth of 64 gives 64
        // objects, one inside the other.
        Dictionary* d = dictionary_new();
        for (int i = 1; i < depth; ++i) {
            Dictionary* outer = dictionary_new();
            dictionary_appenddictionary(outer, S("d"), d);
            d = outer;
        }
        return d;
    };
    Dictionary* deepest = nested(64);
    Dictionary* back = round_trip(deepest);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(describe(back), describe(deepest));
    object_free(back);

    // These are the bytes of the 64-level dictionary that round_trip has just written. The refused
    // write that follows has to leave them as they are.
    std::string before = read_bytes(dir.path + "/d.json");
    Dictionary* too_deep = nested(65);
    EXPECT_EQ(dictionary_write(too_deep, "d.json", here), ERR_GENERIC);
    EXPECT_EQ(read_bytes(dir.path + "/d.json"), before);
    // A blob is under the same bound as a file, so one that couldn't be read back is never made.
    // The failure shows as a null result.
    String* blob = object_method_obj<String>(too_deep, S("serializeblob"));
    EXPECT_EQ(blob, nullptr);

    std::string text;
    for (int i = 0; i < 64; ++i) text += "{\"d\": ";
    text += "{}";
    for (int i = 0; i < 65; ++i) text += "}";
    dir.write("deep.json", text);
    Dictionary* d = nullptr;
    EXPECT_EQ(dictionary_read("deep.json", here, &d), ERR_GENERIC);
    object_free(deepest);
    object_free(too_deep);
}

TEST_F(FilesTest, ControlCharactersAreEscapedAndTextThatIsNotUtf8IsRefused) {
    Dictionary* d = dict_of("k\x01", {atom_sym(S("a\tb\x02\x1f"))});
    ASSERT_EQ(dictionary_write(d, "d.json", here), ERR_NONE);
    EXPECT_EQ(read_bytes(dir.path + "/d.json"), "{\n  \"k\\u0001\": \"a\\tb\\u0002\\u001F\"\n}\n");
    object_free(d);
    const std::string before = read_bytes(dir.path + "/d.json");

    // Each text holds one fault; the keys say where it lies.
    struct Case {
        const char* what;
        std::function<Dictionary*()> make;
        // The keys that lead to the bad text, outermost first. Atom arrays on the way add nothing:
        // in the case that lies deep in a value the text sits in a dictionary inside an array
        // under "outer", and the path is just "outer", "inner".
        std::vector<std::string> keys;
        // Tells whether the last key in the path is itself the bad text, as opposed to a value
        // stored under it.
        bool in_key;
    } cases[] = {
        {"a stray continuation byte",
         [] { return dict_of("k", {atom_sym(S("a\x80"))}); },
         {"k"},
         false},
        {"a sequence cut short at the end",
         [] { return dict_of("k", {atom_sym(S("ok \xe2\x9c"))}); },
         {"k"},
         false},
        {"an overlong form", [] { return dict_of("k", {atom_sym(S("\xc0\xaf"))}); }, {"k"}, false},
        {"an overlong three-byte form",
         [] { return dict_of("k", {atom_sym(S("\xe0\x9f\xbf"))}); },
         {"k"},
         false},
        {"a surrogate", [] { return dict_of("k", {atom_sym(S("\xed\xa0\x80"))}); }, {"k"}, false},
        {"beyond U+10FFFF",
         [] { return dict_of("k", {atom_sym(S("\xf4\x90\x80\x80"))}); },
         {"k"},
         false},
        {"a byte that starts nothing",
         [] { return dict_of("k", {atom_sym(S("\xff"))}); },
         {"k"},
         false},
        {"the key itself", [] { return dict_of("k\xfe", {atom_long(1)}); }, {"k\xfe"}, true},
        {"deep in a value",
         [] {
             Dictionary* inner = dict_of("inner", {atom_long(1), atom_sym(S("x\xc3"))});
             Dictionary* top = dict_of("first", {atom_long(1)});
             dictionary_appendatoms(
                 top, S("outer"),
                 std::vector<Atom>{atom_obj(owning_array({atom_obj(inner)})), atom_long(2)});
             return top;
         },
         {"outer", "inner"},
         false},
        {"a string object",
         [] { return dict_of("s", {atom_obj(string_new("\xc3("))}); },
         {"s"},
         false},
    };
    // Some of the byte strings decode to a number and must still be refused: C0 AF is a slash
    // spread over two bytes, E0 9F BF is U+07FF in three where two are enough, ED A0 80 is the
    // surrogate U+D800, and F4 90 80 80 is U+110000, one past the last code point. C3 followed by
    // a bracket lacks its second byte.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Dictionary* bad = c.make();
        DictionaryBadText where;
        EXPECT_EQ(dictionary_write(bad, "d.json", here, &where), ERR_GENERIC);
        std::vector<std::string> keys;
        for (Symbol* k : where.keys) keys.push_back(k->s_name);
        EXPECT_EQ(keys, c.keys);
        EXPECT_EQ(where.in_key, c.in_key);
        // The text is refused before the old file is touched, or at least before the new one takes
        // its place: what the first write of this test left is still there.
        EXPECT_EQ(read_bytes(dir.path + "/d.json"), before);
        EXPECT_EQ(dir.files(), std::vector<std::string>{"d.json"});  // no temporary file left
        // A blob is read back only by the host: it keeps the bytes as they are.
        String* blob = object_method_obj<String>(bad, S("serializeblob"));
        EXPECT_NE(blob, nullptr);
        if (blob) object_free(blob);
        object_free(bad);
    }
    DictionaryBadText where;
    where.keys.push_back(S("stale"));
    // Nothing is wrong with this dictionary's text; the write fails because the name is empty. The
    // stale key put in beforehand must be gone, or a caller would blame a key that has nothing to
    // do with the failure.
    Dictionary* fine = dict_of("k", {atom_long(1)});
    EXPECT_EQ(dictionary_write(fine, "", here, &where), ERR_GENERIC);
    EXPECT_TRUE(where.keys.empty()) << "another failure names no text";
    object_free(fine);
}

// The name must be a plain one: a slash or ".." would lead out of the folder the id stands for. 0
// and an id that belongs to no folder are refused as well, and the listing at the end proves that
// not even a temporary file was made.
TEST_F(FilesTest, WritingNeedsANameInAKnownFolder) {
    Dictionary* d = dict_of("k", {atom_long(1)});
    EXPECT_EQ(dictionary_write(d, "", here), ERR_GENERIC);
    EXPECT_EQ(dictionary_write(d, "sub/d.json", here), ERR_GENERIC);
    EXPECT_EQ(dictionary_write(d, "..", here), ERR_GENERIC);
    EXPECT_EQ(dictionary_write(d, "d.json", 0), ERR_GENERIC);
    EXPECT_EQ(dictionary_write(d, "d.json", 32000), ERR_GENERIC);
    EXPECT_TRUE(dir.files().empty());
    object_free(d);
}

// ---- atomic replacement and injected write failures ---------------------------------

TEST_F(FilesTest, AFailedWriteLeavesTheOldFileByteForByte) {
    Dictionary* old = dict_of("version", {atom_long(1)});
    // The new contents are longer than the old, so a partly written file could not pass for either
    // of them.
    Dictionary* next = dict_of("version", {atom_long(2), atom_sym(S("much longer than before"))});
    ASSERT_EQ(dictionary_write(old, "p.json", here), ERR_NONE);
    const std::string file = dir.path + "/p.json";
    const std::string before = read_bytes(file);
    // The mode is set after the first write and is narrower than what a usual umask gives a new
    // file. The check at the end thus tells a kept mode from a fresh one.
    chmod(file.c_str(), 0600);

    struct Case {
        const char* what;
        std::function<void()> inject;
    } cases[] = {
        {"the next write fails", [] { host::set_write_failure(1); }},
        {"the disk is full", [] { host::set_disk_full(true); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.inject();
        EXPECT_EQ(dictionary_write(next, "p.json", here), ERR_GENERIC);
        EXPECT_EQ(read_bytes(file), before);
        EXPECT_EQ(dir.files(), std::vector<std::string>{"p.json"});  // no temporary file left
        // Both switches are reset whichever was set. A full disk lasts until it is turned off, so
        // without this it would reach into the next case.
        host::set_write_failure(0);
        host::set_disk_full(false);
    }

    // The second write from now fails, the first goes through.
    host::set_write_failure(2);
    EXPECT_EQ(dictionary_write(old, "p.json", here), ERR_NONE);
    // This is the second write after the countdown was set to 2. The first one counted it down
    // without failing.
    EXPECT_EQ(dictionary_write(next, "p.json", here), ERR_GENERIC);
    EXPECT_EQ(read_bytes(file), before);

    // The countdown is spent once it has struck: this write goes through with no reset in between.
    ASSERT_EQ(dictionary_write(next, "p.json", here), ERR_NONE);
    Dictionary* back = nullptr;
    ASSERT_EQ(dictionary_read("p.json", here, &back), ERR_NONE);
    EXPECT_EQ(describe(back), describe(next));
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // the replaced file keeps its permissions
    object_free(back);
    object_free(old);
    object_free(next);
}

TEST_F(FilesTest, PatchSavesAndOpenFilesFailAsInjected) {
    Patcher* p = host::patcher_new(S("t"));
    newbox(p, "number", "n");
    const std::string patch = dir.path + "/p.ztt";
    ASSERT_EQ(host::patcher_save(p, patch), ERR_NONE);
    const std::string saved = read_bytes(patch);
    // Another box changes what a save would write. Without it the saved file would have the same
    // bytes whether the save failed or not, and the comparison would prove nothing.
    newbox(p, "toggle", "t");
    host::set_write_failure(1);
    EXPECT_EQ(host::patcher_save(p, patch), ERR_GENERIC);
    EXPECT_EQ(read_bytes(patch), saved);
    host::set_disk_full(true);
    EXPECT_EQ(host::patcher_save(p, patch), ERR_GENERIC);
    EXPECT_EQ(read_bytes(patch), saved);
    host::set_disk_full(false);
    host::patcher_free(p);

    Sysfile* f = nullptr;
    ASSERT_EQ(path_createsysfile("s.txt", here, FILETYPE_TEXT, &f), ERR_NONE);
    // The count goes both ways: on the way in it is the number of bytes to write, on the way out
    // the number written. It is set again before each further try, since a failed write leaves 0
    // in it.
    long count = 3;
    ASSERT_EQ(sysfile_write(f, &count, "abc"), ERR_NONE);
    // The unary plus turns each lambda into a plain function pointer. Two lambdas have two
    // different types, and a braced list in a range-for needs one.
    for (auto inject : {+[] { host::set_write_failure(1); }, +[] { host::set_disk_full(true); }}) {
        inject();
        count = 3;
        EXPECT_EQ(sysfile_write(f, &count, "def"), ERR_GENERIC);
        EXPECT_EQ(count, 0);
        host::set_disk_full(false);
    }
    Sysfile* g = nullptr;
    ASSERT_EQ(path_createsysfile("copy.txt", here, FILETYPE_TEXT, &g), ERR_NONE);
    // The position stands at 3 after the write, so without going back to the start there would be
    // nothing to copy and the injected failure would not be what stopped it.
    sysfile_setpos(f, SYSFILE_FROMSTART, 0);
    host::set_write_failure(1);
    EXPECT_EQ(sysfile_spoolcopy(f, g, 3), ERR_GENERIC);
    int64_t length = -1;
    sysfile_geteof(g, &length);
    // The failure struck the write to the copy, which is still empty. The -1 put into `length`
    // first shows that the 0 was really reported.
    EXPECT_EQ(length, 0);
    sysfile_close(g);
    sysfile_close(f);
    // None of the failed writes left a part of "def" behind.
    EXPECT_EQ(read_bytes(dir.path + "/s.txt"), "abc");
}

// ---- folders, the search path and types ------------------------------------------------

TEST_F(FilesTest, AFolderHasOneIdHoweverItIsSpelled) {
    mkdir((dir.path + "/sub").c_str(), 0755);
    PathId sub = host::path_of_folder(dir.path + "/sub");
    ASSERT_NE(sub, 0);
    ASSERT_EQ(symlink((dir.path + "/sub").c_str(), (dir.path + "/link").c_str()), 0);
    // A trailing slash, a doubled slash, a detour through .. and a symbolic link all lead to the
    // same folder and so to the same id. Code that compares folders can therefore compare ids.
    for (const std::string& spelling :
         {dir.path + "/sub/", dir.path + "//sub", dir.path + "/sub/../sub", dir.path + "/link"})
        EXPECT_EQ(host::path_of_folder(spelling), sub) << spelling;
    EXPECT_NE(host::path_of_folder(dir.path), sub);
    // Compared with the text of `here` and not with dir.path, so that it also holds where the
    // scratch folder's own path runs through a link.
    EXPECT_EQ(path_folder(sub), path_folder(here) + "/sub");
    EXPECT_EQ(path_folder(0), "");
    EXPECT_EQ(path_folder(-1), "");
}

// A relative pathname counts from the default folder, here the scratch folder. The folder part
// must exist and what follows the last slash must be the name of a file, so "sub/" with nothing
// after it and "sub/.." are both refused, with the outputs at 0 and empty.
TEST_F(FilesTest, PotentialPathnamesSplitIntoFolderAndName) {
    mkdir((dir.path + "/sub").c_str(), 0755);
    PathId sub = host::path_of_folder(dir.path + "/sub");
    struct Case {
        std::string pathname;
        Err err;
        PathId path;
        std::string name;
    } cases[] = {
        {"p.json", ERR_NONE, here, "p.json"},
        {"sub/p.json", ERR_NONE, sub, "p.json"},
        {dir.path + "/sub/p.json", ERR_NONE, sub, "p.json"},
        {"/p.json", ERR_NONE, host::path_of_folder("/"), "p.json"},
        {"sub/../sub/p.json", ERR_NONE, sub, "p.json"},
        {"none/p.json", ERR_GENERIC, 0, ""},
        {"sub/", ERR_GENERIC, 0, ""},
        {"", ERR_GENERIC, 0, ""},
        {"sub/..", ERR_GENERIC, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pathname);
        PathId path = 0;
        std::string name;
        EXPECT_EQ(path_frompotentialpathname(c.pathname.c_str(), &path, name), c.err);
        EXPECT_EQ(path, c.path);
        EXPECT_EQ(name, c.name);
    }
    EXPECT_EQ(path_getstyle("a.json"), PATH_STYLE_NONE);
    EXPECT_EQ(path_getstyle("a/b.json"), PATH_STYLE_SLASH);
    // The suffix begins at the last dot and includes it; a name without a dot has an empty one.
    EXPECT_EQ(fileformat_suffix("a.xml.json"), ".json");
    EXPECT_EQ(fileformat_suffix("noext"), "");
}

TEST_F(FilesTest, LocatingFollowsTheSearchPathAndTheTypes) {
    TempDir added;
    host::path_add(added.path);
    // Once added, this folder is searched after the default one. both.json lies in both, which is
    // what shows the order: the first case below must find it in `here`.
    PathId there = host::path_of_folder(added.path);
    dir.write("both.json", "{}");
    added.write("both.json", "{}");
    added.write("only.xml", "<x/>");
    added.write("typed.json", "{}");
    mkdir((dir.path + "/sub").c_str(), 0755);
    dir.write("sub/nested.json", "{}");
    mkdir((dir.path + "/dir.json").c_str(), 0755);
    const PathId subdir = host::path_of_folder(dir.path + "/sub");

    const FileType vsto = filetype("vSto");
    FileInfo info{vsto, 0};
    // Records a type that the suffix would not give. From here on typed.json counts as this type
    // and no longer as JSON, which is why a search for JSON alone passes it by.
    ASSERT_EQ(path_setfileinfo("typed.json", there, &info), ERR_NONE);

    const FileType json_only[] = {FILETYPE_JSON};
    const FileType presets[] = {vsto, filetype("vStx"), FILETYPE_JSON, FILETYPE_TEXT};
    const FileType preset_only[] = {vsto};
    struct Case {
        const char* name;
        const FileType* types;
        long ntypes;
        Err err;
        PathId path;
        FileType type;
        const char* found;
    } cases[] = {
        {"both.json", nullptr, 0, ERR_NONE, here, FILETYPE_JSON, "both.json"},
        {"only.xml", presets, 4, ERR_NONE, there, FILETYPE_TEXT, "only.xml"},
        {"only.xml", json_only, 1, ERR_GENERIC, 0, 0, "unchanged"},
        {"typed.json", preset_only, 1, ERR_NONE, there, vsto, "typed.json"},
        {"typed.json", json_only, 1, ERR_GENERIC, 0, 0, "unchanged"},
        {"sub/nested.json", nullptr, 0, ERR_NONE, subdir, FILETYPE_JSON, "nested.json"},
        {"nested.json", nullptr, 0, ERR_GENERIC, 0, 0, "unchanged"},
        {"dir.json", nullptr, 0, ERR_GENERIC, 0, 0, "unchanged"},
        {"missing.json", nullptr, 0, ERR_GENERIC, 0, 0, "unchanged"},
    };
    // Without types a file of whatever type is found; with types it must be of one of them. A name
    // may carry a folder, but folders below those searched aren't entered, so sub/nested.json is
    // found and nested.json isn't. A directory is no match even if its name fits.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from a text of its own, so a failed search can be seen to leave the name alone.
        std::string name = "unchanged";
        PathId path = 0;
        FileType type = 0;
        EXPECT_EQ(locatefile_extended(c.name, &path, &type, c.types, c.ntypes, &name), c.err);
        EXPECT_EQ(path, c.path);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(name, c.found);
    }
    // The outputs are optional: a caller who wants to know only whether the file is there passes
    // null for them.
    EXPECT_EQ(locatefile_extended("both.json", nullptr, nullptr, nullptr, 0), ERR_NONE);

    // The recorded type survives the file being replaced; 0 forgets it.
    Dictionary* d = dictionary_new();
    ASSERT_EQ(dictionary_write(d, "typed.json", there), ERR_NONE);
    ASSERT_EQ(path_fileinfo("typed.json", there, &info), ERR_NONE);
    EXPECT_EQ(info.type, vsto);
    EXPECT_EQ(info.size, 3);  // "{}" and a newline
    // With no recorded type the file goes by its suffix again, hence JSON in the next check.
    info.type = 0;
    ASSERT_EQ(path_setfileinfo("typed.json", there, &info), ERR_NONE);
    ASSERT_EQ(path_fileinfo("typed.json", there, &info), ERR_NONE);
    EXPECT_EQ(info.type, FILETYPE_JSON);
    EXPECT_EQ(path_setfileinfo("missing.json", there, &info), ERR_GENERIC);
    EXPECT_EQ(path_fileinfo("missing.json", there, &info), ERR_GENERIC);
    object_free(d);
}

// ---- open files ------------------------------------------------------------------------

TEST_F(FilesTest, OpenFilesReadWriteSeekAndTruncate) {
    Sysfile* f = nullptr;
    ASSERT_EQ(path_createsysfile("data.bin", here, filetype("vStx"), &f), ERR_NONE);
    FileInfo info;
    ASSERT_EQ(path_fileinfo("data.bin", here, &info), ERR_NONE);
    EXPECT_EQ(info.type, filetype("vStx"));
    // As with writing, the count of a read is the number of bytes wanted on the way in and the
    // number delivered on the way out, so it is set before each call.
    long count = 10;
    ASSERT_EQ(sysfile_write(f, &count, "0123456789"), ERR_NONE);
    EXPECT_EQ(count, 10);
    int64_t pos = -1, length = -1;
    sysfile_getpos(f, &pos);
    EXPECT_EQ(pos, 10);

    // Four back from the end of ten bytes is position 6. The read asks for 16 bytes, gets the 4
    // that are left and still counts as a success.
    ASSERT_EQ(sysfile_setpos(f, SYSFILE_FROMEOF, -4), ERR_NONE);
    char buf[16] = {};
    count = 16;
    ASSERT_EQ(sysfile_read(f, &count, buf), ERR_NONE);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(count)), "6789");  // short at the end
    ASSERT_EQ(sysfile_setpos(f, SYSFILE_FROMSTART, 2), ERR_NONE);
    // Moves relative to the present position: 2 + 3 = 5, so the next two bytes are "56".
    ASSERT_EQ(sysfile_setpos(f, SYSFILE_FROMPOS, 3), ERR_NONE);
    count = 2;
    ASSERT_EQ(sysfile_read(f, &count, buf), ERR_NONE);
    EXPECT_EQ(std::string(buf, 2), "56");
    // A place before the start of the file and an unknown way of counting are both refused.
    EXPECT_EQ(sysfile_setpos(f, SYSFILE_FROMSTART, -1), ERR_GENERIC);
    EXPECT_EQ(sysfile_setpos(f, 7, 0), ERR_GENERIC);

    // Cutting to 4 bytes leaves "0123". Growing to 6 afterwards adds two zero bytes and doesn't
    // bring back "45", which is what the comparison with six bytes below checks.
    ASSERT_EQ(sysfile_seteof(f, 4), ERR_NONE);
    sysfile_geteof(f, &length);
    EXPECT_EQ(length, 4);
    ASSERT_EQ(sysfile_seteof(f, 6), ERR_NONE);  // extends with zeros
    EXPECT_EQ(sysfile_seteof(f, -1), ERR_GENERIC);
    ASSERT_EQ(sysfile_close(f), ERR_NONE);
    EXPECT_EQ(read_bytes(dir.path + "/data.bin"), std::string("0123\0\0", 6));

    // Copies: the whole, then more than there is (what there is, and an error).
    Sysfile* src = nullptr;
    Sysfile* dst = nullptr;
    ASSERT_EQ(path_opensysfile("data.bin", here, &src, PERM_READ), ERR_NONE);
    count = 1;
    EXPECT_EQ(sysfile_write(src, &count, "x"), ERR_GENERIC);  // opened for reading only
    EXPECT_EQ(count, 0);
    EXPECT_EQ(sysfile_seteof(src, 0), ERR_GENERIC);
    dir.write("copy.bin", "old contents here");
    ASSERT_EQ(path_opensysfile("copy.bin", here, &dst, PERM_RW), ERR_NONE);
    // From position 1 the first copy takes "123" and leaves two zero bytes. The second asks for
    // 10, copies those 2 and reports an error, so the target stands at 3 + 2 = 5.
    sysfile_setpos(src, SYSFILE_FROMSTART, 1);
    ASSERT_EQ(sysfile_spoolcopy(src, dst, 3), ERR_NONE);
    EXPECT_EQ(sysfile_spoolcopy(src, dst, 10), ERR_GENERIC);
    sysfile_getpos(dst, &pos);
    EXPECT_EQ(pos, 5);
    // Copying writes over the old contents but doesn't shorten the file; without this the rest of
    // "old contents here" would follow the copy.
    sysfile_seteof(dst, pos);
    sysfile_close(dst);
    sysfile_close(src);
    EXPECT_EQ(read_bytes(dir.path + "/copy.bin"), std::string("123\0\0", 5));

    EXPECT_EQ(path_opensysfile("missing", here, &src, PERM_READ), ERR_GENERIC);
    // The variable still held the file closed above. A failed open sets it to null, so no caller
    // goes on with a stale handle.
    EXPECT_EQ(src, nullptr);
    mkdir((dir.path + "/folder").c_str(), 0755);
    EXPECT_EQ(path_opensysfile("folder", here, &src, PERM_READ), ERR_GENERIC);
    EXPECT_EQ(path_opensysfile("data.bin", here, &src, 99), ERR_GENERIC);
    EXPECT_EQ(path_createsysfile("no/such", here, FILETYPE_TEXT, &src), ERR_GENERIC);
}

// What is written goes elsewhere until sysfile_replace puts it in place of the old file. Both
// other ways to finish drop it, a plain close included, so a caller that forgets to replace loses
// the new text and not the old one.
TEST_F(FilesTest, AReplacingFileTakesThePlaceOfTheOldOneOnlyWhenDone) {
    dir.write("p.xml", "old");
    chmod((dir.path + "/p.xml").c_str(), 0640);
    const FileType vstx = filetype("vStx");
    struct Case {
        const char* what;
        std::function<Err(Sysfile*)> finish;
        const char* contents;
    } cases[] = {
        {"discarded", sysfile_discard, "old"},
        {"closed", sysfile_close, "old"},
        {"replaced", sysfile_replace, "new text"},
    };
    // The case that replaces must stay last: each round expects to find "old" at the beginning,
    // and after that one the file holds the new text.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sysfile* f = nullptr;
        ASSERT_EQ(path_replacesysfile("p.xml", here, vstx, &f), ERR_NONE);
        long count = 8;
        ASSERT_EQ(sysfile_write(f, &count, "new text"), ERR_NONE);
        EXPECT_EQ(read_bytes(dir.path + "/p.xml"), "old");  // untouched while it is written
        EXPECT_EQ(c.finish(f), ERR_NONE);
        EXPECT_EQ(read_bytes(dir.path + "/p.xml"), c.contents);
        EXPECT_EQ(dir.files(), std::vector<std::string>{"p.xml"});
    }
    FileInfo info;
    // The type given when the file was opened is recorded for the file that replaced the old one,
    // and the permissions set at the top have been carried over.
    ASSERT_EQ(path_fileinfo("p.xml", here, &info), ERR_NONE);
    EXPECT_EQ(info.type, vstx);
    struct stat st;
    ASSERT_EQ(stat((dir.path + "/p.xml").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // A file that doesn't exist yet is made; one in no folder is refused.
    Sysfile* f = nullptr;
    ASSERT_EQ(path_replacesysfile("fresh.xml", here, vstx, &f), ERR_NONE);
    // Replaced without a single write, which makes an empty file.
    ASSERT_EQ(sysfile_replace(f), ERR_NONE);
    EXPECT_EQ(read_bytes(dir.path + "/fresh.xml"), "");
    EXPECT_EQ(path_replacesysfile("p.xml", 0, vstx, &f), ERR_GENERIC);
    EXPECT_EQ(f, nullptr);
}

// ---- writing through links, to read-only files, modes and owners -------------------------

// The three ways the host replaces a whole file, each writing a text the
// file then holds somewhere in it.
struct Replacer {
    const char* what;
    // Takes the name, the folder's id and the text, whatever the way underneath needs, so that one
    // loop can put all of them through the same cases.
    std::function<Err(const char* name, PathId path, const char* text)> write;
};

std::vector<Replacer> replacers() {
    return {
        {"dictionary_write",
         [](const char* name, PathId path, const char* text) {
             // The text becomes a symbol's value and is found in the file between quotes, so the
             // tests search for it and don't compare whole files.
             Dictionary* d = dict_of("text", {atom_sym(S(text))});
             Err err = dictionary_write(d, name, path);
             object_free(d);
             return err;
         }},
        {"a replacing file",
         [](const char* name, PathId path, const char* text) {
             Sysfile* f = nullptr;
             Err err = path_replacesysfile(name, path, FILETYPE_TEXT, &f);
             if (err != ERR_NONE) return err;
             long count = static_cast<long>(std::strlen(text));
             if (sysfile_write(f, &count, text) != ERR_NONE) {
                 // A file opened for replacing has to be finished in one way or the other;
                 // discarding it here takes its temporary file away as well.
                 sysfile_discard(f);
                 return ERR_GENERIC;
             }
             return sysfile_replace(f);
         }},
        {"a patch save",
         [](const char* name, PathId path, const char* text) {
             // The patcher carries the text as its name, and that name is part of what a save
             // writes. Saving takes a full path, so the folder's text and the name are joined
             // again.
             Patcher* p = host::patcher_new(S(text));
             Err err = host::patcher_save(p, path_folder(path) + "/" + name);
             host::patcher_free(p);
             return err;
         }},
    };
}

// The names in a folder that start with a dot: temporary files left behind.
std::vector<std::string> hidden_files(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().filename().string().starts_with(".")) out.push_back(e.path().string());
    return out;
}

// Reads where the link points without following it. If a write had put a regular file in the
// link's place, the answer would be "(no link)" and no exception, thanks to the error code.
std::string link_text(const std::string& link) {
    std::error_code ec;
    std::filesystem::path to = std::filesystem::read_symlink(link, ec);
    return ec ? "(no link)" : to.string();
}

TEST_F(FilesTest, WritesGoThroughSymbolicLinksToTheFileTheyName) {
    const std::string store = dir.path + "/store";
    mkdir(store.c_str(), 0755);
    // A fifo is neither a regular file nor a folder. Writing to it must be refused, and at the end
    // it must still be a fifo.
    mkfifo((store + "/fifo").c_str(), 0644);
    struct Case {
        const char* link;
        std::string to;  // the link's text
        const char*
            written;  // the file, under the scratch folder, that gets the text; null: refused
    };
    // The order counts: "chain" points to "rel", which has been made by the case two before it.
    // Link texts are relative to the folder the link lies in, except for the one that starts with
    // the scratch folder's full path.
    const Case cases[] = {
        {"rel", "store/t1", "store/t1"},
        {"abs", store + "/t2", "store/t2"},
        {"chain", "rel", "store/t1"},            // a link to a link
        {"dangling", "store/new", "store/new"},  // made, as an editor makes it
        {"to_folder", "store", nullptr},         // never a file inside it or in its place
        {"to_fifo", "store/fifo", nullptr},      // nor anything but a regular file
        {"loop", "loop", nullptr},
        {"nowhere", "missing/folder/t", nullptr},
    };
    dir.write("store/t1", "old");
    dir.write("store/t2", "old");
    for (const Replacer& r : replacers()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(r.what) + " to " + c.link);
            const std::string link = dir.path + "/" + c.link;
            // Removes the link left from the round of the previous replacer, as symlink fails on a
            // name that exists. This takes the link itself, not the file it names.
            std::filesystem::remove(link);
            ASSERT_EQ(symlink(c.to.c_str(), link.c_str()), 0);
            const std::string text = std::string("through ") + c.link;
            Err err = r.write(c.link, here, text.c_str());
            EXPECT_EQ(link_text(link), c.to) << "the link stays a link";
            if (c.written) {
                EXPECT_EQ(err, ERR_NONE);
                EXPECT_NE(read_bytes(dir.path + "/" + c.written).find(text), std::string::npos);
                std::string target;
                PathId folder = 0;
                // path_linktarget has to name the same file the write went to: "chain" leads by
                // way of "rel" to t1 in the folder "store".
                ASSERT_EQ(path_linktarget(c.link, here, target, &folder), ERR_NONE);
                EXPECT_EQ(path_folder(folder) + "/" + target, path_folder(here) + "/" + c.written);
            } else {
                EXPECT_EQ(err, ERR_GENERIC);
            }
            // Both folders are searched for leftovers, since the link lies in one and the file to
            // be replaced may lie in the other.
            EXPECT_EQ(hidden_files(dir.path), std::vector<std::string>{});
            EXPECT_EQ(hidden_files(store), std::vector<std::string>{});
        }
        struct stat st;
        ASSERT_EQ(lstat((store + "/fifo").c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        EXPECT_TRUE(std::filesystem::is_directory(store));
        // The dangling link must dangle again for the next replacer, so the file made through it
        // goes away.
        std::filesystem::remove(store + "/new");
    }
}

TEST_F(FilesTest, AFileTheUserMayNotWriteIsRefusedAsAWriteInPlaceWouldBe) {
    // The folder is anyone's: replacing the file by a rename would work, and must not.
    chmod(dir.path.c_str(), 0777);
    // The file stands in a folder where anyone may make and rename files, so its own mode 0444 is
    // the sole obstacle. The second file, open to all, shows that a refusal comes from that mode
    // and not from the user or the folder.
    const std::string locked = dir.write("locked", "old");
    chmod(locked.c_str(), 0444);
    chmod(dir.write("open", "old").c_str(), 0666);
    // Runs as an ordinary user because root may write the file whatever its mode. The results come
    // back as one text, a line for each way of writing and each file, and are compared outside.
    std::string got = testsupport::as_ordinary_user([&] {
        std::string out;
        for (const Replacer& r : replacers()) {
            for (const char* name : {"locked", "open"}) {
                Err err = r.write(name, here, "new");
                std::string now = read_bytes(dir.path + "/" + name);
                out += std::string(r.what) + " " + name + ": " +
                       (err == ERR_NONE ? "written" : "refused") +
                       (now.find("new") != std::string::npos ? ", new" : ", " + now) + "\n";
            }
        }
        return out;
    });
    std::string expected;
    for (const Replacer& r : replacers())
        expected +=
            std::string(r.what) + " locked: refused, old\n" + r.what + " open: written, new\n";
    // A refused write must also have left the contents: "refused, old" covers the error code and
    // the file together.
    EXPECT_EQ(got, expected);
    EXPECT_EQ(hidden_files(dir.path), std::vector<std::string>{});

    // Root may write it, as the system allows; it stays read-only.
    if (geteuid() == 0) {
        for (const Replacer& r : replacers()) {
            SCOPED_TRACE(r.what);
            EXPECT_EQ(r.write("locked", here, r.what), ERR_NONE);
            EXPECT_NE(read_bytes(locked).find(r.what), std::string::npos);
            struct stat st;
            ASSERT_EQ(stat(locked.c_str(), &st), 0);
            // The mask 07777 takes in the set-id and sticky bits too, so none of them may have
            // been added.
            EXPECT_EQ(st.st_mode & 07777, 0444u);
        }
    }
}

TEST_F(FilesTest, NewFilesTakeTheUmaskAndReplacedFilesKeepTheirModeAndOwner) {
    // Modes are compared as octal text so that a failure shows 0644 and not 420.
    auto octal = [](unsigned mode) {
        char text[16];
        std::snprintf(text, sizeof text, "%04o", mode);
        return std::string(text);
    };
    auto mode_of = [&](const std::string& name) {
        struct stat st;
        return stat((dir.path + "/" + name).c_str(), &st) == 0 ? octal(st.st_mode & 07777)
                                                               : std::string("missing");
    };
    // umask can be read only by setting it. It belongs to the whole process, so the former value
    // is kept and put back before the second half.
    const mode_t old_mask = umask(0);
    // A new file starts from 0666 less the bits of the mask: 077 gives 0600 and 002 gives 0664.
    // Two masks are needed to tell this from a fixed mode that happens to fit one of them.
    for (mode_t mask : {mode_t{077}, mode_t{002}}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        umask(mask);
        for (const Replacer& r : replacers()) {
            // The mask is part of the name so that the file is new each time; one that existed
            // already would keep its former mode.
            std::string name = std::string("new ") + r.what + std::to_string(mask);
            ASSERT_EQ(r.write(name.c_str(), here, "x"), ERR_NONE) << r.what;
            EXPECT_EQ(mode_of(name), octal(0666u & ~mask)) << r.what;
        }
        Sysfile* f = nullptr;
        std::string created = "created" + std::to_string(mask);
        ASSERT_EQ(path_createsysfile(created.c_str(), here, FILETYPE_TEXT, &f), ERR_NONE);
        sysfile_close(f);
        EXPECT_EQ(mode_of(created), octal(0666u & ~mask)) << "path_createsysfile";
    }
    umask(old_mask);

    // As root the file keeps another user's owner and group; anyone else
    // keeps their own.
    const uid_t uid = geteuid() == 0 ? 65534 : geteuid();
    const gid_t gid = geteuid() == 0 ? 65534 : getegid();
    const std::string kept = dir.write("kept", "old");
    ASSERT_EQ(chown(kept.c_str(), uid, gid), 0);
    ASSERT_EQ(chmod(kept.c_str(), 0640), 0);
    for (const Replacer& r : replacers()) {
        SCOPED_TRACE(r.what);
        ASSERT_EQ(r.write("kept", here, r.what), ERR_NONE);
        EXPECT_EQ(mode_of("kept"), "0640");
        struct stat st;
        ASSERT_EQ(stat(kept.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, uid);
        EXPECT_EQ(st.st_gid, gid);
    }
}

// ---- blobs and base64 ---------------------------------------------------------------------

// The base64 routine published under `symbol`; `out` is its text.
Err base64(const char* symbol, std::string_view in, std::string& out) {
    // The routine is an object reached through the symbol's s_thing, and its "run" method
    // allocates the result and reports its length.
    Object* routine = gensym(symbol)->s_thing;
    char* buf = nullptr;
    int64_t length = -1;
    Err err = object_method_imp(routine, gensym("run"), in.data(), static_cast<int64_t>(in.size()),
                                &buf, &length);
    out = buf ? std::string(buf, static_cast<size_t>(length)) : "<none>";
    if (buf) {
        // The terminating NUL lies past the reported length and isn't counted in it.
        EXPECT_EQ(buf[length], '\0');
    }
    // The buffer belongs to the caller, so it is freed here once its bytes have been copied out.
    sysmem_freeptr(buf);
    return err;
}

// The lengths 0 to 6 go through all three paddings twice. The last case has a zero byte at the
// front, which would end a C string, and gives both characters of the alphabet that are neither
// letter nor digit: 00 FF FE encodes as AP/+.
TEST_F(FilesTest, Base64RoutinesAreStandardAndStrict) {
    struct Case {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\0\xff\xfe\x80", 4), "AP/+gA=="},
    };
    for (const Case& c : cases) {
        std::string out;
        ASSERT_EQ(base64("##b64_encode_nonl##", c.bytes, out), ERR_NONE);
        EXPECT_EQ(out, c.text);
        ASSERT_EQ(base64("##b64_unencode_nonl##", c.text, out), ERR_NONE);
        EXPECT_EQ(out, c.bytes);
    }
    std::string every;
    // 769 bytes that run through all 256 values, as 7 has no factor in common with 256. One byte
    // is left over after 256 groups of three, so the text of 1028 characters ends in padding. It
    // is long enough for an encoder that breaks lines to do so.
    for (int i = 0; i < 256 * 3 + 1; ++i) every += static_cast<char>(i * 7);
    std::string text, back;
    ASSERT_EQ(base64("##b64_encode_nonl##", every, text), ERR_NONE);
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    ASSERT_EQ(base64("##b64_unencode_nonl##", text, back), ERR_NONE);
    EXPECT_EQ(back, every);

    // Besides wrong lengths and padding, texts are refused whose unused bits aren't zero: Zh==
    // would give the same byte as Zg==, so accepting it would allow two spellings of one value.
    // Line breaks, blanks and the URL alphabet with - and _ are refused too.
    for (const char* bad : {"Zg", "Zg=", "Zg===", "====", "Z===", "Zh==", "Zm9=", "Zg==Zg==",
                            "Zm9v\n", "Zm 9", "Zm9*", "Zm-_"}) {
        std::string out;
        EXPECT_EQ(base64("##b64_unencode_nonl##", bad, out), ERR_GENERIC) << bad;
        EXPECT_EQ(out, "<none>") << bad;
    }
}

TEST_F(FilesTest, BlobsOfTheThreeKindsReadBackThroughBase64) {
    Dictionary* inner = dict_of("x", {atom_float(-0.0), atom_obj(string_new("s"))});
    Dictionary* d = dict_of("k", {atom_long(1), atom_sym(S("two words"))});
    dictionary_appenddictionary(d, S("inner"), inner);
    dictionary_appendatomarray(d, S("array"), owning_array({atom_long(5)}));
    AtomArray* array =
        owning_array({atom_long(1), atom_float(1e-300), atom_sym(S("")), atom_obj(dict_of("k", {})),
                      atom_obj(owning_array({})), atom_obj(string_new("t \"q\""))});
    String* string = string_new("any text, \"quoted\"\n\xc3\xa9");
    // The receivers stand in the same order as the sources, one for each kind. The string starts
    // out with a text of its own, so it shows that reading a blob replaces what was there.
    Object* made[] = {dictionary_new(), atomarray_new({}), string_new("old")};
    Object* sources[] = {d, array, string};

    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(object_classname(sources[i])->s_name);
        String* blob = object_method_obj<String>(sources[i], S("serializeblob"));
        ASSERT_NE(blob, nullptr);
        // The text is copied out of the blob before the blob is freed on the next line.
        std::string text = string_getptr(blob), encoded, decoded;
        object_free(blob);
        ASSERT_EQ(base64("##b64_encode_nonl##", text, encoded), ERR_NONE);
        // Each blob goes through base64 and back before it is read, so what one routine makes has
        // to suit the other.
        ASSERT_EQ(base64("##b64_unencode_nonl##", encoded, decoded), ERR_NONE);
        const char* bytes = decoded.c_str();
        EXPECT_EQ(object_method_imp(made[i], S("deserializeblob"),
                                    static_cast<int64_t>(decoded.size()), bytes),
                  ERR_NONE);
        EXPECT_EQ(describe(atom_obj(made[i])), describe(atom_obj(sources[i])));
        // A length that takes the terminating NUL too reads the same.
        EXPECT_EQ(object_method_imp(made[i], S("deserializeblob"),
                                    static_cast<int64_t>(decoded.size() + 1), bytes),
                  ERR_NONE);
        EXPECT_EQ(describe(atom_obj(made[i])), describe(atom_obj(sources[i])));
    }
    // The array owns what its blob made.
    EXPECT_TRUE(atomarray_getflags(static_cast<AtomArray*>(made[1])) & ATOMARRAY_FLAG_FREECHILDREN);

    // Refused blobs leave the object as it was.
    const std::string kept_dict = describe(atom_obj(made[0]));
    const std::string kept_array = describe(atom_obj(made[1]));
    // A dictionary takes one JSON object and nothing after it. The array below takes a JSON array,
    // so "{}" is refused there just as "[1]" is here.
    for (const char* bad : {"", "[1]", "{\"a\": }", "{\"a\": 1} x", "{\"a\": null}"}) {
        EXPECT_EQ(object_method_imp(made[0], S("deserializeblob"),
                                    static_cast<int64_t>(std::strlen(bad)), bad),
                  ERR_GENERIC)
            << bad;
        // Checked after each bad blob: the text has to be read completely before the object's
        // contents are replaced, or a fault near the end would leave half of it.
        EXPECT_EQ(describe(atom_obj(made[0])), kept_dict);
    }
    for (const char* bad : {"", "{}", "[1", "[1e999]", "5"}) {
        EXPECT_EQ(object_method_imp(made[1], S("deserializeblob"),
                                    static_cast<int64_t>(std::strlen(bad)), bad),
                  ERR_GENERIC)
            << bad;
        EXPECT_EQ(describe(atom_obj(made[1])), kept_array);
    }
    // A null pointer of the right type. Passing nullptr itself would give the call a
    // std::nullptr_t instead of a pointer to characters.
    const char* none = nullptr;
    EXPECT_NE(object_method_imp(made[2], S("deserializeblob"), int64_t{-1}, "x"), ERR_NONE);
    EXPECT_NE(object_method_imp(made[2], S("deserializeblob"), int64_t{3}, none), ERR_NONE);
    // No bytes at no address is a valid empty blob and empties the string. A negative length, or a
    // null pointer with a length of 3, is an error.
    EXPECT_EQ(object_method_imp(made[2], S("deserializeblob"), int64_t{0}, none), ERR_NONE);
    EXPECT_STREQ(string_getptr(static_cast<String*>(made[2])), "");

    for (Object* o : made) object_free(o);
    for (Object* o : sources) object_free(o);
}

// ---- dialogs ---------------------------------------------------------------------------------

void answer(host::DialogAnswer::Kind kind, const std::string& name = "", long number = 0) {
    // Puts one answer at the end of the host's queue. Each dialog takes the first one that waits,
    // so a test queues its answers in the order it will open the dialogs.
    host::DialogAnswer a;
    a.kind = kind;
    a.name = name;
    a.number = number;
    host::dialog_push(a);
}

class DialogTest : public FilesTest {
protected:
    // The queue, the asker and the selected type outlive a test, so all are cleared. The asker
    // matters most: the one set below refers to local variables of its test, which are gone by
    // now.
    void TearDown() override {
        host::DialogAnswer left;
        // The loop has no body because taking an answer is the whole work; it ends when the queue
        // is empty.
        while (host::dialog_take(&left)) {
        }
        host::dialog_set_asker(nullptr);
        saveas_setselectedtype(0);
        FilesTest::TearDown();
    }
};

TEST_F(DialogTest, OpenDialogsFindTheScriptedFile) {
    dir.write("p.json", "{}");
    dir.write("p.xml", "<x/>");
    const FileType types[] = {filetype("vSto"), FILETYPE_JSON};
    // Collects what the host posts to the console from here on, so that the checks below can count
    // the messages.
    Capture cap;
    std::string name;
    PathId path = 0;
    FileType type = 0;

    answer(host::DialogAnswer::Open, "p.json");
    ASSERT_EQ(open_dialog(name, &path, &type, types, 2), ERR_NONE);
    EXPECT_EQ(name, "p.json");
    EXPECT_EQ(path, here);
    EXPECT_EQ(type, FILETYPE_JSON);

    // The file the script picks is the one chosen, whatever the types offered.
    answer(host::DialogAnswer::Open, "p.xml");
    ASSERT_EQ(open_dialog(name, &path, &type, types, 2), ERR_NONE);
    EXPECT_EQ(name, "p.xml");
    EXPECT_EQ(type, FILETYPE_TEXT);

    mkdir((dir.path + "/sub").c_str(), 0755);
    dir.write("sub/q.json", "{}");
    // The script gives a full pathname; the dialog answers with the plain name and the id of its
    // folder, as it would for a file in the default folder.
    answer(host::DialogAnswer::Open, dir.path + "/sub/q.json");
    ASSERT_EQ(open_dialog(name, &path, &type, nullptr, 0), ERR_NONE);
    EXPECT_EQ(name, "q.json");
    EXPECT_EQ(path, host::path_of_folder(dir.path + "/sub"));
    EXPECT_TRUE(cap.console.empty());

    // Each of these counts as cancelled and leaves the outputs alone.
    answer(host::DialogAnswer::Open, "none.json");  // no such file
    answer(host::DialogAnswer::Open, "sub");        // a folder
    answer(host::DialogAnswer::Save, "p.json");     // meant for a save dialog
    answer(host::DialogAnswer::Cancel);
    // Each round takes the next of the four answers, and the last finds the queue empty. The name
    // is set again each time to show that no failed dialog writes to it.
    for (int i = 0; i < 5; ++i) {  // the fifth finds nothing queued
        name = "kept";
        EXPECT_EQ(open_dialog(name, &path, &type, types, 2), ERR_GENERIC);
        EXPECT_EQ(name, "kept");
    }
    // One message for each of the three answers that could not be used. Cancelling, or having
    // nothing queued, is no mistake in the script and is silent.
    EXPECT_EQ(cap.console.size(), 3u);
}

TEST_F(DialogTest, SaveDialogsAnswerTheSelectedTypeElseTheSuffixsElseTheFirst) {
    mkdir((dir.path + "/sub").c_str(), 0755);
    const PathId sub = host::path_of_folder(dir.path + "/sub");
    const FileType vsto = filetype("vSto"), vstx = filetype("vStx");
    const FileType both[] = {vsto, vstx};
    const FileType plain[] = {FILETYPE_JSON, FILETYPE_TEXT};
    const FileType xml_only[] = {vstx};
    struct Case {
        const char* what;
        FileType selected;
        const FileType* types;
        long ntypes;
        std::string answer;
        FileType type;
        PathId path;
        const char* name;
    } cases[] = {
        {"the selected type", vstx, both, 2, "p.json", vstx, here, "p.json"},
        {"the suffix's type, none selected", 0, nullptr, 0, "p.json", FILETYPE_JSON, here,
         "p.json"},
        {"the suffix's type, the selected one not offered", vsto, plain, 2, "p.xml", FILETYPE_TEXT,
         here, "p.xml"},
        {"the first offered", 0, xml_only, 1, "p.json", vstx, here, "p.json"},
        {"a name with a folder", vsto, both, 2, "sub/p.json", vsto, sub, "p.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cases without a selection set nothing, not even 0. They rely on the dialog of the case
        // before having used up its selection, so they also check that it did.
        if (c.selected) saveas_setselectedtype(c.selected);
        answer(host::DialogAnswer::Save, c.answer);
        std::string name = "proposed.json";
        PathId path = 0;
        FileType type = 0;
        // The selected type wins if it is among those offered. Otherwise the suffix decides, if
        // its type is offered, and failing that the first type: with vStx alone on offer, p.json
        // is saved as vStx.
        ASSERT_EQ(saveasdialog_extended(name, &path, &type, c.types, c.ntypes), ERR_NONE);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(path, c.path);
        EXPECT_EQ(name, c.name);
    }

    // The selection was the last dialog's: the next one goes by the suffix.
    saveas_setselectedtype(vstx);
    answer(host::DialogAnswer::Cancel);
    std::string name = "proposed.json";
    PathId path = 0;
    FileType type = 0;
    // A cancelled dialog uses up the selection just as an answered one does, so the next dialog
    // goes back to the suffix and answers JSON.
    EXPECT_EQ(saveasdialog_extended(name, &path, &type, both, 2), ERR_GENERIC);
    answer(host::DialogAnswer::Save, "p.json");
    ASSERT_EQ(saveasdialog_extended(name, &path, &type, nullptr, 0), ERR_NONE);
    EXPECT_EQ(type, FILETYPE_JSON);

    Capture cap;
    answer(host::DialogAnswer::Save, "nowhere/p.json");
    answer(host::DialogAnswer::Number, "", 1);
    // The first answer names a folder that doesn't exist, the second is meant for a question, and
    // the third round finds nothing queued. The first two leave a message each.
    for (int i = 0; i < 3; ++i) {
        name = "kept";
        EXPECT_EQ(saveasdialog_extended(name, &path, &type, both, 2), ERR_GENERIC);
        EXPECT_EQ(name, "kept");
    }
    EXPECT_EQ(cap.console.size(), 2u);
}

// The number the script gives is returned as it is, here 1 and 3. A cancelled question and one
// with nothing queued both return 0.
TEST_F(DialogTest, QuestionsAnswerTheScriptedButton) {
    answer(host::DialogAnswer::Number, "", 1);
    answer(host::DialogAnswer::Number, "", 3);
    answer(host::DialogAnswer::Cancel);
    EXPECT_EQ(jdialog_showtext(str_tr("Presets file could not be saved."), "Close?", 68), 1);
    EXPECT_EQ(jdialog_showtext("p", "t", 68), 3);
    EXPECT_EQ(jdialog_showtext("p", "t", 68), 0);
    EXPECT_EQ(jdialog_showtext("p", "t", 68), 0);
    EXPECT_STREQ(str_tr("text"), "text");
}

TEST_F(DialogTest, WithNothingQueuedTheAskerAnswersWhatItIsAsked) {
    dir.write("p.json", "{}");
    std::vector<host::DialogQuestion> asked;
    std::vector<host::DialogAnswer> answers;
    // Records the question first and then hands out the prepared answers one by one. When none is
    // left the answer isn't touched, and the host takes that as cancelled.
    host::dialog_set_asker([&](const host::DialogQuestion& q, host::DialogAnswer* a) {
        asked.push_back(q);
        if (!answers.empty()) {
            *a = answers.front();
            answers.erase(answers.begin());
        }
    });
    // Prepares an answer for the asker. This list is separate from the host's own queue, which
    // `answer` fills and which is looked at first.
    auto asker_answers = [&](host::DialogAnswer::Kind kind, const std::string& name, long n) {
        host::DialogAnswer a;
        a.kind = kind;
        a.name = name;
        a.number = n;
        answers.push_back(a);
    };
    Capture cap;
    std::string name = "proposed.json";
    PathId path = 0;
    FileType type = 0;
    // A queued answer comes first: the asker is not asked.
    answer(host::DialogAnswer::Number, "", 2);
    EXPECT_EQ(jdialog_showtext("Presets file could not be saved.", "Close patcher anyway?", 68), 2);
    EXPECT_TRUE(asked.empty());

    asker_answers(host::DialogAnswer::Number, "", 1);
    EXPECT_EQ(jdialog_showtext("Presets file could not be saved.", "Close patcher anyway?", 68), 1);
    asker_answers(host::DialogAnswer::Save, "chosen.json", 0);
    ASSERT_EQ(saveasdialog_extended(name, &path, &type, nullptr, 0), ERR_NONE);
    EXPECT_EQ(name, "chosen.json");
    asker_answers(host::DialogAnswer::Open, "p.json", 0);
    ASSERT_EQ(open_dialog(name, &path, &type, nullptr, 0), ERR_NONE);
    EXPECT_EQ(name, "p.json");
    // An asker that leaves the answer alone cancels, as no asker does.
    name = "proposed.xml";
    EXPECT_EQ(saveasdialog_extended(name, &path, &type, nullptr, 0), ERR_GENERIC);
    EXPECT_EQ(jdialog_showtext("p", "t", 68), 0);

    // One question for each dialog that found the queue empty: two with buttons, two to save and
    // one to open. The very first dialog had a queued answer and isn't among them.
    ASSERT_EQ(asked.size(), 5u);
    EXPECT_EQ(asked[0].kind, host::DialogAnswer::Number);
    // The asker gets the two texts of the dialog joined by a blank. The numbers of its buttons are
    // what jdialog_showtext returns, with 0 for cancel.
    EXPECT_EQ(asked[0].text, "Presets file could not be saved. Close patcher anyway?");
    std::vector<std::pair<long, std::string>> buttons = {{1, "yes"}, {2, "no"}, {0, "cancel"}};
    EXPECT_EQ(asked[0].buttons, buttons);
    EXPECT_EQ(asked[1].kind, host::DialogAnswer::Save);
    // The name that was in the caller's variable when the dialog opened is passed on as the
    // proposal.
    EXPECT_EQ(asked[1].proposed, "proposed.json");
    EXPECT_EQ(asked[2].kind, host::DialogAnswer::Open);
    EXPECT_EQ(asked[3].proposed, "proposed.xml");
    // The console shows each question with the answer it got, whoever gave it.
    ASSERT_EQ(cap.console.size(), 3u);
    EXPECT_NE(cap.console[1].find("Close patcher anyway? (answered 1)"), std::string::npos);

    host::dialog_set_asker(nullptr);
    EXPECT_EQ(jdialog_showtext("p", "t", 68), 0);
    // Still five: once the asker is taken away, nobody is asked and the dialog counts as
    // cancelled.
    EXPECT_EQ(asked.size(), 5u);
}

// ---- the file watcher ---------------------------------------------------------------------

// Calls that reached an owner of the class "files_test_owner" (barrier
// owners have a class of their own).
int g_filechanged_calls = 0;

// Stands for an object that watches a file. It notes each call it gets in `heard`, and by default
// it owns its watcher and frees it when it goes. Clearing frees_watcher leaves the watcher alive
// after its owner, and then the test has to free it.
struct Owner : Object {
    std::vector<std::string> heard;  // "NAME PATH"
    Object* watcher = nullptr;
    bool frees_watcher = true;
};

void barrier_filechanged(Owner* x, Symbol* name, int64_t path) {
    x->heard.push_back(std::string(name->s_name) + " " + std::to_string(path));
}

// Counts in a global as well, since `heard` goes away with its owner: a call made after the owner
// was freed could not be looked up there.
void owner_filechanged(Owner* x, Symbol* name, int64_t path) {
    barrier_filechanged(x, name, path);
    ++g_filechanged_calls;
}

void owner_free(Owner* x) {
    if (x->watcher && x->frees_watcher) object_free(x->watcher);
}

// Registers a class whose objects can't be made from a box: it has no constructor, and the cast
// gives the null pointer the type class_new expects. The two classes differ just in the function
// that hears the change.
Class* owner_class(const char* name, void (*filechanged)(Owner*, Symbol*, int64_t)) {
    Class* k = class_new<Owner>(name, static_cast<Object* (*)()>(nullptr), owner_free);
    class_addmethod(k, "filechanged", filechanged, ArgKind::Cant);
    class_register(ns_nobox(), k);
    return k;
}

Owner* owner_new(bool barrier = false) {
    // Both classes are registered the first time an owner is made and are kept for the rest of the
    // run, since a static is set up once.
    static Class* owner = owner_class("files_test_owner", owner_filechanged);
    static Class* other = owner_class("files_test_barrier", barrier_filechanged);
    return static_cast<Owner*>(object_alloc(barrier ? other : owner));
}

// Pumps the main thread's queues until `done` (a bounded wait, not a timing).
bool pump_until(const std::function<bool()>& done) {
    // The watcher's thread only queues its calls; they are made when the main thread runs its
    // queue, so waiting without run_pending would never see one. The wait gives up after 1000
    // rounds of 5 ms, about five seconds, and ends as soon as the condition holds.
    for (int i = 0; i < 1000; ++i) {
        host::run_pending();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

class WatcherTest : public FilesTest {
protected:
    // Watches NAME with a new owner.
    Owner* watch(const char* name, bool barrier = false) {
        // The owner comes first because the watcher needs someone to tell. Freeing the owner the
        // test gets back stops and frees the watcher too, unless frees_watcher is cleared.
        Owner* o = owner_new(barrier);
        o->watcher = filewatcher_new(o, here, name);
        EXPECT_NE(o->watcher, nullptr);
        EXPECT_EQ(filewatcher_start(o->watcher), ERR_NONE);
        return o;
    }
    // Changes a file no one else watches and waits until its watcher hears it:
    // the watcher thread handles changes in order, so every change made
    // before has been delivered by then. Each time with other bytes, as only
    // other bytes are a change.
    void barrier() {
        // The owner is of the barrier class, so the call it gets doesn't count in
        // g_filechanged_calls. This is how a test proves that something was not heard: once the
        // barrier's change has come through, an earlier one would have come as well.
        Owner* b = watch("barrier", true);
        dir.write("barrier", std::to_string(++barriers_));
        EXPECT_TRUE(pump_until([b] { return !b->heard.empty(); }));
        object_free(b);
    }

private:
    int barriers_ = 0;
};

TEST_F(WatcherTest, OutsideChangesOfItsFileReachTheOwner) {
    const std::string file = dir.path + "/watched.json";
    auto nothing = [] {};
    // The four ways put different bytes into the file each time, as they must: the same bytes
    // again would be no change, and the wait would run out.
    struct Case {
        const char* what;
        std::function<void()> before;  // before the watcher starts
        std::function<void()> change;
    } cases[] = {
        {"written in place", nothing, [&] { std::ofstream(file, std::ios::trunc) << "new"; }},
        {"renamed over", nothing,
         [&] {
             // The new contents are complete before the file gets the watched name, the way many
             // programs save. The watched name itself is never opened for writing, so the watcher
             // has to notice the rename.
             std::ofstream(dir.path + "/.tmp") << "replacement";
             std::rename((dir.path + "/.tmp").c_str(), file.c_str());
         }},
        {"deleted and made again", nothing,
         [&] {
             unlink(file.c_str());
             std::ofstream(file) << "again";
         }},
        {"made where there was none", [&] { unlink(file.c_str()); },
         [&] { std::ofstream(file) << "fresh"; }},
    };
    dir.write("watched.json", "old");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Runs before the watcher starts, so deleting the file here isn't itself a change the
        // owner could hear.
        c.before();
        Owner* o = watch("watched.json");
        c.change();
        EXPECT_TRUE(pump_until([o] { return !o->heard.empty(); }));
        // Leaves time for a second call to arrive, so the comparison below means exactly one. That
        // holds even for the file that is deleted and made again.
        barrier();
        EXPECT_EQ(o->heard, std::vector<std::string>{"watched.json " + std::to_string(here)});
        object_free(o);
    }
}

// Between beginwrite and endwrite the owner's own writes are passed over whichever way they are
// made: replacing the file, writing to it in place, creating it anew or saving a patch. The other
// two names check that the watched name is compared as a whole, not as a beginning.
TEST_F(WatcherTest, OtherFilesAndTheOwnersOwnWritesAreNoChange) {
    dir.write("watched.json", "{}");
    Owner* o = watch("watched.json");
    dir.write("other.json", "x");
    dir.write("watched.json.bak", "x");
    Dictionary* d = dict_of("k", {atom_long(1)});
    ASSERT_EQ(filewatcher_beginwrite(o->watcher), ERR_NONE);
    ASSERT_EQ(dictionary_write(d, "watched.json", here), ERR_NONE);
    Sysfile* f = nullptr;
    ASSERT_EQ(path_opensysfile("watched.json", here, &f, PERM_RW), ERR_NONE);
    long count = 1;
    sysfile_setpos(f, SYSFILE_FROMEOF, 0);
    sysfile_write(f, &count, " ");
    sysfile_close(f);
    ASSERT_EQ(path_createsysfile("watched.json", here, FILETYPE_JSON, &f), ERR_NONE);
    sysfile_close(f);
    Patcher* p = host::patcher_new(S("t"));
    ASSERT_EQ(host::patcher_save(p, dir.path + "/watched.json"), ERR_NONE);
    host::patcher_free(p);
    // The span is still open here, so this tells that nothing was queued while it lasted. The span
    // is closed only after one more write.
    barrier();
    EXPECT_TRUE(o->heard.empty());

    // The owner's own writes are told apart from an outside one that follows.
    ASSERT_EQ(dictionary_write(d, "watched.json", here), ERR_NONE);
    ASSERT_EQ(filewatcher_endwrite(o->watcher), ERR_NONE);
    // Comes right after the span closes. The watcher must not take it for one of the owner's
    // writes, though it may read the notifications of both together.
    dir.write("watched.json", "outside");
    EXPECT_TRUE(pump_until([o] { return !o->heard.empty(); }));
    barrier();
    EXPECT_EQ(o->heard.size(), 1u);
    object_free(d);
    object_free(o);
}

TEST_F(WatcherTest, OnlyTheWritingOwnersWatcherPassesOverAWrite) {
    dir.write("shared.json", "{}");
    Owner* writer = watch("shared.json");
    Owner* other = watch("shared.json");
    // The value differs with each call, so the file gets other bytes each time and the change is a
    // real one to those who should hear it.
    auto write = [&](long v) {
        Dictionary* d = dict_of("v", {atom_long(v)});
        EXPECT_EQ(dictionary_write(d, "shared.json", here), ERR_NONE);
        object_free(d);
    };
    struct Case {
        const char* what;
        std::function<void()> change;
        size_t writer_hears;
        size_t other_hears;
    } cases[] = {
        {"the writer's own write",
         [&] {
             filewatcher_beginwrite(writer->watcher);
             write(1);
             filewatcher_endwrite(writer->watcher);
         },
         0, 1},
        {"a write of the host's that no owner marked", [&] { write(2); }, 1, 1},
        {"a write on another thread while the writer's span is open",
         [&] {
             filewatcher_beginwrite(writer->watcher);
             // The join makes sure the write happens while the span is open. It is heard all the
             // same, by both owners: a span covers the thread that opened it and no other.
             std::thread([&] { write(3); }).join();
             filewatcher_endwrite(writer->watcher);
         },
         1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears both lists so that each case counts its own calls only.
        writer->heard.clear();
        other->heard.clear();
        c.change();
        barrier();
        EXPECT_EQ(writer->heard.size(), c.writer_hears);
        EXPECT_EQ(other->heard.size(), c.other_hears);
    }
    object_free(writer);
    object_free(other);
}

TEST_F(WatcherTest, AfterOwnWritesBackToBackEveryWatcherHearsTheNextOutsideChange) {
    dir.write("watched.json", "{}");
    Owner* a = watch("watched.json");
    Owner* b = watch("watched.json");
    // Closes in a row, faster than the watcher thread reads: the system folds
    // their identical notifications into fewer, so none of them may be
    // counted on to arrive one by one.
    std::vector<Sysfile*> files(100);
    // All the files are opened before the first is closed, so the closes below can follow each
    // other without a pause.
    for (Sysfile*& f : files)
        ASSERT_EQ(path_opensysfile("watched.json", here, &f, PERM_RW), ERR_NONE);
    long count = 4;
    filewatcher_beginwrite(a->watcher);
    // Only the first file is written to. "mine" takes 4 bytes and covers the 2 that were there, so
    // these are the whole contents now; the other 99 closes change nothing.
    ASSERT_EQ(sysfile_write(files[0], &count, "mine"), ERR_NONE);
    for (Sysfile* f : files) ASSERT_EQ(sysfile_close(f), ERR_NONE);
    filewatcher_endwrite(a->watcher);
    barrier();
    EXPECT_TRUE(a->heard.empty());
    EXPECT_EQ(b->heard.size(), 1u) << "a's writes are news to b";

    // Writing from outside the bytes the owners know already is no change.
    dir.write("watched.json", "mine");
    barrier();
    EXPECT_TRUE(a->heard.empty());
    EXPECT_EQ(b->heard.size(), 1u);

    dir.write("watched.json", "outside");
    // Waits for both owners at once. For a it is the first call, for b the second, and the barrier
    // after it would show a further one.
    EXPECT_TRUE(pump_until([a, b] { return !a->heard.empty() && b->heard.size() == 2; }));
    barrier();
    EXPECT_EQ(a->heard.size(), 1u);
    EXPECT_EQ(b->heard.size(), 2u);
    object_free(a);
    object_free(b);
}

// The watcher follows the link to the file at its end but reports the name it was given, so the
// owner hears "link.json" and not "t.json". It must notice changes to that file as well as changes
// to where the link points.
TEST_F(WatcherTest, AWatchedLinkHearsTheFileItEndsAtWhereverItPoints) {
    const std::string store = dir.path + "/store";
    mkdir(store.c_str(), 0755);
    dir.write("store/t.json", "t");
    dir.write("store/u.json", "u");
    ASSERT_EQ(symlink("store/t.json", (dir.path + "/link.json").c_str()), 0);
    Owner* o = watch("link.json");
    const std::string heard = "link.json " + std::to_string(here);
    // Each step with the calls it makes.
    struct Step {
        const char* what;
        std::function<void()> change;
        size_t calls;
    } steps[] = {
        {"the target written in place", [&] { std::ofstream(store + "/t.json") << "t2"; }, 1},
        {"an own write through the link",
         [&] {
             Dictionary* d = dict_of("k", {atom_long(1)});
             filewatcher_beginwrite(o->watcher);
             EXPECT_EQ(dictionary_write(d, "link.json", here), ERR_NONE);
             filewatcher_endwrite(o->watcher);
             object_free(d);
         },
         0},
        {"the link made to point elsewhere, as ln -sf does",
         [&] {
             // The new link is made under another name and renamed over the old one, so at no
             // moment is link.json missing.
             ASSERT_EQ(symlink("store/u.json", (dir.path + "/.l").c_str()), 0);
             std::rename((dir.path + "/.l").c_str(), (dir.path + "/link.json").c_str());
         },
         1},
        {"the new target written", [&] { std::ofstream(store + "/u.json") << "u2"; }, 1},
        {"the old target written", [&] { std::ofstream(store + "/t.json") << "t3"; }, 0},
        {"the link removed and made again",
         [&] {
             unlink((dir.path + "/link.json").c_str());
             ASSERT_EQ(symlink("store/t.json", (dir.path + "/link.json").c_str()), 0);
         },
         1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        o->heard.clear();
        step.change();
        // A step that should be heard is waited for. For one that shouldn't there is nothing to
        // wait for, and the barrier alone shows that no call came.
        if (step.calls) {
            EXPECT_TRUE(pump_until([o] { return !o->heard.empty(); }));
        }
        barrier();
        // A vector of as many equal texts as calls are expected, so the check covers both the
        // number of calls and the name and folder in each.
        EXPECT_EQ(o->heard, std::vector<std::string>(step.calls, heard));
    }
    object_free(o);
}

TEST_F(WatcherTest, StoppingDropsAQueuedCallAndStartingWatchesAgain) {
    dir.write("watched.json", "{}");
    Owner* o = watch("watched.json");
    // A call queued but not yet made is dropped by stopping, even when the
    // watcher starts again before it would have run.
    dir.write("watched.json", "queued");
    // Waits until the call is queued without running the queue. pump_until can't be used here, as
    // it would make the call that is to be dropped.
    for (int i = 0; i < 1000 && !host::pending(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(host::pending());
    EXPECT_EQ(filewatcher_stop(o->watcher), ERR_NONE);
    // Stopping a watcher that is already stopped is no error.
    EXPECT_EQ(filewatcher_stop(o->watcher), ERR_NONE);
    ASSERT_EQ(filewatcher_start(o->watcher), ERR_NONE);
    // The barrier runs the main thread's queue, so a call that had survived the stop would be made
    // here.
    barrier();
    EXPECT_TRUE(o->heard.empty());

    // A stopped watcher hears nothing; started again (twice is once), it hears.
    filewatcher_stop(o->watcher);
    dir.write("watched.json", "stopped");
    barrier();
    EXPECT_TRUE(o->heard.empty());
    ASSERT_EQ(filewatcher_start(o->watcher), ERR_NONE);
    ASSERT_EQ(filewatcher_start(o->watcher), ERR_NONE);
    // One call, although the watcher was started twice. The bytes written while it was stopped
    // aren't reported afterwards either.
    dir.write("watched.json", "started");
    EXPECT_TRUE(pump_until([o] { return !o->heard.empty(); }));
    barrier();
    EXPECT_EQ(o->heard.size(), 1u);
    object_free(o);

    EXPECT_EQ(filewatcher_new(nullptr, here, "x"), nullptr);
    Owner* lone = owner_new();
    EXPECT_EQ(filewatcher_new(lone, here, ""), nullptr);
    EXPECT_EQ(filewatcher_new(lone, 0, "x"), nullptr);
    // A folder that doesn't exist can have an id and a watcher; the error comes when the watcher
    // is started. The watcher isn't stored in `lone`, so it is freed by hand, before its owner.
    Object* gone = filewatcher_new(lone, host::path_of_folder(dir.path + "/gone"), "x");
    ASSERT_NE(gone, nullptr);
    EXPECT_EQ(filewatcher_start(gone), ERR_GENERIC);  // no such folder to watch
    object_free(gone);
    object_free(lone);
}

TEST_F(WatcherTest, NothingReachesAnOwnerFreedMeanwhile) {
    struct Case {
        const char* what;
        bool frees_watcher;
    } cases[] = {
        {"the owner frees its watcher", true},
        {"the owner leaves its watcher behind", false},
    };
    dir.write("watched.json", "{}");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Owner* o = watch("watched.json");
        o->frees_watcher = c.frees_watcher;
        // Kept apart because the owner, and with it the pointer it holds, is gone when the watcher
        // left behind has to be freed.
        Object* watcher = o->watcher;
        int calls = g_filechanged_calls;
        dir.write("watched.json", "changed");
        for (int i = 0; i < 1000 && !host::pending(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(host::pending());  // the call waits for the main thread
        // The owner goes while a call for it is queued. Running the queue next must not reach it,
        // whether its watcher was freed with it or is still there.
        object_free(o);
        host::run_pending();
        // A second change, made with no owner left, is for the watcher that stays behind: it must
        // not queue a call to the freed object either.
        dir.write("watched.json", "changed after");
        barrier();
        EXPECT_EQ(g_filechanged_calls, calls);
        // In the other case owner_free has freed it already, so freeing it here would be a second
        // time.
        if (!c.frees_watcher) object_free(watcher);
    }
}

// ---- file usage ---------------------------------------------------------------------------------

struct User : Object {
    std::string file;
};

void user_fileusage(User* x, void* handle) {
    // Reports the one file this object uses, in the default folder. The handle comes from the host
    // and is passed on unopened.
    fileusage_addfile(handle, 0, x->file.c_str(), path_getdefault());
}

Object* user_new(Symbol*, Atoms args) {
    // The class is made on the first call and shared by all later ones. The lambda can name
    // user_new as the constructor although it runs inside it, since just the function's address is
    // taken.
    static Class* c = [] {
        Class* k =
            class_new<User>("files_test_user", user_new, static_cast<void (*)(User*)>(nullptr));
        class_addmethod(k, "fileusage", user_fileusage, ArgKind::Cant);
        class_register(ns_box(), k);
        return k;
    }();
    auto* x = static_cast<User*>(object_alloc(c));
    // The first argument, if there is one, is the file's name. Without arguments the object is
    // still made, with an empty name, which is how the test below gets the class registered.
    if (x && !args.empty()) x->file = atom_getsym(&args[0])->s_name;
    return x;
}

TEST_F(FilesTest, FileUsageCollectsWhatTheObjectsReport) {
    // Boxes are made by class name, so the class has to be known before the first newbox asks for
    // it.
    object_free(user_new(nullptr, {}));  // registers the class
    Patcher* p = host::patcher_new(S("t"));
    newbox(p, "files_test_user", "a", {atom_sym(S("a.json"))});
    Box* sub = newbox(p, "patcher", "sub");
    newbox(p, "number", "n");
    newbox(p, "files_test_user", "c", {atom_sym(S("c.json"))});
    long index = 0;
    // The box of class patcher holds a patcher of its own. A file used inside that one has to be
    // collected as well.
    Patcher* inner = object_subpatcher(jbox_get_object(sub), &index);
    newbox(inner, "files_test_user", "b", {atom_sym(S("b.json"))});
    host::FileUsage usage;
    host::patcher_fileusage(p, &usage);
    using Files = std::vector<std::pair<std::string, PathId>>;
    // The order is that of the boxes, with the inner patcher's files where its box stands: b.json
    // comes between the others although its box was made last. The number box reports nothing and
    // leaves no gap.
    EXPECT_EQ(usage.files, (Files{{"a.json", here}, {"b.json", here}, {"c.json", here}}));
    EXPECT_EQ(fileusage_addfile(nullptr, 0, "x", here), ERR_INVALID_PTR);
    host::patcher_free(p);
}

}  // namespace
