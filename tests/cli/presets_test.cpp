// The preset file tools, run as a user runs them: "zolt presets check",
// "convert" and "diff" on files a storage object wrote (presets/), and on
// files changed, broken or holding what the other format can't.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "command.h"

using namespace clitest;

namespace {

std::string golden(const std::string& name) {
    std::string path = std::string(ZOLT_TEST_SOURCE_DIR) + "/tests/cli/presets/" + name;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// `text` with `from` replaced by `to` (which must be there).
std::string edited(std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

class PresetsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir.write("mixer.json", golden("mixer.json"));
        dir.write("mixer.xml", golden("mixer.xml"));
    }
    Ran presets(const std::vector<std::string>& args) {
        std::vector<std::string> all = {"presets"};
        all.insert(all.end(), args.begin(), args.end());
        return run(all, dir.path);
    }
    Scratch dir;
};

TEST_F(PresetsTest, ConvertingBackAndForthReproducesTheFilesByteForByte) {
    struct Case {
        const char* from;
        const char* there;
        const char* back;
    } cases[] = {{"mixer.json", "there.xml", "back.json"}, {"mixer.xml", "there.json", "back.xml"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        for (auto [in, out] : {std::pair{c.from, c.there}, std::pair{c.there, c.back}}) {
            Ran r = presets({"convert", in, out});
            EXPECT_EQ(r.exit, 0) << r.err;
            EXPECT_EQ(r.out + r.err, "");
        }
        EXPECT_EQ(dir.read(c.back), dir.read(c.from));
        std::string other = std::string(c.there).ends_with(".xml") ? "mixer.xml" : "mixer.json";
        EXPECT_EQ(dir.read(c.there), dir.read(other));
    }
}

TEST_F(PresetsTest, DiffFindsValuesSlotsNamesLocksAndStatesThatDiffer) {
    std::string json = golden("mixer.json");
    std::string xml = golden("mixer.xml");
    size_t slot7 = xml.find("\t<slot number = \"7\"");
    size_t end7 = xml.find("\t</slot>\n", slot7) + 9;
    struct Case {
        const char* what;
        std::string name;
        std::string text;
        std::string lines;
    } cases[] = {
        {"a changed value", "b.json",
         edited(json, "\"strip 1::eq::low\": 3,", "\"strip 1::eq::low\": 4,"),
         "slot 1 \"strip 1::eq::low\": 3 in mixer.xml, 4 in b.json\n"},
        {"a missing slot", "b.xml", xml.substr(0, slot7) + xml.substr(end7),
         "slot 7: only in mixer.xml\n"},
        {"a changed lock and name", "b.json",
         edited(edited(json, "\"lock\": 1,", ""), "\"soft start\"", "\"hard start\""),
         "slot 1 name: \"soft start\" in mixer.xml, \"hard start\" in b.json\n"
         "slot 2: locked in mixer.xml, unlocked in b.json\n"},
        {"a client on", "b.xml", edited(xml, "active = \"0\"", "active = \"1\""),
         "client \"strip 1::mute\": off in mixer.xml, on in b.xml\n"},
        {"a client more, a value fewer", "b.json",
         edited(edited(json, "\"gain\": 0.25,", "\"gain\": 0.25, \"extra\": 1,"),
                "\"note\": \"x\",", ""),
         "client extra: only in b.json\nslot 2 note: x in mixer.xml, no value in b.json\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write(c.name, c.text);
        Ran r = presets({"diff", "mixer.xml", c.name});
        EXPECT_EQ(r.out, c.lines);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.exit, 1);
    }
    Ran same = presets({"diff", "mixer.json", "mixer.xml"});
    EXPECT_EQ(same.out + same.err, "");
    EXPECT_EQ(same.exit, 0);
    Ran missing = presets({"diff", "mixer.json", "none.json"});
    EXPECT_EQ(missing.err, "none.json: can't read the file (No such file or directory)\n");
    EXPECT_EQ(missing.exit, 2);
}

TEST_F(PresetsTest, CheckSaysWhatTheObjectHoldsAndNamesTheLineOfEachError) {
    Ran good = presets({"check", "mixer.json", "mixer.xml"});
    std::string body =
        "slot 1 \"soft start\"\n"
        "slot 2, locked\n"
        "slot 7 \"end \\\"of\\\" & show\"\n"
        "client gain: float in slots 1 2 7\n"
        "client \"label & \\\"name\\\"\": list in slots 1 7, symbol in slot 2\n"
        "client curve: array in slot 1, list in slot 2, empty in slot 7\n"
        "client routing: dictionary in slots 1 2 7\n"
        "client note: string in slot 1, symbol in slot 2, list in slot 7\n"
        "client \"strip 1::pan\": float in slots 1 2, int in slot 7\n"
        "client \"strip 1::mute\": int in slots 1 2 7, off\n"
        "client \"strip 1::eq::low\": int in slots 1 2 7\n"
        "client \"strip 1::eq::high\": float in slots 1 7, int in slot 2\n";
    EXPECT_EQ(good.out, "mixer.json: JSON, name mixer, 3 slots, 9 clients\n" + body +
                            "mixer.xml: XML, name mixer, 3 slots, 9 clients\n" + body);
    EXPECT_EQ(good.err, "");
    EXPECT_EQ(good.exit, 0);

    std::string json = golden("mixer.json");
    std::string xml = golden("mixer.xml");
    struct Case {
        const char* name;
        std::string text;
        std::string err;
    } cases[] = {
        {"cut.xml", xml.substr(0, xml.find("<patcher name = \"eq\">")),
         "cut.xml: line 13: no element found\n"},
        {"tag.xml", edited(xml, "\t</patcher>\n\t</slot>", "\t</patch>\n\t</slot>"),
         "tag.xml: line 17: mismatched tag\n"},
        {"colon.json", edited(json, "\"number\": 2,", "\"number\" 2,"),
         "colon.json: line 26: missing a colon after a name of object member\n"},
        {"null.json", edited(json, "\"gain\": 1.0,", "\"gain\": null,"),
         "null.json: line 29: null has no value here\n"},
        {"other.json", "{\"patcher\": {}}\n",
         "other.json: no JSON preset file: its top holds no \"vrexstorage\" object\n"},
        {"plain.xml", "<?xml version=\"1.0\"?>\n<other/>\n",
         "plain.xml: line 1: no XML preset file: its first 127 bytes hold no \"<?xml\" and "
         "\"<vrexstorage\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write(c.name, c.text);
        Ran r = presets({"check", c.name});
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.exit, 1);
    }
    // Slot numbers the object refuses are errors too, where they stand; the
    // rest of the file is read.
    dir.write("zero.xml", edited(xml, "<slot number = \"2\" lock", "<slot number = \"0\" lock"));
    dir.write("zero.json", edited(json, "\"number\": 7,", "\"number\": -7,"));
    Ran zero = presets({"check", "zero.xml", "zero.json"});
    EXPECT_EQ(zero.err,
              "zero.xml: line 19: bad preset slot number\n"
              "zero.json: slot \"7\": bad preset slot number while parsing JSON file\n");
    EXPECT_NE(zero.out.find("zero.xml: XML, name mixer, 2 slots, 9 clients\n"), std::string::npos);
    EXPECT_NE(zero.out.find("zero.json: JSON, name mixer, 2 slots, 9 clients\n"),
              std::string::npos);
    EXPECT_EQ(zero.exit, 1);
}

TEST_F(PresetsTest, ConvertNamesWhatTheOtherFormatCantHoldAndWritesItOnlyWhenLossy) {
    dir.write("typed.json", R"({"vrexstorage": {"name": "t", "slots": {
      "1": {"number": 1, "data": {"d": [{"k": 1}, 5, 6], "s": [1, {"#string": "x y"}], "n": 2}},
      "0": {"number": 0, "data": {"n": 1}}}}})");
    std::string losses =
        "  slot \"0\": bad preset slot number while parsing JSON file\n"
        "  slot 1 d: XML keeps the dictionary but not the 2 atoms after it\n"
        "  slot 1 s: XML writes the string in place 2 as the text <object string>\n";
    Ran refused = presets({"convert", "typed.json", "typed.xml"});
    EXPECT_EQ(refused.err,
              "typed.xml: XML would not hold all that typed.json holds, so nothing is written "
              "(--lossy writes it anyway):\n" +
                  losses);
    EXPECT_EQ(refused.exit, 1);
    EXPECT_FALSE(dir.has("typed.xml"));
    EXPECT_EQ(dir.read("typed.json").find("zolt-convert"), std::string::npos);

    Ran lossy = presets({"convert", "--lossy", "typed.json", "typed.xml"});
    EXPECT_EQ(lossy.exit, 0);
    std::string lost = losses;
    for (size_t at = 0; (at = lost.find("  slot", at)) != std::string::npos; at += 6)
        lost.replace(at, 2, "typed.xml: lost: ");
    EXPECT_EQ(lossy.err, lost);
    EXPECT_NE(dir.read("typed.xml").find("<vrex name = \"n\" value = \"2\" />"), std::string::npos);
    // What XML holds of it converts back without a loss.
    Ran back = presets({"convert", "typed.xml", "back.json"});
    EXPECT_EQ(back.out + back.err, "");
    EXPECT_EQ(back.exit, 0);

    struct Misuse {
        std::vector<std::string> args;
        std::string err;
    } misuses[] = {
        {{"convert", "mixer.json"}, "usage: zolt presets convert [--lossy] IN OUT\n"},
        {{"convert", "mixer.json", "out.txt"},
         "out.txt: the name of a converted file ends in .json or .xml\n"},
        {{"convert", "mixer.json", "a.json.xml"},
         "a.json.xml: a storage object would write a.xml instead (the name holds .xml or .json "
         "before its end)\n"},
    };
    for (const Misuse& m : misuses) {
        Ran r = presets(m.args);
        EXPECT_EQ(r.err, m.err);
        EXPECT_EQ(r.exit, 2);
    }
    for (const auto& e : std::filesystem::directory_iterator(dir.path))
        EXPECT_FALSE(e.path().filename().string().starts_with(".zolt-convert")) << e.path();
}

TEST_F(PresetsTest, HelpAndVersion) {
    Ran version = run({"--version"}, dir.path);
    EXPECT_EQ(version.out, std::string("zolt ") + ZOLT_VERSION + "\n");
    Ran help = run({"--help"}, dir.path);
    EXPECT_NE(help.out.find("presets ..."), std::string::npos);
    EXPECT_NE(help.out.find("repl PATCH"), std::string::npos);
    Ran presets_help = presets({"--help"});
    for (const char* usage : {"zolt presets check FILE ...",
                              "zolt presets convert [--lossy] IN OUT", "zolt presets diff A B"})
        EXPECT_NE(presets_help.out.find(usage), std::string::npos) << usage;
    EXPECT_EQ(presets_help.exit, 0);
    Ran bare = presets({});
    EXPECT_EQ(bare.err, presets_help.out);
    EXPECT_EQ(bare.exit, 2);
}

}  // namespace
