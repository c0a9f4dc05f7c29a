// The binding layer's naming rules: generated names, file suffixes, settled
// scripting names and the names of patcher levels.
#include "clients/binding/names.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "clients/binding/host_object.h"
#include "clients/binding/layer.h"
#include "clients/binding/vocab.h"
#include "zolt/zolt.h"

namespace vrex {
namespace {

using namespace zolt;

// A null text stays null, so a case table can tell a box without a name from one with a name.
Symbol* sym_or_null(const char* text) {
    return text ? gensym(text) : nullptr;
}
// Turns a missing symbol into readable text, so that two nulls compare equal and a failed
// comparison prints both sides.
std::string text_of(Symbol* s) {
    return s ? s->s_name : "(none)";
}

// Gives each test its own top patcher, so that scripting names taken by the boxes of one test
// cannot change the names given in the next.
class Names : public ::testing::Test {
protected:
    // Runs once per suite, and so again for the suite derived from this one: both calls have to
    // bear being repeated within one process.
    static void SetUpTestSuite() {
        host::init();
        vrex_layer_init();
    }
    void SetUp() override { top = host::patcher_new(gensym("top")); }
    void TearDown() override { host::patcher_free(top); }

    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // After a failure the null box still reaches the caller.
    Box* box(Patcher* p, const char* cls, const char* varname = nullptr,
             std::vector<Atom> args = {}) {
        Box* b = host::patcher_newbox(p, gensym(cls), args, sym_or_null(varname));
        EXPECT_NE(b, nullptr) << cls;
        return b;
    }
    // Index 0 asks for the first patcher inside the box; the call moves the index on, which
    // matters only where several voices are walked.
    static Patcher* sub_of(Box* b) {
        long i = 0;
        return object_subpatcher(jbox_get_object(b), &i);
    }

    Patcher* top = nullptr;
};

TEST(GeneratedNames, FormIsUAndNineDigits) {
    struct Case {
        const char* text;
        bool generated;
    } cases[] = {
        {"u123456789", true},
        {"u000000000", true},
        {"u12345678", false},
        {"u1234567890", false},
        {"x123456789", false},
        {"U123456789", false},
        {"u", false},
        {"", false},
        {"u12345678a", false},
        {"uu23456789", false},
        // Only the leading "u" and nine digits count: a suffix the host added keeps the form.
        {"u123456789[1]", true},
    };
    // This test has no fixture, so it starts the host itself before it makes symbols.
    host::init();
    for (const Case& c : cases) EXPECT_EQ(is_generated_name(gensym(c.text)), c.generated) << c.text;
    EXPECT_FALSE(is_generated_name(nullptr));
    // Ties the rule to its source: the names the host makes up must be recognised as generated.
    EXPECT_TRUE(is_generated_name(symbol_unique()));
}

// One suffix at most is taken, and only from the very end: "a.b.xml" becomes "a.b", while
// "a.xml.b" keeps all of its text because ".b" is not in the table. Case counts, so "synth.ZTT"
// stays whole.
TEST(KnownSuffixes, OnlyTheTablesSuffixesGoByteForByte) {
    struct Case {
        const char* title;
        const char* stripped;
    } cases[] = {
        {"synth.ztt", "synth"},
        {"synth.ZTT", "synth.ZTT"},
        {"voice.alt", "voice.alt"},
        {"a.ztb", "a"},
        {"a.pat", "a"},
        {"a.help", "a"},
        {"a.txt", "a"},
        {"a.js", "a"},
        {"a.java", "a"},
        {"a.xml", "a"},
        {"a.jsx", "a.jsx"},
        {"a.b.xml", "a.b"},
        {"a.xml.b", "a.xml.b"},
        {"noext", "noext"},
        {"trailing.", "trailing."},
        {"", ""},
        {".ztt", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(strip_known_suffix(c.title), c.stripped) << c.title;
}

// Bracketed endings are dropped from both names before they are compared: a box "a[1]" asked for
// "a[2]" compares "a" with "a" and keeps "a[1]". A shared beginning is not enough, as "ab" against
// "a" shows. Two generated names count as the same wish, so "u123456789" stays when "u987654321"
// is wanted, but a generated name never matches a chosen one.
TEST_F(Names, SettledNameCountsBracketedSuffixesAsTheWantedName) {
    struct Case {
        const char* box_name;  // null: the box has no scripting name
        const char* wanted;    // null: none
        const char* settled;   // null: the caller must rename the box
    } cases[] = {
        {"a", "a", "a"},
        {"a[1]", "a", "a[1]"},
        {"a[1]", "a[2]", "a[1]"},
        {"ab", "a", nullptr},
        {"a", "ab", nullptr},
        {"abc", "a[1]", nullptr},
        {"a", "b", nullptr},
        {"a", nullptr, "a"},
        {"a", "", "a"},
        {nullptr, "a", nullptr},
        {"u123456789", "u987654321", "u123456789"},
        {"u123456789", "x", nullptr},
        {"x", "u123456789", nullptr},
    };
    // One box serves all rows; each row sets or clears its scripting name first, so no row depends
    // on the one before.
    Box* b = box(top, "number");
    for (const Case& c : cases) {
        ASSERT_EQ(jbox_set_varname(b, sym_or_null(c.box_name)), ERR_NONE);
        Symbol* wanted = c.wanted && !*c.wanted ? com->s_nothing : sym_or_null(c.wanted);
        EXPECT_EQ(text_of(settled_name(top, b, wanted)), text_of(sym_or_null(c.settled)))
            << "box " << text_of(sym_or_null(c.box_name)) << ", wanted " << text_of(wanted);
    }
    // A missing patcher or a missing box gives null, which callers take as "not settled".
    EXPECT_EQ(settled_name(nullptr, b, nullptr), nullptr);
    EXPECT_EQ(settled_name(top, nullptr, nullptr), nullptr);
}

// Scripting names are looked up per patcher, so two patchers can each hold a box named
// "u123456789". The name settles only when the lookup leads back to the very box that was passed
// in.
TEST_F(Names, GeneratedNameOfAnotherBoxIsNotSettled) {
    Patcher* other = host::patcher_new(gensym("other"));
    box(top, "number", "u123456789");
    Box* elsewhere = box(other, "number", "u123456789");
    // Resolved in `top`, the name belongs to a different box than the one asked about.
    EXPECT_EQ(settled_name(top, elsewhere, gensym("u555555555")), nullptr);
    // In its own patcher the same box does settle: wanted and current name are both generated, so
    // the current one is kept.
    EXPECT_EQ(settled_name(other, elsewhere, gensym("u555555555")), gensym("u123456789"));
    // The fixture frees only its own top patcher.
    host::patcher_free(other);
}

TEST_F(Names, LevelNameOfPatcherBoxes) {
    // A patcher with no box around it is the top level, and asking with create changes nothing
    // about that.
    EXPECT_EQ(level_name(top, true), fam.top);

    // A scripting name on the box is used as it is, with no need for a title.
    Patcher* named = sub_of(box(top, "patcher", "sub"));
    EXPECT_EQ(level_name(named, false), gensym("sub"));

    // With no scripting name the title supplies the level name. The create flag decides whether
    // that title is also written to the box, and only that write marks the enclosing patcher
    // changed.
    Box* titled_box = box(top, "patcher");
    Patcher* titled = sub_of(titled_box);
    object_attr_setsym(titled, com->s_title, gensym("inner"));
    EXPECT_EQ(level_name(titled, false), gensym("inner"));
    EXPECT_EQ(jbox_get_varname(titled_box), nullptr) << "without create the box stays unnamed";
    EXPECT_FALSE(jpatcher_get_dirty(top));
    EXPECT_EQ(level_name(titled, true), gensym("inner"));
    EXPECT_EQ(jbox_get_varname(titled_box), gensym("inner"));
    EXPECT_TRUE(jpatcher_get_dirty(top));

    // The box before already carries "inner", so the host gives this one "inner[1]". The level
    // name has to be read back from the box, or two levels would share one path.
    Patcher* taken = sub_of(box(top, "patcher"));
    object_attr_setsym(taken, com->s_title, gensym("inner"));
    EXPECT_EQ(level_name(taken, true), gensym("inner[1]")) << "the name the box then carries";

    // With neither a scripting name nor a title set, the class name stands in.
    Patcher* untitled = sub_of(box(top, "patcher"));
    EXPECT_EQ(level_name(untitled, false), com->s_patcher);
}

// Blanks are valid in scripting names: a title with them names its box. A
// title the host refuses as a name ("::" in it) leaves the level unplaced,
// and renames nothing, so nothing is marked changed.
TEST_F(Names, LevelNameGivesTitlesWithBlanksAndRefusesOnlyWhatPathsCannotHold) {
    struct Case {
        const char* title;
        const char* level;    // what level_name(create) answers
        const char* varname;  // what the box then carries
        bool dirty;
    } cases[] = {
        {"my sub", "my sub", "my sub", true},
        {"a::b", "<<top>>", nullptr, false},
        {"::", "<<top>>", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // Cleared before the box is made, so the rows that expect false also require that making
        // and titling a box mark nothing.
        jpatcher_set_dirty(top, false);
        Box* b = box(top, "patcher");
        Patcher* sub = sub_of(b);
        object_attr_setsym(sub, com->s_title, gensym(c.title));
        EXPECT_EQ(text_of(level_name(sub, true)), c.level);
        EXPECT_EQ(text_of(jbox_get_varname(b)), text_of(sym_or_null(c.varname)));
        EXPECT_EQ(jpatcher_get_dirty(top), c.dirty);
        // Cleared again to measure the second call alone: the box already carries "my sub" by
        // then, and a refused title is refused again.
        jpatcher_set_dirty(top, false);
        EXPECT_EQ(text_of(level_name(sub, true)), c.level) << "asked again";
        EXPECT_FALSE(jpatcher_get_dirty(top)) << "nothing renamed the second time";
    }
}

// poly~ voices of a patch file, named after the file's title and their index.
class VoiceNames : public Names {
protected:
    // The process id in the directory name keeps test runs going on at the same time out of each
    // other's files.
    void SetUp() override {
        Names::SetUp();
        dir =
            std::filesystem::temp_directory_path() / ("vrex_voices_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
    }
    // The patcher goes first, so the boxes that loaded the patch files are gone before the files
    // are deleted.
    void TearDown() override {
        Names::TearDown();
        std::filesystem::remove_all(dir);
    }
    // The unnamed stream is destroyed at the end of its statement, so the patch file is written
    // and closed before the poly~ box loads it.
    Box* poly(const std::string& file, const char* varname, long voices) {
        std::ofstream(dir / file) << R"({"patcher": {"boxes": []}})";
        return box(top, "poly~", varname,
                   {atom_sym(gensym((dir / file).string())), atom_long(voices)});
    }
    std::filesystem::path dir;
};

// The base is the box's scripting name if it has one, else the file title without a known suffix,
// else the class name: ".ztt" leaves nothing before its suffix, so its voices are "poly~.1" and
// "poly~.2".
TEST_F(VoiceNames, VoicesAreNumberedFromOne) {
    const std::string long_name(600, 'v');
    struct Case {
        const char* file;
        const char* varname;
        std::string voice1;
        std::string voice2;
    } cases[] = {
        {"synth.ztt", nullptr, "synth.1", "synth.2"},
        {"synth.ZTT", nullptr, "synth.ZTT.1", "synth.ZTT.2"},
        {"voice.alt", nullptr, "voice.alt.1", "voice.alt.2"},
        {"synth.ztt", "pv", "pv.1", "pv.2"},
        {".ztt", nullptr, "poly~.1", "poly~.2"},
        // A long name keeps its voice index: voices stay apart.
        {"synth.ztt", long_name.c_str(), long_name + ".1", long_name + ".2"},
    };
    for (const Case& c : cases) {
        Box* b = poly(c.file, c.varname, 2);
        ASSERT_NE(b, nullptr) << c.file;
        // Both calls share this index, which moves on each time: index 0 gives the voice numbered
        // 1, index 1 the voice numbered 2.
        long i = 0;
        Patcher* v1 = object_subpatcher(jbox_get_object(b), &i);
        Patcher* v2 = object_subpatcher(jbox_get_object(b), &i);
        ASSERT_TRUE(v1 && v2);
        EXPECT_EQ(text_of(level_name(v1, false)), c.voice1) << c.file;
        EXPECT_EQ(text_of(level_name(v2, false)), c.voice2) << c.file;
        // Each row starts without the previous row's box, also where the same file name is written
        // again.
        host::box_free(b);
    }
    // Asking without create, for all the rows above, must leave the patcher unmarked.
    EXPECT_FALSE(jpatcher_get_dirty(top));
}

TEST_F(VoiceNames, TitlesTheHostRefusesLeaveVoicesUnplaced) {
    Box* spaced = poly("my synth.ztt", nullptr, 2);
    Box* refused = poly("x::y.ztt", nullptr, 2);
    ASSERT_TRUE(spaced && refused);
    // Starts at the second voice, hence the ".2" below.
    long i = 1;
    EXPECT_EQ(level_name(object_subpatcher(jbox_get_object(spaced), &i), true),
              gensym("my synth.2"));
    // The box gets the title without the voice number, since one box holds all its voices.
    EXPECT_EQ(jbox_get_varname(spaced), gensym("my synth"));
    jpatcher_set_dirty(top, false);
    // Set again because the call above moved the index on.
    i = 1;
    // A refused title gives the plain top name, with no voice number added.
    EXPECT_EQ(level_name(object_subpatcher(jbox_get_object(refused), &i), true), fam.top);
    EXPECT_EQ(jbox_get_varname(refused), nullptr);
    EXPECT_FALSE(jpatcher_get_dirty(top));
}

// Asking through the second voice still names the box "synth", not "synth.2"; the number belongs
// to the level name alone.
TEST_F(VoiceNames, CreateNamesThePolyBox) {
    Box* b = poly("synth.ztt", nullptr, 2);
    ASSERT_NE(b, nullptr);
    long i = 1;
    Patcher* v2 = object_subpatcher(jbox_get_object(b), &i);
    EXPECT_EQ(level_name(v2, true), gensym("synth.2"));
    EXPECT_EQ(jbox_get_varname(b), gensym("synth"));
    EXPECT_TRUE(jpatcher_get_dirty(top));
}

// Contexts nest, and are ended here in the reverse order of their beginning. The outer one stays
// visible while the inner is open, and ending the inner takes away only its own kind.
TEST(EventContexts, InContextSeesTheWholeChain) {
    EXPECT_FALSE(in_context(EVENTCONTEXT_LOADING));
    EventContext* loading = eventcontext_begin(EVENTCONTEXT_LOADING);
    EventContext* storing = eventcontext_begin(EVENTCONTEXT_STORAGE);
    EXPECT_TRUE(in_context(EVENTCONTEXT_LOADING));
    EXPECT_TRUE(in_context(EVENTCONTEXT_STORAGE));
    EXPECT_EQ(eventcontext_end_checked(storing), ERR_NONE);
    EXPECT_FALSE(in_context(EVENTCONTEXT_STORAGE));
    EXPECT_EQ(eventcontext_end_checked(loading), ERR_NONE);
    EXPECT_FALSE(in_context(EVENTCONTEXT_LOADING));
}

}  // namespace
}  // namespace vrex
