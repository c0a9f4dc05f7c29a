// The preset file tools, run as a user runs them: "zolt presets check",
// "convert" and "diff" on files a storage object wrote (presets/), and on
// files changed, broken or holding what the other format can't.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "command.h"

using namespace clitest;

namespace {

// Reads from the source tree. A file that can't be opened gives "", which then shows up as a
// failed search in `edited` or a failed comparison.
std::string golden(const std::string& name) {
    std::string path = std::string(ZOLT_TEST_SOURCE_DIR) + "/tests/cli/presets/" + name;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// `text` with `from` replaced by `to` (which must be there).
std::string edited(std::string text, const std::string& from, const std::string& to) {
    // Replaces the first match only, so `from` must be long enough to pick out the intended place.
    // If it isn't found the check fails and the text comes back unchanged.
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

class PresetsTest : public ::testing::Test {
protected:
    // Each test gets fresh copies in a scratch folder of its own, so it may change, add or break
    // files without touching the golden ones.
    void SetUp() override {
        dir.write("mixer.json", golden("mixer.json"));
        dir.write("mixer.xml", golden("mixer.xml"));
    }
    // Runs inside the scratch folder, so files go by their bare names, and those are the names the
    // expected messages hold.
    Ran presets(const std::vector<std::string>& args) {
        std::vector<std::string> all = {"presets"};
        all.insert(all.end(), args.begin(), args.end());
        return run(all, dir.path);
    }
    Scratch dir;
};

// Takes each golden file to the other format and back. The round trip alone would miss two faults
// that cancel each other out, so the file in the middle is compared as well.
TEST_F(PresetsTest, ConvertingBackAndForthReproducesTheFilesByteForByte) {
    struct Case {
        const char* from;
        const char* there;
        const char* back;
    } cases[] = {{"mixer.json", "there.xml", "back.json"}, {"mixer.xml", "there.json", "back.xml"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        // The second pair reads what the first one wrote, so the order matters.
        for (auto [in, out] : {std::pair{c.from, c.there}, std::pair{c.there, c.back}}) {
            Ran r = presets({"convert", in, out});
            EXPECT_EQ(r.exit, 0) << r.err;
            // A conversion that loses nothing prints nothing on either stream.
            EXPECT_EQ(r.out + r.err, "");
        }
        EXPECT_EQ(dir.read(c.back), dir.read(c.from));
        std::string other = std::string(c.there).ends_with(".xml") ? "mixer.xml" : "mixer.json";
        // The halfway file must equal the golden file of its own format: mixer.json turned into
        // XML has to give the bytes of mixer.xml.
        EXPECT_EQ(dir.read(c.there), dir.read(other));
    }
}

// The left side is mixer.xml in each of the first cases while the right is JSON or XML, so the
// comparison is of what the files hold, not of their text. Exit codes are 1 for a difference, 0
// for none and 2 for a file that can't be read.
TEST_F(PresetsTest, DiffFindsValuesSlotsNamesLocksAndStatesThatDiffer) {
    std::string json = golden("mixer.json");
    std::string xml = golden("mixer.xml");
    size_t slot7 = xml.find("\t<slot number = \"7\"");
    // "\t</slot>\n" is nine characters, so end7 stands just after slot 7's closing line. Joining
    // the text before slot7 and from end7 on removes the slot whole and leaves well-formed XML.
    size_t end7 = xml.find("\t</slot>\n", slot7) + 9;
    struct Case {
        const char* what;
        std::string name;
        std::string text;
        // The exact output expected, with the lines in the order the tool prints them: a name or
        // lock change belongs to its slot, an on or off state to its client.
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
        // Finding a difference is a result and no error, so it goes to standard output and sets
        // only the exit code.
        EXPECT_EQ(r.exit, 1);
    }
    // A name a file gives nothing (no value, and on) is no client of its
    // object: otherwise every file written would give it empty values.
    dir.write("on.json",
              edited(json, "\"strip 1::mute\": 0\n", "\"strip 1::mute\": 0, \"idle\": 1\n"));
    // The XML counterpart of the extra "idle" entry: an element without a value, put at the end of
    // slot 1, just before slot 2 opens.
    dir.write("on.xml", edited(xml, "\t</slot>\n\t<slot number = \"2\"",
                               "\t\t<vrex name = \"idle\" />\n\t</slot>\n\t<slot number = \"2\""));
    for (const char* file : {"on.json", "on.xml"}) {
        SCOPED_TRACE(file);
        Ran same = presets({"diff", "mixer.json", file});
        EXPECT_EQ(same.out + same.err, "");
        EXPECT_EQ(same.exit, 0);
    }
    // Converting leaves "idle" out too, so the result is the golden XML byte for byte.
    Ran kept = presets({"convert", "on.json", "idle.xml"});
    EXPECT_EQ(kept.out + kept.err, "");
    EXPECT_EQ(dir.read("idle.xml"), xml);
    // The two golden files hold the same presets, which the expected lines above rely on: one edit
    // gives just the lines of that edit.
    Ran same = presets({"diff", "mixer.json", "mixer.xml"});
    EXPECT_EQ(same.out + same.err, "");
    EXPECT_EQ(same.exit, 0);
    Ran missing = presets({"diff", "mixer.json", "none.json"});
    EXPECT_EQ(missing.err, "none.json: can't read the file (No such file or directory)\n");
    // 2 keeps a failed comparison apart from 1, which a script may read as "they differ".
    EXPECT_EQ(missing.exit, 2);
}

// Covers good files, files that don't parse, and files that parse but hold a slot number the
// object refuses. The second kind prints no summary at all; the third prints its errors and the
// summary of what is left.
TEST_F(PresetsTest, CheckSaysWhatTheObjectHoldsAndNamesTheLineOfEachError) {
    Ran good = presets({"check", "mixer.json", "mixer.xml"});
    // One body serves both formats, as they hold the same data. A client line groups its slots by
    // the type of the value, names with blanks or quotes are printed quoted, and "off" is added
    // for a client that isn't active.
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
    // Each text has a single fault. Where a parser stopped, the message names the line; other.json
    // is valid JSON, so there the message says what its top lacks.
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
        // Nothing of a file that can't be parsed is summed up, not even the slots before the
        // fault.
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.exit, 1);
    }
    // Slot numbers the object refuses are errors too, where they stand; the
    // rest of the file is read.
    dir.write("zero.xml", edited(xml, "<slot number = \"2\" lock", "<slot number = \"0\" lock"));
    // Only the number inside the slot changes and its key stays "7", which is why the message
    // below says slot "7" and not -7.
    dir.write("zero.json", edited(json, "\"number\": 7,", "\"number\": -7,"));
    // Both files go into one call, which shows that an error in the first doesn't stop the second
    // from being checked.
    Ran zero = presets({"check", "zero.xml", "zero.json"});
    // XML errors are placed by line, JSON ones by the slot's key.
    EXPECT_EQ(zero.err,
              "zero.xml: line 19: bad preset slot number\n"
              "zero.json: slot \"7\": bad preset slot number while parsing JSON file\n");
    // One of three slots is refused. All nine clients remain, since each has values in the other
    // slots too.
    EXPECT_NE(zero.out.find("zero.xml: XML, name mixer, 2 slots, 9 clients\n"), std::string::npos);
    EXPECT_NE(zero.out.find("zero.json: JSON, name mixer, 2 slots, 9 clients\n"),
              std::string::npos);
    // A refused slot makes the exit code 1, even though a summary was printed.
    EXPECT_EQ(zero.exit, 1);
}

// What no patch can hold beside the storage object, slot numbers past 32
// bits and files that name no storage object: said as the object takes them.
TEST_F(PresetsTest, CheckSaysWhatAPatchCantHoldAndWhichSlotsTheObjectRefuses) {
    // A storage object keeps 512 open elements; those deeper it ignores.
    std::string deep =
        "<?xml version=\"1.0\"?>\n<vrexstorage name = \"m\">\n<slot number = \"1\">\n";
    for (int i = 0; i < 511; ++i) deep += "<patcher name = \"p\">\n";
    deep += "<vrex name = \"a\" value = \"1\" />\n";
    for (int i = 0; i < 511; ++i) deep += "</patcher>\n";
    // "b" comes after the patchers have closed and so sits directly in the slot. It has to
    // survive, which shows that reading goes on after the part that is ignored.
    deep += "<vrex name = \"b\" value = \"2\" />\n</slot>\n</vrexstorage>\n";
    struct Case {
        const char* name;
        // In clash.json, "m" and "m[1]" collide with the storage object's own name, and "x" can't
        // be a client while "x::y" makes it a level, so two of five clients remain. In bytes.json
        // the literal is split after \x9b because a hex escape takes in every hex digit that
        // follows, and the 2 of "2J" would become part of it.
        std::string text;
        // Three or more slots in a row are printed as a range, so 1, 2, 3 and 5 give "1-3 5". A
        // path that is the start of a longer one counts as a level: of "sub", "sub::deeper" and
        // "sub::deeper::c" only the last is a client.
        std::string out;
        // The highest slot number is 2147483647. One more is refused, and so are 0 and 9999999999;
        // a client with values only in a refused slot, like "a" in wide.xml, vanishes with it.
        std::string err;
        // 1 goes with any message in `err`, 0 with none. A missing storage name, an empty slot or
        // bytes that need escaping are no errors.
        int exit;
    } cases[] = {
        {"clash.json",
         R"({"vrexstorage": {"name": "m", "slots": {"1": {"number": 1, "data":
            {"m": 1, "m[1]": 2, "b": 3, "x": 4, "x::y": 5}}}}})",
         "clash.json: JSON, name m, 1 slot, 2 clients\nslot 1\n"
         "client b: int in slot 1\nclient x::y: int in slot 1\n",
         "clash.json: no patch has a client m beside its storage object, so its values are "
         "dropped\n"
         "clash.json: no patch has a client m[1] beside its storage object, so its values are "
         "dropped\n"
         "clash.json: no patch has a client x beside the others this file names, so its values "
         "are dropped\n",
         1},
        {"alone.xml",
         "<?xml version=\"1.0\"?>\n<vrexstorage name = \"m\">\n<slot number = \"2\">\n"
         "<vrex name = \"m\" value = \"1\" />\n</slot>\n</vrexstorage>\n",
         "alone.xml: XML, name m, 1 slot, 0 clients\nslot 2\n",
         "alone.xml: no patch has a client m beside its storage object, so its values are "
         "dropped\n",
         1},
        {"wide.json",
         R"({"vrexstorage": {"name": "m", "slots": {
            "9": {"number": 9999999999, "data": {"a": 1}}, "0": {"number": 0, "data": {"a": 2}},
            "1": {"number": 1, "data": {"a": 3}}, "2": {"number": 2, "data": {"a": 3}},
            "3": {"number": 3, "data": {"a": 3}}, "5": {"number": 5, "data": {"a": 3}},
            "6": {"number": 6, "data": {"a": 3.5}}}}})",
         "wide.json: JSON, name m, 5 slots, 1 client\nslot 1\nslot 2\nslot 3\nslot 5\nslot 6\n"
         "client a: int in slots 1-3 5, float in slot 6\n",
         "wide.json: slot \"0\": bad preset slot number while parsing JSON file\n"
         "wide.json: slot \"9\": bad preset slot number while parsing JSON file\n",
         1},
        {"wide.xml",
         "<?xml version=\"1.0\"?>\n<vrexstorage name = \"m\">\n"
         "<slot number = \"2147483648\">\n<vrex name = \"a\" value = \"1\" />\n</slot>\n"
         "<slot number = \"2147483647\">\n<vrex name = \"b\" value = \"1\" />\n</slot>\n"
         "</vrexstorage>\n",
         "wide.xml: XML, name m, 1 slot, 1 client\nslot 2147483647\n"
         "client b: int in slot 2147483647\n",
         "wide.xml: line 3: bad preset slot number\n", 1},
        {"nameless.xml",
         "<?xml version=\"1.0\"?>\n<vrexstorage>\n<slot number = \"1\">\n"
         "<vrex name = \"b\" value = \"1\" />\n</slot>\n</vrexstorage>\n",
         "nameless.xml: XML, no name, 1 slot, 1 client\nslot 1\nclient b: int in slot 1\n", "", 0},
        {"deep.xml", deep,
         "deep.xml: XML, name m, 1 slot, 1 client\nslot 1\nclient b: int in slot 1\n",
         "deep.xml: line 515: nested more than 512 elements deep, so the storage object ignores "
         "it and what it holds\n",
         1},
        // As a storage object writes a used slot whose clients left the patch.
        {"empty.xml",
         "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n\n"
         "<vrexstorage name = \"s\">\n\t<slot number = \"3\" lock = \"1\" name = \"e\">\n"
         "\t</slot>\n</vrexstorage>\n\n",
         "empty.xml: XML, name s, 1 slot, 0 clients\nslot 3 e, locked\n", "", 0},
        // As a storage object writes a level that is off: with every level
        // below it, each a patcher level and no client.
        {"levels.json",
         R"({"vrexstorage": {"name": "s", "slots": {}, "clientstate": {"active":
            {"sub": 0, "sub::deeper": 0, "sub::deeper::c": 0}}}})",
         "levels.json: JSON, name s, 0 slots, 1 client\nclient sub::deeper::c: no slots, off\n", "",
         0},
        {"levels.xml",
         "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n\n"
         "<vrexstorage name = \"s\">\n\t<clientstate>\n"
         "\t\t<path name = \"sub\" active = \"0\" />\n"
         "\t\t<path name = \"sub::deeper\" active = \"0\" />\n"
         "\t\t<path name = \"sub::deeper::c\" active = \"0\" />\n"
         "\t</clientstate>\n</vrexstorage>\n\n",
         "levels.xml: XML, name s, 0 slots, 1 client\nclient sub::deeper::c: no slots, off\n", "",
         0},
        // Bytes that are no UTF-8, and characters a terminal takes for
        // controls (U+009B starts a control sequence), are printed escaped.
        {"bytes.json",
         "{\"vrexstorage\": {\"name\": \"m\xff\xfe\", \"slots\": {\"1\": {\"number\": 1, "
         "\"name\": \"\xc3\x28\xc2\x9b"
         "2J\", \"data\": {\"a\x80\xed\xa0\x80\xc3\xa9\": 1}}}}}",
         "bytes.json: JSON, name m\\xff\\xfe, 1 slot, 1 client\n"
         "slot 1 \\xc3(\\xc2\\x9b2J\n"
         "client a\\x80\\xed\\xa0\\x80\xc3\xa9: int in slot 1\n",
         "", 0},
        {"nameless.json", R"({"vrexstorage": {"slots": {"1": {"number": 1, "data": {"b": 1}}}}})",
         "nameless.json: JSON, no name, 1 slot, 1 client\nslot 1\nclient b: int in slot 1\n", "",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write(c.name, c.text);
        Ran r = presets({"check", c.name});
        // Checked along with the errors, because a file with faults still gets a summary of what
        // the object would hold.
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.exit, c.exit);
    }
}

// A folder where a file should be, or no folder where one should be, is
// said before anything is read or written.
TEST_F(PresetsTest, FoldersAndMissingFoldersAreNamed) {
    // Named like a preset file, so the ending alone can't give it away; the cases use it both as
    // input and as target.
    std::filesystem::create_directory(dir.path + "/folder.json");
    // Neither is read: one has no end, the other waits for a writer.
    ASSERT_EQ(mkfifo((dir.path + "/pipe.json").c_str(), 0600), 0);
    struct Case {
        std::vector<std::string> args;
        std::string err;
        // The same unreadable folder gives 1 from check and convert but 2 from diff, where 1
        // already means that the files differ.
        int exit;
    } cases[] = {
        {{"check", "folder.json"}, "folder.json: can't read the file (it is a folder)\n", 1},
        {{"diff", "mixer.json", "folder.json"},
         "folder.json: can't read the file (it is a folder)\n",
         2},
        {{"convert", "folder.json", "out.xml"},
         "folder.json: can't read the file (it is a folder)\n",
         1},
        {{"convert", "mixer.json", "folder.json"}, "folder.json: it is a folder\n", 1},
        {{"check", "/dev/zero"}, "/dev/zero: can't read the file (it is no regular file)\n", 1},
        {{"check", "pipe.json"}, "pipe.json: can't read the file (it is no regular file)\n", 1},
        {{"convert", "mixer.json", "none/out.xml"},
         "none/out.xml: there is no folder " + dir.path + "/none\n",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        Ran r = presets(c.args);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.exit, c.exit);
    }
    // The refused target stays as it was, with no partly written file in it.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path + "/folder.json"));
    // The input is looked at before the output is made, so a bad input leaves no empty target
    // behind.
    EXPECT_FALSE(dir.has("out.xml"));
}

TEST_F(PresetsTest, ConvertNamesWhatTheOtherFormatCantHoldAndWritesItOnlyWhenLossy) {
    // Slot 1 holds a dictionary followed by two atoms, a list with a string in it, and a plain
    // number that XML can hold. Slot 0 is refused by number. That makes three losses, and "n" is
    // what must come through.
    dir.write("typed.json", R"({"vrexstorage": {"name": "t", "slots": {
      "1": {"number": 1, "data": {"d": [{"k": 1}, 5, 6], "s": [1, {"#string": "x y"}], "n": 2}},
      "0": {"number": 0, "data": {"n": 1}}}}})");
    // Each line is indented by two blanks as the refusal prints it. The text is used again for the
    // lossy run, which words the same losses another way.
    std::string losses =
        "  slot \"0\": bad preset slot number while parsing JSON file\n"
        "  slot 1 d: XML keeps the dictionary but not the 2 atoms after it\n"
        "  slot 1 s: XML writes the string in place 2 as the text <object string>\n";
    // Without --lossy, any loss stops the conversion before a target file exists.
    Ran refused = presets({"convert", "typed.json", "typed.xml"});
    EXPECT_EQ(refused.err,
              "typed.xml: XML would not hold all that typed.json holds, so nothing is written "
              "(--lossy writes it anyway):\n" +
                  losses);
    EXPECT_EQ(refused.exit, 1);
    EXPECT_FALSE(dir.has("typed.xml"));
    EXPECT_EQ(dir.read("typed.json").find("zolt-convert"), std::string::npos);

    // The same conversion now succeeds with exit code 0, and the losses still go to the error
    // stream, one full message a line.
    Ran lossy = presets({"convert", "--lossy", "typed.json", "typed.xml"});
    EXPECT_EQ(lossy.exit, 0);
    std::string lost = losses;
    // Turns the indented list into the lossy wording by putting "typed.xml: lost: " in place of
    // the two blanks before each "slot". The new text has one blank before "slot", so the search
    // can't find the same place again.
    for (size_t at = 0; (at = lost.find("  slot", at)) != std::string::npos; at += 6)
        lost.replace(at, 2, "typed.xml: lost: ");
    EXPECT_EQ(lossy.err, lost);
    EXPECT_NE(dir.read("typed.xml").find("<vrex name = \"n\" value = \"2\" />"), std::string::npos);
    // What XML holds of it converts back without a loss.
    Ran back = presets({"convert", "typed.xml", "back.json"});
    EXPECT_EQ(back.out + back.err, "");
    // What was lost is already gone from typed.xml, so the way back has nothing to report and
    // needs no --lossy.
    EXPECT_EQ(back.exit, 0);

    // JSON keeps no slot without values; XML keeps it, name and lock.
    dir.write("empty.xml",
              "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n\n"
              "<vrexstorage name = \"s\">\n\t<slot number = \"3\" lock = \"1\" name = \"e\">\n"
              "\t</slot>\n</vrexstorage>\n\n");
    // The loss here is a whole slot, with the name "e" and the lock that only XML can keep without
    // any values.
    Ran empty = presets({"convert", "empty.xml", "empty.json"});
    EXPECT_EQ(empty.err,
              "empty.json: JSON would not hold all that empty.xml holds, so nothing is written "
              "(--lossy writes it anyway):\n  slot 3: only in empty.xml\n");
    EXPECT_EQ(empty.exit, 1);
    // XML to XML is allowed and keeps the file byte for byte, empty slot and blank lines included.
    Ran kept = presets({"convert", "empty.xml", "kept.xml"});
    EXPECT_EQ(kept.out + kept.err, "");
    EXPECT_EQ(dir.read("kept.xml"), dir.read("empty.xml"));

    // A storage object always writes a name: a file without one gets the
    // object's own, and the tool says which.
    dir.write("nameless.json",
              R"({"vrexstorage": {"slots": {"1": {"number": 1, "data": {"b": 1}}}}})");
    // Adding a name loses nothing, so the exit code is 0 and no --lossy is needed, but the error
    // stream still says so.
    Ran nameless = presets({"convert", "nameless.json", "named.xml"});
    EXPECT_EQ(nameless.exit, 0) << nameless.err;
    std::string named = dir.read("named.xml");
    // The text searched for is 21 characters long, so `from` stands on the first character of the
    // name and the next quote ends it.
    size_t from = named.find("<vrexstorage name = \"") + 21;
    std::string given = named.substr(from, named.find('"', from) - from);
    // Only the shape is fixed, ten characters starting with 'u'. The name itself is read from the
    // file and put into the messages expected below.
    EXPECT_TRUE(given.size() == 10 && given[0] == 'u') << given;
    EXPECT_EQ(nameless.err,
              "named.xml: nameless.json names no storage object, so named.xml names "
              "it " +
                  given + ", the name a storage object without one takes\n");
    // The added name counts as a difference, so a converted file without a name of its own no
    // longer compares equal to its source.
    Ran renamed = presets({"diff", "nameless.json", "named.xml"});
    EXPECT_EQ(renamed.out, "name: no name in nameless.json, " + given + " in named.xml\n");
    EXPECT_EQ(renamed.exit, 1);

    // Misuse is told from the arguments alone and gives 2, where a conversion refused for its
    // losses gives 1. The name a.json.xml is turned down although its ending is right, because a
    // storage object would save it as a.xml.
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
    // Looks over the folder after all the runs above, whether they succeeded, were refused or were
    // misused: no working file of a conversion may stay behind.
    for (const auto& e : std::filesystem::directory_iterator(dir.path))
        EXPECT_FALSE(e.path().filename().string().starts_with(".zolt-convert")) << e.path();
}

// Help that was asked for goes to standard output with exit code 0. The bare "presets" prints the
// same text, but on the error stream and with 2, as for other misuse.
TEST_F(PresetsTest, HelpAndVersion) {
    Ran version = run({"--version"}, dir.path);
    EXPECT_EQ(version.out, std::string("zolt ") + ZOLT_VERSION + "\n");
    Ran help = run({"--help"}, dir.path);
    // Looks for fragments only, so the wording around them may change without breaking the test.
    EXPECT_NE(help.out.find("presets ..."), std::string::npos);
    EXPECT_NE(help.out.find("repl PATCH"), std::string::npos);
    Ran presets_help = presets({"--help"});
    for (const char* usage : {"zolt presets check FILE ...",
                              "zolt presets convert [--lossy] IN OUT", "zolt presets diff A B"})
        EXPECT_NE(presets_help.out.find(usage), std::string::npos) << usage;
    EXPECT_EQ(presets_help.exit, 0);
    Ran bare = presets({});
    // Comparing with the help captured above keeps the two texts the same without repeating them
    // here.
    EXPECT_EQ(bare.err, presets_help.out);
    EXPECT_EQ(bare.exit, 2);
}

}  // namespace
