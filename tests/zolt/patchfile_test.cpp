// Patch files: what a load builds, the errors it names by file and line, and
// saving a patch so that loading it gives the same patch back.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "patch_test_support.h"

using namespace zolt;
using namespace patchtest;

namespace {

// GoogleTest builds a new fixture object for each test, so each test writes into its own dir and
// the patch files of one test can't be found by the next. SetUp runs before each test body, so the
// classes are set up before the first patch is loaded or box made; it runs once per test, not once
// per program.
class PatchFileTest : public ::testing::Test {
protected:
    void SetUp() override { setup_classes(); }
    TempDir dir;
};

// A readable account of a patcher: every box's class, name, arguments and
// value, and its subpatchers, in order. Two patches that read the same are the same patch.
std::string describe(Patcher* p, const std::string& indent = "");

// Atoms as text, dictionaries and atom arrays spelled out.
std::string describe_atoms(Atoms atoms);

// Writes each key with its atoms, in the order dictionary_getkeys gives them, and calls
// describe_atoms for the values, which comes back here for a dictionary inside a dictionary. A
// dictionary read from {"a": 1, "inner": {"b": [1, "x"]}} becomes "{a:1;inner:{b:1 x;};}".
std::string describe_dict(Dictionary* d) {
    std::vector<Symbol*> keys;
    dictionary_getkeys(d, keys);
    std::string text = "{";
    for (Symbol* k : keys) {
        std::vector<Atom> atoms;
        dictionary_copyatoms(d, k, atoms);
        text += std::string(k->s_name) + ":" + describe_atoms(atoms) + ";";
    }
    // The keys are released only after the loop, which still reads their names and looks up their
    // values.
    dictionary_freekeys(d, keys);
    return text + "}";
}

// Atoms are joined by single spaces, and an empty list gives an empty string. Atom arrays get
// parentheses so that nesting shows: an array of 1 and 2 followed by an array of 3 reads "(1 2)
// (3)", where flat text would read "1 2 3" and hide a lost level.
std::string describe_atoms(Atoms atoms) {
    std::string text;
    for (const Atom& a : atoms) {
        if (!text.empty()) text += " ";
        // w_obj is read only when the atom's type is Obj, because for a long, float or symbol the
        // union holds something else. An Obj atom that is neither a dictionary nor an atom array
        // falls through to atom_gettext.
        if (Dictionary* d = a.a_type == AtomType::Obj ? as_dictionary(a.a_w.w_obj) : nullptr)
            text += describe_dict(d);
        else if (AtomArray* arr = a.a_type == AtomType::Obj ? as_atomarray(a.a_w.w_obj) : nullptr)
            text += "(" + describe_atoms(atomarray_getatoms(arr)) + ")";
        else
            text += atom_gettext(Atoms(&a, 1));
    }
    return text;
}

// The value of a value object (a dict's copy is freed here), "-" for other objects.
std::string describe_value(Object* x) {
    // An object without a value answers with an error, which becomes "-". That keeps it apart from
    // an object whose value is empty, which reads as "".
    std::vector<Atom> v;
    if (object_getvalueof(x, v) != ERR_NONE) return "-";
    std::string text = describe_atoms(v);
    // The text must be finished before this, since describe_atoms reads the very dictionary that
    // is freed here. Other classes are left out because their atoms aren't objects this function
    // has to free.
    if (object_classname(x) == gensym("dict"))
        for (const Atom& a : v) object_free(a.a_w.w_obj);
    return text;
}

// One header line for the patcher, then a line per box in patch order, with subpatchers described
// by recursion four spaces further in. Because position is part of the text, two patches with the
// same boxes in a different order read differently. A patcher without a name shows "-".
std::string describe(Patcher* p, const std::string& indent) {
    Symbol* title = jpatcher_get_name(p);
    std::string out = indent + "patcher " + (title ? title->s_name : "-") + "\n";
    for (Box* b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b)) {
        Object* x = jbox_get_object(b);
        std::vector<Atom> rect;
        object_attr_getvalueof(b, gensym("patching_rect"), rect);
        out += indent + "  " + object_classname(x)->s_name + " " + varname_of(b) + " [" +
               describe_value(x) + "] rect " + atom_gettext(rect) + "\n";
        // The class name is checked first because the static_cast does no check of its own. The
        // probe's line shows what a saved file must carry besides value and rectangle: its
        // arguments, its gain attribute and its saved state.
        if (object_classname(x) == gensym("ptest_probe")) {
            auto* probe = static_cast<Probe*>(x);
            out += indent + "    args " + probe->args_text + " gain " +
                   std::to_string(probe->gain) + " state " +
                   (probe->state ? describe_dict(probe->state) : "-") + "\n";
        }
        // The index is a cursor that object_subpatcher moves on by itself; it starts at 0 for each
        // box and the loop ends at the first null. A poly~ with two voices therefore adds two
        // descriptions, and a plain number box adds none.
        long i = 0;
        while (Patcher* sub = object_subpatcher(x, &i)) out += describe(sub, indent + "    ");
    }
    return out;
}

std::string read_file(const std::string& path) {
    // Binary mode keeps line endings as they are on disk, so comparing two results compares the
    // files byte for byte. A file that can't be opened reads as an empty string, so callers assert
    // that the save succeeded before they compare.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// ---- errors name the file and the line -----------------------------------------

TEST_F(PatchFileTest, ErrorsNameFileAndLine) {
    struct Case {
        const char* what;
        const char* text;
        const char* error_file;  // the file the error names
        // Counted from 1, within error_file rather than always within main.ztt.
        int line;
        const char* says;  // a part of the message
    } cases[] = {
        {"not JSON", "{\"patcher\": {\n  \"boxes\": [\n    {\"class\": \"number\"},\n  ]\n}}",
         "main.ztt", 4, "not JSON"},
        {"unknown class",
         "{\"patcher\": {\"boxes\": [\n  {\"class\": \"number\"},\n  {\"varname\": \"x\",\n   "
         "\"class\": \"nosuch\"}\n]}}",
         "main.ztt", 4, "unknown class \"nosuch\""},
        {"bad args type",
         "{\"patcher\": {\"boxes\": [\n  {\"class\": \"number\",\n   \"args\": 5}\n]}}", "main.ztt",
         3, "\"args\" must be an array"},
        {"bad argument",
         "{\"patcher\": {\"boxes\": [\n  {\"class\": \"number\", \"args\": [1,\n  [2]]}\n]}}",
         "main.ztt", 3, "numbers and strings"},
        {"missing bpatcher file",
         "{\"patcher\": {\"boxes\": [\n  {\"class\": \"bpatcher\",\n   \"file\": "
         "\"absent.ztt\"}\n]}}",
         "main.ztt", 3, "can't find \"absent.ztt\""},
        {"bpatcher without file", "{\"patcher\": {\"boxes\": [\n\n  {\"class\": \"bpatcher\"}\n]}}",
         "main.ztt", 3, "needs a \"file\""},
        {"error inside a bpatcher's file",
         "{\"patcher\": {\"boxes\": [{\"class\": \"bpatcher\", \"file\": \"broken.ztt\"}]}}",
         "broken.ztt", 2, "unknown class \"nosuch\""},
        {"a file that contains itself",
         "{\"patcher\": {\"boxes\": [\n  {\"class\": \"bpatcher\", \"file\": \"loop.ztt\"}]}}",
         "loop.ztt", 2, "contains itself"},
        {"unknown field",
         "{\"patcher\": {\"boxes\": [\n  {\"class\": \"number\", \"colour\": 1}]}}", "main.ztt", 2,
         "unknown field \"colour\""},
        {"path-breaking scripting name",
         "{\"patcher\": {\"boxes\": [\n  {\"class\": \"number\", \"varname\": \"a::b\"}]}}",
         "main.ztt", 2, "invalid scripting name"},
        {"no voices",
         "{\"patcher\": {\"boxes\": [{\"class\": \"poly~\", \"file\": \"voice.ztt\",\n \"voices\": "
         "0}]}}",
         "main.ztt", 2, "\"voices\""},
        {"object in a message's value",
         "{\"patcher\": {\"boxes\": [\n  {\"class\": \"message\", \"value\": [1,\n {\"a\": 1}]}]}}",
         "main.ztt", 3, "only a dict"},
        {"too many voices",
         "{\"patcher\": {\"boxes\": [{\"class\": \"poly~\", \"file\": \"voice.ztt\",\n "
         "\"voices\": 1025}]}}",
         "main.ztt", 2, "\"voices\" must be from 1 to 1024, not 1025"},
        {"no patcher", "\n{\"boxes\": []}", "main.ztt", 2, "unknown field \"boxes\""},
        {"a second patcher", "{\"patcher\": {\"boxes\": []},\n \"patcher\": {}}", "main.ztt", 2,
         "\"patcher\" appears twice"},
        {"nested too deeply",
         "{\"patcher\": {\"boxes\": [{\"class\": \"number\", \"saved\":\n"
         "{\"a\":{\"a\":{\"a\":{\"a\":{\"a\":{\"a\":{\"a\":{\"a\":{\"a\":{\"a\":{\"a\":{\"a\":{"
         "\"a\":{\"a\":"
         "{\"a\":{\"a\":{\"a\":{\"a\":{\"a\":{\"a\":{\"a\":{\"a\":{\"a\":{\"a\":{\"a\":{\"a\":{"
         "\"a\":{\"a\":"
         "{\"a\":{\"a\":{\"a\":{\"a\":{\"a\":{\"a\":{\"a\":{\"a\":{\"a\":{\"a\":{\"a\":{\"a\":{"
         "\"a\":{\"a\":"
         "{\"a\":{\"a\":{\"a\":{\"a\":{\"a\":{\"a\":{\"a\":{\"a\":{\"a\":{\"a\":{\"a\":{\"a\":{"
         "\"a\":{\"a\":"
         "{\"a\":{\"a\":{\"a\":{\"a\":{\"a\":{\"a\":{\"a\":{\"a\":{\"a\":{\"a\":"
         "1}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}]}}",
         "main.ztt", 2, "nested too deeply"},
    };
    // The helper files are written once and stay for all cases, while main.ztt is rewritten in
    // each pass. The fault in this one is on its second line, so an error that named the line of
    // the bpatcher box in main.ztt, which is 1, would not match.
    dir.write("broken.ztt", "{\"patcher\": {\"boxes\": [\n  {\"class\": \"nosuch\"}]}}");
    dir.write(
        "loop.ztt",
        "{\"patcher\": {\"boxes\": [\n  {\"class\": \"bpatcher\", \"file\": \"loop.ztt\"}]}}");
    // A valid, empty patch, so that the poly~ cases can fail only because of their voice count.
    dir.write("voice.ztt", "{\"patcher\": {\"boxes\": []}}");
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::string main = dir.write("main.ztt", k.text);
        std::string error;
        Capture cap;
        EXPECT_EQ(host::patcher_load(main, error), nullptr);
        std::string prefix =
            dir.path + "/" + k.error_file + ": line " + std::to_string(k.line) + ": ";
        EXPECT_EQ(error.substr(0, prefix.size()), prefix) << error;
        EXPECT_NE(error.find(k.says), std::string::npos) << error;
        // A load that gives up halfway must not leave an event context set, or whatever runs next
        // would run inside it.
        EXPECT_EQ(eventcontext_get(), nullptr);
    }
}

TEST_F(PatchFileTest, UnreadableFileIsAnError) {
    struct Case {
        std::string path;
        const char* says;
    } cases[] = {
        {dir.path + "/missing.ztt", "can't read the file (No such file or directory)"},
        {dir.path, "can't read the file (it is a folder)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string error;
        EXPECT_EQ(host::patcher_load(c.path, error), nullptr);
        EXPECT_EQ(error, c.path + ": line 1: " + c.says);
    }
}

// ---- what a load builds --------------------------------------------------------

TEST_F(PatchFileTest, LoadBuildsBoxesInFileOrder) {
    // Two boxes ask for the name "n" and the flonum has none, to show how names are settled. The
    // "@gain", 7 pair among the arguments sets an attribute, while "saved" is handed to the probe
    // as a dictionary.
    std::string main = dir.write("main.ztt", R"({"patcher": {"title": "demo", "boxes": [
        {"class": "ptest_probe", "varname": "p", "args": ["first", 2, 2.5, "@gain", 7],
         "saved": {"alias": "lead", "nested": {"n": [1, 2.5, "x"]}, "flag": true}},
        {"class": "number", "varname": "n", "value": [42]},
        {"class": "number", "varname": "n"},
        {"class": "patcher", "varname": "sub", "patcher": {"title": "inner", "boxes": [
            {"class": "message", "varname": "m", "value": ["hello", 1]}]}},
        {"class": "flonum", "rect": [1, 2, 30.5, 40]}
    ]}})");
    std::string error;
    Capture cap;
    // The log lives outside the fixture, so entries from earlier tests would still be in it.
    loadbang_log().clear();
    Patcher* p = host::patcher_load(main, error);
    ASSERT_NE(p, nullptr) << error;
    EXPECT_EQ(host::patcher_path(p), main);
    EXPECT_EQ(jpatcher_get_name(p), gensym("demo"));
    EXPECT_FALSE(jpatcher_get_dirty(p));

    // The second "n" is expected as "n[1]", because a scripting name must pick out one box in its
    // patcher. The flonum comes out as "flonum/" with nothing after the slash.
    std::vector<std::string> order;
    for (Box* b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b))
        order.push_back(std::string(object_classname(jbox_get_object(b))->s_name) + "/" +
                        varname_of(b));
    EXPECT_EQ(order, (std::vector<std::string>{"ptest_probe/p", "number/n", "number/n[1]",
                                               "patcher/sub", "flonum/"}));

    auto* probe = static_cast<Probe*>(jpatcher_resolveobj(p, gensym("p")));
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(probe->tag, "first");
    EXPECT_EQ(probe->gain, 7);
    // An assertion rather than an expectation, since the lookups below use the state and must not
    // run on null.
    ASSERT_NE(probe->state, nullptr);
    Symbol* alias = nullptr;
    EXPECT_EQ(dictionary_getsym(probe->state, gensym("alias"), &alias), ERR_NONE);
    EXPECT_EQ(alias, gensym("lead"));
    // JSON true has no atom type of its own here; it is expected back as the long 1.
    int64_t flag = 0;
    EXPECT_EQ(dictionary_getlong(probe->state, gensym("flag"), &flag), ERR_NONE);
    EXPECT_EQ(flag, 1);
    Dictionary* nested = nullptr;
    ASSERT_EQ(dictionary_getdictionary(probe->state, gensym("nested"), &nested), ERR_NONE);
    std::vector<Atom> n;
    ASSERT_EQ(dictionary_copyatoms(nested, gensym("n"), n), ERR_NONE);
    EXPECT_EQ(atom_gettext(n), "1 2.5 x");
    // The args keep their JSON kinds.
    EXPECT_EQ(probe->args_text, "first 2 2.5 @gain 7");
    std::vector<Atom> v;
    ASSERT_EQ(object_getvalueof(jpatcher_resolveobj(p, gensym("n")), v), ERR_NONE);
    EXPECT_EQ(atom_gettext(v), "42");
    // "::" steps from a box into its subpatcher, so this reaches the message "m" inside "sub". It
    // is also why the error cases expect a name such as "a::b" to be refused.
    ASSERT_EQ(object_getvalueof(jpatcher_resolveobj(p, gensym("sub::m")), v), ERR_NONE);
    EXPECT_EQ(atom_gettext(v), "hello 1");
    long i = 0;
    Patcher* sub = object_subpatcher(jpatcher_resolveobj(p, gensym("sub")), &i);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(jpatcher_get_name(sub), gensym("inner"));
    // The flonum has no name to look up, so it is found as the box after "sub", which relies on
    // the file order checked above.
    Box* fl = jbox_get_nextobject(jpatcher_resolvebox(p, gensym("sub")));
    ASSERT_NE(fl, nullptr);
    EXPECT_EQ(object_attr_getvalueof(fl, gensym("patching_rect"), v), ERR_NONE);
    // The file mixes integers and a fraction, but the rectangle comes back as floats throughout,
    // so 1 reads "1." and 30.5 stays "30.5".
    EXPECT_EQ(atom_gettext(v), "1. 2. 30.5 40.");

    // Saved values are set quietly; nothing runs before loadbang.
    EXPECT_TRUE(cap.output.empty());
    EXPECT_TRUE(cap.console.empty());
    EXPECT_TRUE(loadbang_log().empty());
    host::patcher_free(p);
}

TEST_F(PatchFileTest, FileLoadedByABoxMadeAtRunTimeHearsLoadbang) {
    // The probe's tag, "inner", is what turns up in the loadbang log when this file's contents
    // hear loadbang.
    dir.write("inner.ztt",
              R"({"patcher": {"boxes": [{"class": "ptest_probe", "args": ["inner"]}]}})");
    std::string main = dir.write("main.ztt", R"({"patcher": {"boxes": [
        {"class": "bpatcher", "varname": "loaded", "file": "inner.ztt"}]}})");
    std::string error;
    loadbang_log().clear();
    Patcher* p = host::patcher_load(main, error);
    ASSERT_NE(p, nullptr) << error;
    EXPECT_TRUE(loadbang_log().empty());  // a load waits for the patch's own loadbang
    // A box made at run time gets its file as its first argument, where a box in a patch file has
    // a "file" field.
    Atom file = atom_sym(gensym("inner.ztt"));
    ASSERT_NE(host::patcher_newbox(p, gensym("bpatcher"), Atoms(&file, 1), gensym("later")),
              nullptr);
    // Two copies of inner.ztt are in the patch by now, but just one entry is expected. The box
    // made at run time passes loadbang to its contents at once, while the copy that came with the
    // load is still waiting.
    EXPECT_EQ(loadbang_log(), (std::vector<std::string>{"inner"}));
    host::patcher_free(p);
}

TEST_F(PatchFileTest, TitleIsTheFileNameWhenTheFileGivesNone) {
    // Neither a title nor boxes are required: the title falls back to the file's name without its
    // folder, and the patch is simply empty.
    std::string main = dir.write("untitled.ztt", R"({"patcher": {}})");
    std::string error;
    Patcher* p = host::patcher_load(main, error);
    ASSERT_NE(p, nullptr) << error;
    EXPECT_EQ(jpatcher_get_name(p), gensym("untitled.ztt"));
    EXPECT_EQ(jpatcher_get_firstobject(p), nullptr);
    host::patcher_free(p);
}

// ---- saving ----------------------------------------------------------------------

TEST_F(PatchFileTest, SavedPatchLoadsBackTheSame) {
    dir.write("voice.ztt", R"({"patcher": {"boxes": [{"class": "number", "varname": "pitch"}]}})");
    // The values are picked for what could get lost on the way: 0.30000000000000004 needs 17
    // digits to differ from 0.3, "two words" must stay one symbol, and "arrays" must keep its
    // inner lists apart. Boxes without a name, rectangle or title are mixed in to exercise the
    // defaults.
    std::string main = dir.write("main.ztt", R"({"patcher": {"title": "round trip", "boxes": [
        {"class": "number", "varname": "n", "value": [-3]},
        {"class": "flonum", "varname": "f", "value": [0.30000000000000004], "rect": [1.5, 2, 3, 4]},
        {"class": "toggle", "value": [1]},
        {"class": "message", "varname": "m", "value": ["set", "two words", 1, 2.5]},
        {"class": "table", "varname": "t", "args": ["steps"], "value": [3, 1, 4]},
        {"class": "dict", "varname": "d", "value": [{"a": 1, "inner": {"b": [1, "x"]}}]},
        {"class": "ptest_probe", "varname": "p", "args": ["tag", 1.25, "@gain", 3],
         "saved": {"alias": "lead", "list": [1, 2], "deep": {"k": "v"}, "arrays": [[1, 2], [3]]}},
        {"class": "patcher", "varname": "sub", "patcher": {"title": "inner", "boxes": [
            {"class": "number", "varname": "x", "value": [9]},
            {"class": "patcher", "patcher": {"boxes": []}}]}},
        {"class": "bpatcher", "varname": "bp", "file": "voice.ztt"},
        {"class": "poly~", "varname": "poly", "file": "voice.ztt", "voices": 2}
    ]}})");
    std::string error;
    Patcher* p = host::patcher_load(main, error);
    ASSERT_NE(p, nullptr) << error;
    Capture cap;
    // A change after loading must reach the file.
    object_setvalueof(jpatcher_resolveobj(p, gensym("sub::x")), std::vector<Atom>{atom_long(10)});
    // Taken after the change to "sub::x", so the copy has to hold 10; a save that wrote out the
    // values first loaded would give 9 and fail the comparison.
    std::string before = describe(p);

    // The copy lies in the same folder as voice.ztt, which the bpatcher and poly~ boxes name
    // without a path.
    std::string copy = dir.path + "/copy.ztt";
    // Set by hand so that the check after the save shows that saving clears the flag, and not that
    // it was never set.
    jpatcher_set_dirty(p, true);
    ASSERT_EQ(host::patcher_save(p, copy), ERR_NONE);
    EXPECT_EQ(host::patcher_path(p), copy);
    EXPECT_FALSE(jpatcher_get_dirty(p));

    Patcher* again = host::patcher_load(copy, error);
    ASSERT_NE(again, nullptr) << error << "\n" << read_file(copy);
    EXPECT_EQ(describe(again), before) << read_file(copy);
    auto* probe = static_cast<Probe*>(jpatcher_resolveobj(again, gensym("p")));
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(probe->tag, "tag");
    EXPECT_EQ(probe->gain, 3);

    // Writing the reloaded patch gives the same file.
    std::string second = dir.path + "/second.ztt";
    ASSERT_EQ(host::patcher_save(again, second), ERR_NONE);
    // Equal descriptions could still miss something describe doesn't print. Comparing the files as
    // well shows that saving is stable: a patch that went through a file once is written the same
    // way again.
    EXPECT_EQ(read_file(second), read_file(copy));
    host::patcher_free(again);
    host::patcher_free(p);
}

TEST_F(PatchFileTest, SavingReplacesTheFileWhole) {
    Patcher* p = host::patcher_new(gensym("t"));
    newbox(p, "number", "n");
    // The old contents aren't JSON, so the load further down can succeed only if the save replaced
    // them completely rather than adding to them or writing over a part.
    std::string file = dir.write("p.ztt", "old contents");
    ASSERT_EQ(host::patcher_save(p, file), ERR_NONE);
    EXPECT_EQ(dir.files(), std::vector<std::string>{"p.ztt"});  // no temporary file left
    std::string error;
    Patcher* back = host::patcher_load(file, error);
    ASSERT_NE(back, nullptr) << error;
    EXPECT_EQ(describe(back), describe(p));

    // A write that can't happen leaves the old file as it was.
    std::string saved = read_file(file);
    // The folder doesn't exist, so the save has to fail, and it must do so without touching the
    // earlier file or leaving a new one behind.
    EXPECT_EQ(host::patcher_save(p, dir.path + "/no/such/folder/p.ztt"), ERR_GENERIC);
    EXPECT_EQ(read_file(file), saved);
    EXPECT_EQ(dir.files(), std::vector<std::string>{"p.ztt"});
    host::patcher_free(back);
    host::patcher_free(p);
}

TEST_F(PatchFileTest, NumbersKeepTheirKindAndPrecision) {
    Patcher* p = host::patcher_new(nullptr);
    Box* m = newbox(p, "message", "m");
    Capture cap;
    // Each value guards one way of going wrong: INT64_MIN is the lowest long, 0.1 has no exact
    // binary form, 3.0 must not come back as the long 3, 1e300 needs an exponent, negative
    // infinity has no spelling in JSON, and 0 must stay a long.
    std::vector<Atom> value{atom_long(INT64_MIN), atom_float(0.1),       atom_float(3.0),
                            atom_float(1e300),    atom_float(-INFINITY), atom_long(0)};
    ASSERT_EQ(object_setvalueof(jbox_get_object(m), value), ERR_NONE);
    std::string file = dir.path + "/n.ztt";
    ASSERT_EQ(host::patcher_save(p, file), ERR_NONE);
    std::string error;
    Patcher* back = host::patcher_load(file, error);
    ASSERT_NE(back, nullptr) << error;
    std::vector<Atom> got;
    ASSERT_EQ(object_getvalueof(jpatcher_resolveobj(back, gensym("m")), got), ERR_NONE);
    // The sizes must agree before the loop, which indexes got by the positions of value.
    ASSERT_EQ(got.size(), value.size());
    for (size_t k = 0; k < value.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_TRUE(atom_equal(got[k], value[k])) << atom_gettext(got);
    }
    host::patcher_free(back);
    host::patcher_free(p);
}

// ---- numbers ----------------------------------------------------------------------

uint64_t bits(double v) {
    uint64_t b = 0;
    // Comparing doubles with == would take 0.0 and -0.0 as equal and a NaN as different from
    // itself; the raw bits tell the first two apart and let a NaN match. memcpy is the
    // well-defined way to get at them.
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// The message box's one atom, as a double's bits or a long.
std::string atom_bits(Patcher* p) {
    std::vector<Atom> v;
    // A failed read, or any count of atoms other than one, gives a text that no expected result
    // equals, so the comparison fails with a readable reason.
    if (object_getvalueof(jpatcher_resolveobj(p, gensym("m")), v) != ERR_NONE || v.size() != 1)
        return "no single atom";
    if (v[0].a_type == AtomType::Long) return "long " + std::to_string(v[0].a_w.w_long);
    // The type is part of the text, so a float can't pass for a long of the same size: 0.25 gives
    // "float 4598175219545276416", and 3.0 can never equal "long 3".
    if (v[0].a_type == AtomType::Float) return "float " + std::to_string(bits(v[0].a_w.w_float));
    return "not a number";
}

// Load -> value -> save -> load keeps every bit; saving again writes the same file.
TEST_F(PatchFileTest, NumbersLoadExactlyAndSaveBackTheSameBits) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    // A decimal point or an exponent makes a number a float even if its value is whole, so "0e100"
    // is expected as float zero. The first case lies far below the smallest positive double, about
    // 4.9e-324, and so rounds to zero, while "5e-324" rounds to that smallest double itself.
    struct Case {
        const char* text;
        std::string loads_as;
    } cases[] = {
        // Once misread by the JSON library (the first crashed the command).
        {"6.100000019980305551e-332", "float " + std::to_string(bits(0.0))},
        {"0e100", "float " + std::to_string(bits(0.0))},
        {"0.184467440737095516159", "float " + std::to_string(bits(0.184467440737095516159))},
        {"0.25", "float " + std::to_string(bits(0.25))},
        {"3.0", "float " + std::to_string(bits(3.0))},
        {"-0.0", "float " + std::to_string(bits(-0.0))},
        {"1e300", "float " + std::to_string(bits(1e300))},
        {"5e-324", "float " + std::to_string(bits(std::numeric_limits<double>::denorm_min()))},
        {"0.1", "float " + std::to_string(bits(0.1))},
        {"0.3333333333333333", "float " + std::to_string(bits(1.0 / 3))},
        {"1.7976931348623157e308", "float " + std::to_string(bits(DBL_MAX))},
        {"9223372036854775807", "long 9223372036854775807"},
        {"-9223372036854775808", "long -9223372036854775808"},
        // Not JSON, but what the host writes for them and reads back.
        {"Infinity", "float " + std::to_string(bits(kInf))},
        {"-Infinity", "float " + std::to_string(bits(-kInf))},
        {"NaN", "float " + std::to_string(bits(kNaN))},
        {"-NaN", "float " + std::to_string(bits(-kNaN))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The box is named "m" because atom_bits looks it up by that name.
        std::string main = dir.write("main.ztt", std::string("{\"patcher\": {\"boxes\": [\n  "
                                                             "{\"class\": \"message\", "
                                                             "\"varname\": \"m\", \"value\": [") +
                                                     c.text + "]}]}}");
        std::string error;
        Patcher* p = host::patcher_load(main, error);
        ASSERT_NE(p, nullptr) << error;
        EXPECT_EQ(atom_bits(p), c.loads_as);
        std::string copy = dir.path + "/copy.ztt";
        ASSERT_EQ(host::patcher_save(p, copy), ERR_NONE);
        Patcher* again = host::patcher_load(copy, error);
        ASSERT_NE(again, nullptr) << error << "\n" << read_file(copy);
        // Checked against the expected bits from the table and not against the first load, so an
        // error made equally by both loads can't hide.
        EXPECT_EQ(atom_bits(again), c.loads_as) << read_file(copy);
        std::string second = dir.path + "/second.ztt";
        ASSERT_EQ(host::patcher_save(again, second), ERR_NONE);
        EXPECT_EQ(read_file(second), read_file(copy));
        host::patcher_free(again);
        host::patcher_free(p);
    }
}

// Never a wrong value: a number no long or double holds is an error at its line.
TEST_F(PatchFileTest, NumbersOutOfRangeAreErrorsAtTheirLine) {
    // The limits are tried from just outside. The largest double is about 1.7976931348623157e308,
    // and a literal ending in 159 is past the point where rounding would still bring it back.
    // 9223372036854775808 is one above the largest long, although the same digits with a minus
    // sign are the smallest long and load fine.
    struct Case {
        std::string text;
        const char* says;
    } cases[] = {
        {"2e308", "the number 2e308 is out of range for a float"},
        {"-1.7976931348623159e308", "out of range for a float"},
        {"1e99999999999", "out of range for a float"},
        {"9223372036854775808", "the integer 9223372036854775808 is out of range for a long"},
        {"-9223372036854775809", "out of range for a long"},
        // Refused by the JSON parser itself before the number reaches the host.
        {std::string(400, '9'), "out of range"},
        {"1e400", "the number 1e400 is out of range"},
    };
    for (const Case& c : cases) {
        // Cut to 40 characters so that the number of 400 digits doesn't flood the failure message.
        SCOPED_TRACE(c.text.substr(0, 40));
        // The number sits alone on the third line, after the box opens on the second, so an error
        // that named the line of the box would be caught.
        std::string main = dir.write("main.ztt",
                                     "{\"patcher\": {\"boxes\": [\n  {\"class\": "
                                     "\"flonum\", \"value\": [\n" +
                                         c.text + "]}]}}");
        std::string error;
        EXPECT_EQ(host::patcher_load(main, error), nullptr);
        std::string prefix = main + ": line 3: ";
        EXPECT_EQ(error.substr(0, prefix.size()), prefix) << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

// ---- poly~ -------------------------------------------------------------------------

TEST_F(PatchFileTest, PolyVoicesAreBoundedAtRunTimeToo) {
    dir.write("voice.ztt", R"({"patcher": {"boxes": []}})");
    std::string error;
    // An empty patch is enough, as it only serves as the place where the poly~ boxes are made.
    Patcher* p = host::patcher_load(dir.write("main.ztt", R"({"patcher": {}})"), error);
    ASSERT_NE(p, nullptr) << error;
    // Both ends of the range are tried with their neighbours: 1 and 1024 are made, 0 and 1025 are
    // not. The last count is far too large to build first and refuse afterwards.
    struct Case {
        int64_t voices;
        bool made;
    } cases[] = {{0, false}, {1, true}, {1024, true}, {1025, false}, {100000000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.voices);
        Capture cap;
        Box* b = newbox(p, "poly~", nullptr, {atom_sym(gensym("voice.ztt")), atom_long(c.voices)});
        EXPECT_EQ(b != nullptr, c.made);
        if (!b) {
            // The whole console is compared, so a refusal must print this one message and nothing
            // else.
            EXPECT_EQ(cap.console, std::vector<std::string>{"poly~ takes 1 to 1024 voices, not " +
                                                            std::to_string(c.voices)});
            continue;
        }
        // The voices are counted through the box's subpatchers, one for each voice, rather than by
        // asking the object for its own count.
        long index = 0;
        int64_t voices = 0;
        while (object_subpatcher(jbox_get_object(b), &index)) ++voices;
        EXPECT_EQ(voices, c.voices);
        // Each box is freed before the next case, so the patch doesn't carry 1024 voices along.
        host::box_free(b);
    }
    host::patcher_free(p);
}

}  // namespace
