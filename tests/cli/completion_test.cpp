// What Tab offers for a line: box paths level by level, the messages of the
// box a line starts with, host commands and what each takes.
#include "completion.h"

#include <gtest/gtest.h>

#include "session.h"
#include "zolt/atom.h"
#include "zolt/patcher.h"

using namespace zolt;

namespace {

// Builds a small tree for the completions: `top` holds n, "name with blanks" and the level voice;
// voice holds pitch, env, envelope and the level osc, with freq in it. env and envelope share a
// prefix on purpose of the cases below.
class CompletionTest : public ::testing::Test {
protected:
    void SetUp() override {
        host::init();
        top = host::patcher_new(gensym("top"));
        add(top, "number", "n");
        add(top, "flonum", "name with blanks");
        Patcher* voice = level(top, "voice");
        add(voice, "number", "pitch");
        add(voice, "number", "env");
        add(voice, "flonum", "envelope");
        add(level(voice, "osc"), "number", "freq");
    }
    void TearDown() override { host::patcher_free(top); }

    static void add(Patcher* p, const char* cls, const char* name) {
        // ASSERT_NE returns from this helper only, which is why it must be void; the test itself
        // goes on.
        ASSERT_NE(host::patcher_newbox(p, gensym(cls), {}, gensym(name)), nullptr);
    }
    static Patcher* level(Patcher* p, const char* name) {
        Box* b = host::patcher_newbox(p, gensym("patcher"), {}, gensym(name));
        long index = 0;
        // Answers the patcher inside the new box, so that add and level can fill it in turn.
        return object_subpatcher(jbox_get_object(b), &index);
    }
    static std::vector<std::string> texts(const cli::Completion& c) {
        std::vector<std::string> out;
        for (const cli::Candidate& k : c.candidates) out.push_back(k.text);
        return out;
    }

    Patcher* top = nullptr;
};

using Words = std::vector<std::string>;

// Candidates carry the full path typed so far, come sorted rather than in the order the boxes were
// added, and end in "::" when they are levels. n is no patcher, so "n::" offers nothing. A name
// with blanks is offered in quotes whether or not the quote was typed.
TEST_F(CompletionTest, PathsCompleteLevelByLevel) {
    struct Case {
        const char* line;
        Words want;
    } cases[] = {
        {"vo", {"voice::"}},
        {"voice::", {"voice::env", "voice::envelope", "voice::osc::", "voice::pitch"}},
        {"voice::en", {"voice::env", "voice::envelope"}},
        {"voice::osc::f", {"voice::osc::freq"}},
        {"voice::nosuch::", {}},
        {"n::", {}},
        {"name", {"\"name with blanks\""}},
        {"\"name w", {"\"name with blanks\""}},
        {"!listen voice::p", {"voice::pitch"}},
        {"!sched !set voice::osc::", {"voice::osc::freq"}},
        {"!window voice::p", {"voice::pitch"}},
        {"!delete n", {"n", "\"name with blanks\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(texts(cli::complete(top, c.line)), c.want);
    }
    cli::Completion c = cli::complete(top, "!listen voice::p");
    // "!listen " is eight characters long, so a chosen candidate replaces the path and leaves the
    // command alone.
    EXPECT_EQ(c.start, 8u);
    ASSERT_EQ(c.candidates.size(), 1u);
    // The label is just the last level, while the text holds the whole path.
    EXPECT_EQ(c.candidates[0].label, "pitch");
    EXPECT_TRUE(c.candidates[0].whole);
    // "voice::" is not whole, because a box name has yet to follow it.
    EXPECT_FALSE(cli::complete(top, "vo").candidates[0].whole);
    EXPECT_EQ(cli::common_prefix(cli::complete(top, "voice::en").candidates), "voice::env");
}

// Messages are offered only after a box that exists, and only for the first word after it: "n set
// " is already past it, and neither "nosuch" nor 5 names a box.
TEST_F(CompletionTest, MessagesOfTheBoxAndHostCommandsAndTheirWords) {
    struct Case {
        const char* line;
        Words want;
    } cases[] = {
        {"n se", {"set"}},
        {"voice::pitch ba", {"bang"}},
        {"!sched n se", {"set"}},
        {"!sched& n se", {"set"}},
        {"n set ", {}},
        {"nosuch ", {}},
        {"5 ", {}},
        {"!li", {"!listen"}},
        {"!help !s", {"!save", "!sched", "!sched&", "!set"}},
        {"!dialog ", {"answer", "cancel", "open", "save"}},
        {"!dialog c", {"cancel"}},
        {"!param ", {"device", "info", "initial", "list", "restore", "store"}},
        {"!dialog open ", {}},
        {"!save ", {}},
        {"!nosuch ", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(texts(cli::complete(top, c.line)), c.want);
    }
    // Looks for a few known messages instead of the full list, so the box class may have others.
    Words messages = texts(cli::complete(top, "n "));
    for (const char* m : {"bang", "int", "set", "float"})
        EXPECT_NE(std::find(messages.begin(), messages.end(), m), messages.end()) << m;
    // An empty line offers every host command and every top-level box.
    Words all = texts(cli::complete(top, ""));
    // The three are n, "name with blanks" and voice.
    EXPECT_EQ(all.size(), cli::Session::host_commands().size() + 3);
    // A closed patch still has its host commands.
    EXPECT_EQ(texts(cli::complete(nullptr, "!he")), Words{"!help"});
    // Without a patcher there are no boxes to offer.
    EXPECT_TRUE(cli::complete(nullptr, "vo").candidates.empty());
}

}  // namespace
