// The value objects: what each message does to the value, what goes out of
// the outlet, the one "modified" a change sends through the box, and the
// value interface.
#include <thread>

#include "patch_test_support.h"

using namespace zolt;
using namespace patchtest;

namespace {

// Each test gets its own patcher and listener. make puts one box at a time under observation, and
// modified and value_of read back what a message did to it.
class ValueObjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        setup_classes();
        patcher = host::patcher_new(nullptr);
        listener = listener_new();
    }
    void TearDown() override {
        // The patcher goes first, so the listener attached to its boxes is still alive while they
        // are torn down.
        host::patcher_free(patcher);
        object_free(listener);
    }
    // A box of `cls` named "v" whose listeners include `listener` (which forgets what it heard).
    Object* make(const char* cls, std::vector<Atom> args = {}) {
        // Returns the object inside the box, because messages and values go to the object while
        // notifications come from the box, kept in the member. The fixed name "v" is what puts "v:
        // " in front of the expected output lines.
        listener->heard.clear();
        box = newbox(patcher, cls, "v", args);
        if (!box) return nullptr;
        object_attach_byptr(listener, box);
        return jbox_get_object(box);
    }
    // Counts only notifications sent by the current box, so those from other boxes or the patcher
    // don't matter.
    long modified() const { return listener->count("modified", box); }
    static std::string value_of(Object* x) {
        std::vector<Atom> v;
        // "(none)" keeps a refused read apart from a readable but empty value, which gives "", as
        // a new message box does.
        return object_getvalueof(x, v) == ERR_NONE ? atom_gettext(v) : "(none)";
    }
    Patcher* patcher = nullptr;
    Listener* listener = nullptr;
    Box* box = nullptr;
};

// Turns text into typed atoms: "12" becomes an integer, "2.5" a float and "abc" a symbol. Empty
// text gives no atoms at all.
std::vector<Atom> parse(const char* text) {
    std::vector<Atom> atoms;
    atom_setparse(text, atoms);
    return atoms;
}

TEST_F(ValueObjectTest, MessagesChangeOutputAndNotify) {
    // Some rows pin down less obvious rules. Number truncates toward zero, so -2.9 becomes -2.
    // Toggle tests for nonzero before any truncation, so 0.5 turns it on. "set" changes the value
    // and notifies but sends nothing out, while "bang" sends the value without notifying, except
    // on a toggle, where it flips the value. A message whose value starts with a number goes out
    // as a list, otherwise under its first symbol.
    struct Case {
        const char* cls;
        const char* before;  // messages sent first ("SEL ARGS", ";" between), unobserved
        const char* message;
        const char* output;  // "" for none
        const char* value;
        long notifications;
    } cases[] = {
        {"number", "", "int 5", "v: int 5", "5", 1},
        {"number", "", "float 2.9", "v: int 2", "2", 1},
        {"number", "", "float -2.9", "v: int -2", "-2", 1},
        {"number", "", "list 8", "v: int 8", "8", 1},
        {"number", "", "set 7", "", "7", 1},
        {"number", "int 4", "bang", "v: int 4", "4", 0},
        {"flonum", "", "float 0.25", "v: float 0.25", "0.25", 1},
        {"flonum", "", "int 3", "v: float 3.", "3.", 1},
        {"flonum", "", "set 1.5", "", "1.5", 1},
        {"toggle", "", "int 5", "v: int 1", "1", 1},
        {"toggle", "int 1", "int 0", "v: int 0", "0", 1},
        {"toggle", "", "float 0.5", "v: int 1", "1", 1},
        {"toggle", "", "bang", "v: int 1", "1", 1},
        {"toggle", "int 1", "bang", "v: int 0", "0", 1},
        {"toggle", "", "set -3", "", "1", 1},
        {"message", "", "list 1 2", "v: list 1 2", "1 2", 1},
        {"message", "", "hello 1 x", "v: hello 1 x", "hello 1 x", 1},
        {"message", "", "int 3", "v: int 3", "3", 1},
        {"message", "", "float 1.5", "v: float 1.5", "1.5", 1},
        {"message", "", "set a b", "", "a b", 1},
        {"message", "set go 1", "bang", "v: go 1", "go 1", 0},
        {"message", "set 1 2", "bang", "v: list 1 2", "1 2", 0},
        {"message", "", "bang", "", "", 0},
        {"table", "", "list 1 2 3", "v: list 1 2 3", "1 2 3", 1},
        {"table", "", "list 1.7 -2.2", "v: list 1 -2", "1 -2", 1},
        {"table", "", "set 4 5", "", "4 5", 1},
        {"table", "list 9", "bang", "v: list 9", "9", 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.cls) + " " + k.before + " / " + k.message);
        Object* x = make(k.cls);
        ASSERT_NE(x, nullptr);
        Capture cap;
        std::string before = k.before;
        // The text itself never changes, so the condition only skips an empty string and the break
        // ends the loop. For "int 4" no ';' is found, the length becomes huge and substr takes
        // everything up to the end.
        for (size_t at = 0; !before.empty();) {
            size_t cut = before.find(';', at);
            std::vector<Atom> m = parse(before.substr(at, cut - at).c_str());
            // The first atom is the selector and the rest are its arguments, so every message text
            // has to begin with a word, as in "list 1 2".
            typedmess(x, atom_getsym(&m[0]), Atoms(m).subspan(1));
            if (cut == std::string::npos) break;
            at = cut + 1;
        }
        // The preparing messages also produce output and notifications. Both records are emptied
        // here so that only the message under test is counted.
        cap.output.clear();
        listener->heard.clear();

        std::vector<Atom> m = parse(k.message);
        EXPECT_EQ(typedmess(x, atom_getsym(&m[0]), Atoms(m).subspan(1)), ERR_NONE);
        std::vector<std::string> expected;
        // An empty output string stands for no lines at all, not for one blank line.
        if (*k.output) expected.push_back(k.output);
        EXPECT_EQ(cap.output, expected);
        EXPECT_EQ(value_of(x), k.value);
        EXPECT_EQ(modified(), k.notifications);
        EXPECT_TRUE(cap.console.empty());
        host::box_free(box);
    }
}

// Setting through the value interface sends the new value out, unlike the "set" message.
// Conversion follows the same rules: 2.5 given to a number is stored as 2, and 7 given to a toggle
// as 1.
TEST_F(ValueObjectTest, SetValueOfOutputsAndNotifiesOnce) {
    struct Case {
        const char* cls;
        const char* value;
        const char* output;
        const char* after;
    } cases[] = {
        {"number", "12", "v: int 12", "12"},      {"number", "2.5", "v: int 2", "2"},
        {"flonum", "2.5", "v: float 2.5", "2.5"}, {"toggle", "7", "v: int 1", "1"},
        {"message", "x 1", "v: x 1", "x 1"},      {"table", "5 6", "v: list 5 6", "5 6"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.cls);
        Object* x = make(k.cls);
        ASSERT_NE(x, nullptr);
        Capture cap;
        EXPECT_EQ(object_setvalueof(x, parse(k.value)), ERR_NONE);
        EXPECT_EQ(cap.output, std::vector<std::string>{k.output});
        EXPECT_EQ(value_of(x), k.after);
        EXPECT_EQ(modified(), 1);
        host::box_free(box);
    }
}

// A value is taken whole or not at all: for the table "1 two" the valid first element must not be
// stored before the second is refused. The value is compared with what it was just before, and
// neither output nor a notification may appear.
TEST_F(ValueObjectTest, RefusedValuesChangeNothing) {
    struct Case {
        const char* cls;
        const char* value;
    } cases[] = {
        {"number", "abc"}, {"number", ""}, {"flonum", "x"}, {"toggle", ""}, {"table", "1 two"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.cls) + " " + k.value);
        Object* x = make(k.cls);
        ASSERT_NE(x, nullptr);
        std::string before = value_of(x);
        Capture cap;
        EXPECT_EQ(object_setvalueof(x, parse(k.value)), ERR_GENERIC);
        EXPECT_TRUE(cap.output.empty());
        EXPECT_EQ(value_of(x), before);
        EXPECT_EQ(modified(), 0);
        host::box_free(box);
    }
}

TEST_F(ValueObjectTest, SavedValueIsAppliedQuietly) {
    // A listener that attaches to each box as soon as the patcher announces it
    // would hear a notification of the saved value if there were one.
    listener->follow_new_boxes = true;
    // Attached before the box exists, so the listener is already following when the box is
    // announced. Attaching afterwards would miss a notification and let the test pass for the
    // wrong reason.
    object_attach_byptr(listener, patcher);
    Capture cap;
    std::vector<Atom> value{atom_long(33)};
    Box* b = host::patcher_newbox(patcher, gensym("number"), {}, gensym("n"), nullptr, value);
    ASSERT_NE(b, nullptr);
    // Shows that the listener did hear the announcement, which gives the zero count of "modified"
    // below its meaning.
    EXPECT_EQ(listener->count("box_added"), 1);
    EXPECT_EQ(value_of(jbox_get_object(b)), "33");
    EXPECT_EQ(listener->count("modified"), 0);
    EXPECT_TRUE(cap.output.empty());
    // Afterwards changes are heard as usual.
    typedmess(jbox_get_object(b), gensym("int"), std::vector<Atom>{atom_long(1)});
    EXPECT_EQ(listener->count("modified", b), 1);
}

TEST_F(ValueObjectTest, ObjectsWithoutAValueRefuseQuietly) {
    Box* probe = newbox(patcher, "ptest_probe");
    Capture cap;
    // Starts with an atom in it, so finding it empty afterwards shows that a failed read clears
    // the caller's vector.
    std::vector<Atom> v{atom_long(1)};
    EXPECT_EQ(object_getvalueof(jbox_get_object(probe), v), ERR_GENERIC);
    EXPECT_TRUE(v.empty());
    EXPECT_EQ(object_setvalueof(jbox_get_object(probe), v), ERR_GENERIC);
    EXPECT_EQ(object_getvalueof(nullptr, v), ERR_GENERIC);
    EXPECT_TRUE(cap.console.empty());
}

// ---- dict ------------------------------------------------------------------------

TEST_F(ValueObjectTest, DictValueIsACopyTheCallerOwns) {
    Object* x = make("dict", {atom_sym(gensym("ptest_shared"))});
    ASSERT_NE(x, nullptr);
    Dictionary* in = dictionary_new();
    dictionary_appendlong(in, gensym("a"), 1);
    Capture cap;
    ASSERT_EQ(object_setvalueof(x, std::vector<Atom>{atom_obj(in)}), ERR_NONE);
    // The outlet carries the name the dictionary is registered under, not its contents.
    EXPECT_EQ(cap.output, std::vector<std::string>{"v: dictionary ptest_shared"});
    EXPECT_EQ(modified(), 1);
    // The box copied it: changing or freeing ours leaves the box's alone.
    dictionary_appendlong(in, gensym("b"), 2);
    object_free(in);

    std::vector<Atom> v;
    ASSERT_EQ(object_getvalueof(x, v), ERR_NONE);
    ASSERT_EQ(v.size(), 1u);
    // The atom holds an object that now belongs to the caller, so it has to be released with
    // object_free once done.
    Dictionary* copy = as_dictionary(atom_getobj(&v[0]));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(dictionary_getentrycount(copy), 1);
    dictionary_appendlong(copy, gensym("c"), 3);
    object_free(copy);

    // The registered dictionary is the box's own and holds the value.
    Dictionary* shared = dictobj_findregistered_retain(gensym("ptest_shared"));
    ASSERT_NE(shared, nullptr);
    // Still one entry: neither "b", added to the dictionary passed in, nor "c", added to the copy
    // handed out, reached the box's own dictionary.
    EXPECT_EQ(dictionary_getentrycount(shared), 1);
    EXPECT_TRUE(dictionary_hasentry(shared, gensym("a")));
    // Pairs with the retaining lookup above. This reference is released through dictobj_release,
    // unlike the copy from object_getvalueof, which is freed directly.
    dictobj_release(shared);

    // Values that are no dictionary are refused.
    EXPECT_EQ(object_setvalueof(x, parse("1 2")), ERR_GENERIC);
    EXPECT_EQ(modified(), 1);
}

// A message given objects keeps copies of its own: the objects given may go,
// and what it hands out is the caller's.
TEST_F(ValueObjectTest, AMessageKeepsCopiesOfTheObjectsItHolds) {
    Object* x = make("message");
    ASSERT_NE(x, nullptr);
    Dictionary* in = dictionary_new();
    dictionary_appendlong(in, gensym("a"), 1);
    AtomArray* list = atomarray_new(parse("1 2"));
    ASSERT_EQ(object_setvalueof(x, std::vector<Atom>{atom_obj(in), atom_obj(list)}), ERR_NONE);
    // Altered after it was handed over, so the count of 1 read back later shows that the box
    // copied the contents and not just the pointer.
    dictionary_appendlong(in, gensym("b"), 2);
    object_free(in);
    object_free(list);

    std::vector<Atom> v;
    ASSERT_EQ(object_getvalueof(x, v), ERR_NONE);
    ASSERT_EQ(v.size(), 2u);
    Dictionary* copy = as_dictionary(atom_getobj(&v[0]));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(dictionary_getentrycount(copy), 1);
    EXPECT_EQ(atomarray_getsize(as_atomarray(atom_getobj(&v[1]))), 2);
    // Every object in the returned atoms belongs to the caller, so each one is freed, not only the
    // first.
    for (const Atom& a : v) object_free(atom_getobj(&a));
    Capture cap;
    typedmess(x, gensym("bang"), {});
    // The first atom is an object and not a symbol, so the content goes out as a list. The box
    // still has its objects after the copies handed out above were freed.
    EXPECT_EQ(cap.output, std::vector<std::string>{"v: list <object dictionary> <object atomarray>"});
}

TEST_F(ValueObjectTest, DictTakesNamedDictionariesAndClears) {
    Dictionary* src = dictionary_new();
    dictionary_appendsym(src, gensym("k"), gensym("v"));
    Symbol* name = gensym("ptest_source");
    // Registration hands back the pointer to use from here on and takes the name by address, so
    // both are read again afterwards and not assumed unchanged.
    src = dictobj_register(src, &name);
    ASSERT_NE(src, nullptr);
    Object* x = make("dict");
    ASSERT_NE(x, nullptr);
    Capture cap;
    typedmess(x, gensym("dictionary"), std::vector<Atom>{atom_sym(name)});
    EXPECT_EQ(modified(), 1);
    ASSERT_EQ(cap.output.size(), 1u);
    // A search limited to position 0 is a test for the prefix. This box was given no name, so the
    // name at the end of the line can't be predicted.
    EXPECT_EQ(cap.output[0].rfind("v: dictionary ", 0), 0u);

    std::vector<Atom> v;
    ASSERT_EQ(object_getvalueof(x, v), ERR_NONE);
    Symbol* got = nullptr;
    EXPECT_EQ(dictionary_getsym(as_dictionary(atom_getobj(&v[0])), gensym("k"), &got), ERR_NONE);
    EXPECT_EQ(got, gensym("v"));
    // Each read hands out a new copy, so this one is freed before v is filled again below.
    object_free(atom_getobj(&v[0]));

    typedmess(x, gensym("clear"), {});
    EXPECT_EQ(modified(), 2);
    ASSERT_EQ(object_getvalueof(x, v), ERR_NONE);
    EXPECT_EQ(dictionary_getentrycount(as_dictionary(atom_getobj(&v[0]))), 0);
    object_free(atom_getobj(&v[0]));

    // An unknown name is an error and no change.
    typedmess(x, gensym("dictionary"), std::vector<Atom>{atom_sym(gensym("ptest_absent"))});
    EXPECT_EQ(cap.console.size(), 1u);
    // Still 2, one for the named dictionary and one for "clear": the failed lookup reports one
    // console line and leaves the value alone.
    EXPECT_EQ(modified(), 2);
    dictobj_release(src);
}

// ---- table -----------------------------------------------------------------------

TEST_F(ValueObjectTest, TablesAreFoundByName) {
    Object* x = make("table", {atom_sym(gensym("ptest_steps"))});
    ASSERT_NE(x, nullptr);
    // A second table without a name sits beside the named one, so the lookups below run with both
    // present.
    Box* unnamed = newbox(patcher, "table");
    ASSERT_NE(unnamed, nullptr);
    Capture cap;
    typedmess(x, gensym("list"), parse("3 1 4"));
    std::vector<int64_t> values;
    EXPECT_EQ(table_get(gensym("ptest_steps"), &values), ERR_NONE);
    EXPECT_EQ(values, (std::vector<int64_t>{3, 1, 4}));
    EXPECT_EQ(table_get(gensym("ptest_nosuch"), &values), ERR_GENERIC);

    // Freeing the box also takes its name out of the lookup, so the same call that succeeded above
    // now fails.
    host::box_free(box);
    EXPECT_EQ(table_get(gensym("ptest_steps"), &values), ERR_GENERIC);
}

// ---- threads -----------------------------------------------------------------------

TEST_F(ValueObjectTest, ValuesMaySetFromAnotherThread) {
    Object* x = make("number");
    ASSERT_NE(x, nullptr);
    Capture cap;
    // Writes and reads overlap on purpose. Whatever moment a read falls in, it must succeed and
    // give exactly one atom; which number it sees depends on timing and isn't checked.
    std::thread writer([&] {
        for (int64_t k = 1; k <= 200; ++k) object_setvalueof(x, std::vector<Atom>{atom_long(k)});
    });
    for (int k = 0; k < 200; ++k) {
        std::vector<Atom> v;
        ASSERT_EQ(object_getvalueof(x, v), ERR_NONE);
        ASSERT_EQ(v.size(), 1u);
    }
    writer.join();
    EXPECT_EQ(value_of(x), "200");
    // Read only after the join. Notifications are not merged, so 200 sets give 200 of them, even
    // though they were made off the main thread.
    EXPECT_EQ(modified(), 200);
    // Lines emitted off the main thread reach the sink there, in order.
    EXPECT_TRUE(cap.output.empty());
    host::run_pending();
    // Pumping delivers one line for each set: none are dropped or merged, and the first and last
    // show they arrive in the order they were set.
    ASSERT_EQ(cap.output.size(), 200u);
    EXPECT_TRUE(cap.output.front().ends_with(": int 1")) << cap.output.front();
    EXPECT_TRUE(cap.output.back().ends_with(": int 200")) << cap.output.back();
}

}  // namespace
