// The REPL as a user meets it, on a terminal of its own: line editing, Tab
// completion, the history across sessions, "!help", errors that never end it,
// dialogs asked there, and Ctrl-D freeing the patch.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "command.h"
#include "session.h"

using namespace clitest;

namespace {

const char* const patch = R"({"patcher": {"title": "repl", "boxes": [
  {"class": "number", "varname": "n"},
  {"class": "patcher", "varname": "voice", "patcher": {"boxes": [
    {"class": "number", "varname": "pitch"}, {"class": "number", "varname": "env"}]}}
]}})";

const char* const presets_patch = R"({"patcher": {"title": "presets", "boxes": [
  {"class": "vrexstorage", "varname": "s", "args": ["s", "@autorestore", 0]},
  {"class": "vrex", "varname": "a", "args": ["a"]}
]}})";

constexpr const char* up = "\x1b[A";
constexpr const char* ctrl_d = "\x04";
constexpr const char* ctrl_u = "\x15";

class ReplTest : public ::testing::Test {
protected:
    std::vector<std::string> env() const {
        return {"TERM=xterm", "LC_ALL=C.UTF-8", "HOME=" + home.path,
                "XDG_STATE_HOME=" + home.path + "/state"};
    }
    // The REPL on `file`, once it prompts.
    std::unique_ptr<Terminal> start(const std::string& file,
                                    const std::vector<std::string>& environment) {
        auto t = std::make_unique<Terminal>(std::vector<std::string>{"repl", file}, folder.path,
                                            environment);
        EXPECT_TRUE(t->shows("zolt> ")) << t->seen();
        return t;
    }
    std::unique_ptr<Terminal> start(const std::string& file) { return start(file, env()); }
    // Types a line once the REPL prompts for it, and waits for the next prompt.
    static void enter(Terminal& t, const std::string& line) {
        int prompts = count(t.seen(), "zolt> ");
        t.type(line + "\r");
        EXPECT_TRUE(t.shows("zolt> ", prompts + 1)) << t.seen();
    }
    // Keys typed once the REPL waits for a line, as a user types them: a
    // Ctrl-D typed while a line still runs, the terminal would take for the
    // end of that line.
    static void typed(Terminal& t, const std::string& keys) {
        EXPECT_TRUE(t.shows_last("zolt> ")) << t.seen();
        t.type(keys);
    }
    static void quit(Terminal& t) { typed(t, ctrl_d); }
    static int count(const std::string& text, const std::string& what) {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }

    Scratch folder;
    Scratch home;
};

TEST_F(ReplTest, LinesAreEditedCompletedAndRecalled) {
    folder.write("p.ztt", patch);
    auto t = start("p.ztt");
    // A partial path completes to its level, then to the box inside it.
    typed(*t, "vo\tpi\t60\r");
    EXPECT_TRUE(t->shows("voice::pitch: int 60")) << t->seen();
    // Tab at a level that has several boxes lists them.
    typed(*t, "voice::\t");
    EXPECT_TRUE(t->shows("env  pitch")) << t->seen();
    // The messages of the box the line names complete too (Ctrl-U empties the line first).
    t->type(std::string(ctrl_u) + "n 7\r");
    EXPECT_TRUE(t->shows("n: int 7")) << t->seen();
    typed(*t, "n ba\t\r");
    EXPECT_TRUE(t->shows("n: int 7", 2)) << t->seen();
    // The Up arrow brings the line before back.
    typed(*t, "n 5\r");
    EXPECT_TRUE(t->shows("n: int 5")) << t->seen();
    typed(*t, std::string(up) + "\r");
    EXPECT_TRUE(t->shows("n: int 5", 2)) << t->seen();
    quit(*t);
    EXPECT_EQ(t->wait_exit(), 0) << t->seen();
}

TEST_F(ReplTest, HelpListsEveryHostCommandAndABadLineLeavesTheReplRunning) {
    folder.write("p.ztt", patch);
    auto t = start("p.ztt");
    t->type("!he\t\r");
    for (const auto& c : zolt::cli::Session::host_commands()) {
        std::string line = std::string(c.name) + (*c.args ? std::string(" ") + c.args : "");
        EXPECT_TRUE(t->shows(line)) << line << "\n" << t->seen();
        EXPECT_TRUE(t->shows(c.help)) << c.help;
    }
    t->type("!help !dialog\r");
    EXPECT_TRUE(t->shows("queue the next dialog's answer", 2)) << t->seen();
    t->type("nosuch 1\r");
    EXPECT_TRUE(t->shows("stdin: line 3: no box named nosuch")) << t->seen();
    t->type("!frobnicate\r");
    EXPECT_TRUE(t->shows("unknown host command !frobnicate (!help lists them)")) << t->seen();
    t->type("\"unterminated\r");
    EXPECT_TRUE(t->shows("can't parse the line")) << t->seen();
    t->type("n 8\r");
    EXPECT_TRUE(t->shows("n: int 8")) << t->seen();
    quit(*t);
    EXPECT_EQ(t->wait_exit(), 0) << t->seen();
}

TEST_F(ReplTest, TheHistoryOutlivesTheSession) {
    folder.write("p.ztt", patch);
    struct Case {
        const char* what;
        std::vector<std::string> env;
        std::string file;
    } cases[] = {
        {"XDG_STATE_HOME", env(), home.path + "/state/zolt/history"},
        {"no XDG_STATE_HOME",
         {"TERM=xterm", "LC_ALL=C.UTF-8", "HOME=" + home.path},
         home.path + "/.local/state/zolt/history"},
    };
    // Another session writing its history at the same time holds a file of
    // its own beside it; a name all sessions shared would be taken.
    std::filesystem::create_directories(home.path + "/state/zolt/history.new");
    int value = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string line = "n " + std::to_string(++value);
        {
            auto t = start("p.ztt", c.env);
            enter(*t, line);
            quit(*t);
            EXPECT_EQ(t->wait_exit(), 0) << t->seen();
            EXPECT_EQ(t->seen().find("the history is not kept"), std::string::npos) << t->seen();
        }
        EXPECT_TRUE(std::filesystem::exists(c.file));
        auto t = start("p.ztt", c.env);
        t->type(std::string(up) + "\r");
        EXPECT_TRUE(t->shows("n: int " + std::to_string(value))) << t->seen();
        quit(*t);
        EXPECT_EQ(t->wait_exit(), 0) << t->seen();
    }
}

TEST_F(ReplTest, DialogsNoScriptAnswersAreAskedOnTheTerminalUntilCtrlDFreesThePatch) {
    folder.write("p.ztt", presets_patch);
    auto t = start("p.ztt");
    for (const char* line : {"!listen s", "a 3", "s store 1", "!dialog cancel"}) enter(*t, line);
    // The scripted answer cancels the save dialog; the question has none.
    t->type("!close\r");
    EXPECT_TRUE(t->shows("question: Presets file could not be saved. Close patcher anyway?"))
        << t->seen();
    EXPECT_TRUE(t->shows("2: no")) << t->seen();
    t->type("7\r");
    EXPECT_TRUE(t->shows("answer with one of 1, 2, 0")) << t->seen();
    t->type("2\r");
    EXPECT_TRUE(t->shows("(answered 2)")) << t->seen();
    t->type("s getslotlist\r");
    EXPECT_TRUE(t->shows("s: slotlist 1")) << t->seen();
    // Ctrl-D frees the patch: the unsaved presets ask for a file there.
    quit(*t);
    EXPECT_TRUE(t->shows("save dialog: a file name (Enter takes s.json, Ctrl-D cancels)"))
        << t->seen();
    t->type("kept.json\r");
    EXPECT_TRUE(t->shows("s: write kept.json 1")) << t->seen();
    EXPECT_TRUE(t->shows("s ~ free")) << t->seen();
    EXPECT_EQ(t->wait_exit(), 0) << t->seen();
    EXPECT_NE(folder.read("kept.json").find("\"a\": 3"), std::string::npos);
}

TEST_F(ReplTest, WithoutATerminalLinesAreReadAsAScriptThatGoesOn) {
    folder.write("p.ztt", presets_patch);
    Ran r = run({"repl", "p.ztt"}, folder.path, "a 5\nnosuch 1\ns store 1\n");
    EXPECT_EQ(r.out,
              "a: int 5\n"
              "s: write <none> 0\n"
              "question: Presets file could not be saved. Close patcher anyway? (answered 0)\n");
    EXPECT_EQ(r.err, "stdin: line 2: no box named nosuch\n");
    EXPECT_EQ(r.exit, 1);
}

}  // namespace
