// Reading and writing preset files: names and formats, what a read replaces,
// the start-up load, backups, dialogs, failing disks, watching the file, and
// what closing or freeing does with unsaved presets.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "storage/storage.h"
#include "tests/storage/fixture.h"
#include "tests/support/ordinary_user.h"
#include "zolt/dialog.h"

namespace vrex::test {
namespace {

using Level = host::ConsoleLevel;
using Lines = std::vector<std::string>;

// Queues one scripted reply for a host dialog. Several calls queue several replies, taken in the
// order a close asks for them: first the save dialog's, then the numbered one's. Cancel needs no
// name or number, hence the defaults.
void answer(host::DialogAnswer::Kind kind, const char* name = "", long number = 0) {
    host::DialogAnswer a;
    a.kind = kind;
    a.name = name;
    a.number = number;
    host::dialog_push(a);
}

// Takes replies until the host has none left. The queue belongs to the host and not to the
// fixture, so a reply that one test or table row did not use would answer a dialog in the next.
void drop_answers() {
    host::DialogAnswer a;
    while (host::dialog_take(&a)) {
    }
}

// Looks at the first byte alone, so it tells the two preset formats apart but does not show that
// the JSON is whole. Tests that need that read the file back or compare its bytes.
bool is_json(const std::string& bytes) {
    return bytes.starts_with("{");
}
bool is_xml(const std::string& bytes) {
    return bytes.starts_with("<?xml");
}

// A storage object "s" (savemode 0 unless a test says otherwise) with the
// clients "a" and "sub::b"; slot 1 holds a = 1, b = 10.
class Files : public FolderFixture {
protected:
    // The write failure, the full disk and the dialog replies are host state shared by the tests,
    // so they are reset here as well as in TearDown. A test that stops at a failed ASSERT skips
    // its own resetting lines.
    void SetUp() override {
        FolderFixture::SetUp();
        drop_answers();
        host::set_write_failure(0);
        host::set_disk_full(false);
    }
    void TearDown() override {
        host::set_write_failure(0);
        host::set_disk_full(false);
        drop_answers();
        FolderFixture::TearDown();
    }

    // Builds the patch in a working order: the storage object, its two clients, the queue, then
    // slot 1. The attrs argument replaces the default list as a whole, so a caller that passes
    // just "@backupmode" no longer sets savemode to 0 and gets the object's own default.
    Object* patch(Patcher* p, std::vector<Atom> attrs = {S("@savemode"), L(0)},
                  const char* name = "s") {
        std::vector<Atom> args{S(name)};
        args.insert(args.end(), attrs.begin(), attrs.end());
        Object* x = obj(make(p, "vrexstorage", args, name));
        // Each call points a and b at the newest patch's clients. A test with two patches must
        // save these pointers and put them back before it uses store or recalled on the first one.
        a = obj(make(p, "vrex", {S("a")}, "a"));
        Patcher* sub = named_subpatcher(p, "sub");
        b = obj(make(sub, "vrex", {S("b")}, "b"));
        // Runs the tasks queued while the objects were made, naming among them, before the first
        // store needs the clients.
        host::run_pending();
        store(x, 1, 1, 10);
        // Drops what building the patch printed, so a test's first look at the replies or the
        // console starts from nothing.
        clear_captured();
        return x;
    }
    // Sets both clients directly and then has the storage object take them into the slot. The two
    // one-atom views share one array: v for a, v + 1 for b. The clients keep the new values, so a
    // later recall proves something only if they have changed since or the slot was replaced.
    void store(Object* x, long slot, long va, long vb) {
        Atom v[2] = {L(va), L(vb)};
        object_setvalueof(a, Atoms(v, 1));
        object_setvalueof(b, Atoms(v + 1, 1));
        send(x, "store", {L(slot)});
    }
    // Runs a message and the queue after it, answering the replies it gave.
    Lines run(Object* x, const char* selector, std::vector<Atom> args = {}) {
        // Clearing first makes the result the replies to this message alone. It empties the
        // console lines too, so console_of after a run shows that run's errors and warnings, and
        // anything wanted from an earlier run must be read before the next one.
        clear_captured();
        send(x, selector, args);
        host::run_pending();
        return replies_of(x);
    }
    // What recalling the slot gives the two clients.
    std::string recalled(Object* x, long slot) {
        // Clears first so that the values store gave the clients are not taken for recalled ones.
        // A client that printed nothing shows as "-", and one that printed more than once shows
        // its last line, as in "int 1 / int 10".
        clear_captured();
        send(x, "recall", {L(slot)});
        host::run_pending();
        Lines ra = replies_of(a);
        Lines rb = replies_of(b);
        return (ra.empty() ? "-" : ra.back()) + " / " + (rb.empty() ? "-" : rb.back());
    }

    // Pumps the queues until `x` replies (a bounded wait for the file watcher,
    // not a timing), answering the replies.
    Lines replies_soon(Object* x) {
        // Waits at most 300 rounds of 10 ms, about three seconds, and gives an empty list if
        // nothing came. It looks at what has been captured since the last clear, so a caller must
        // clear first or it returns at once with an old reply.
        Lines got;
        for (int i = 0; i < 300 && got.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            host::run_pending();
            got = replies_of(x);
        }
        return got;
    }
    // The names in a folder of the test's, sorted.
    Lines listing(const std::string& folder) const {
        // Directory iteration has no set order, so the names are sorted before they are compared.
        // Subfolders and links appear under their own names and are not entered; an empty folder
        // argument lists the test's folder itself.
        Lines names;
        for (const auto& e : std::filesystem::directory_iterator(dir + "/" + folder))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // The clients that store sets and recalled reads, which are those of the latest patch call
    // unless a test points them elsewhere. The patch owns the objects, so both pointers are stale
    // once it is freed.
    Object* a = nullptr;
    Object* b = nullptr;
};

// ---- names and formats ------------------------------------------------------------

TEST_F(Files, TheFormatDecidesTheSuffixAndTheWriteSelectorsSetTheFormat) {
    struct Case {
        const char* selector;
        const char* name;
        const char* reply;
        uint8_t format_after;
    };
    const Case cases[] = {
        {"write", "foo.xml", "write foo.json 1", 0},     // JSON format: the suffix follows it
        {"writexml", "foo.json", "write foo.xml 1", 1},  // and the format stays XML...
        {"write", "bar", "write bar.xml 1", 1},          // ...for the next write
        {"writejson", "a.xml.b", "write a.json 1", 0},
        {"writeagain", "", "write a.json 1", 0},  // the current file
    };
    Object* x = patch(top);
    // The rows share one object and depend on their order: each starts with the format and the
    // current file the row before left. "write bar" gives bar.xml because "writexml" came just
    // before it, and "writeagain" picks up a.json from the fourth row.
    for (const Case& c : cases) {
        std::vector<Atom> args;
        if (*c.name) args.push_back(S(c.name));
        EXPECT_EQ(run(x, c.selector, args), Lines{c.reply}) << c.selector << " " << c.name;
        EXPECT_EQ(storage(x)->file_format, c.format_after) << c.selector << " " << c.name;
    }
    // foo.json is still JSON although "writexml foo.json" ran after it was made: that message
    // changed the suffix and wrote foo.xml beside it.
    EXPECT_TRUE(is_json(contents("foo.json")));
    EXPECT_TRUE(is_xml(contents("foo.xml")));
    EXPECT_TRUE(is_xml(contents("bar.xml")));
    EXPECT_TRUE(is_json(contents("a.json")));
    // The suffix is replaced and not added to the end: "foo.xml" written as JSON must not become
    // foo.xml.json.
    EXPECT_FALSE(exists("foo.xml.json") || exists("a.xml.json"));
    EXPECT_EQ(ask(x, "filename"), "filename a.json");
}

TEST_F(Files, AWriteClearsTheModifiedFlagAndAReadRestoresEverySlot) {
    for (const char* selector : {"writejson", "writexml"}) {
        Object* x = patch(top);
        store(x, 2, 2, 20);
        ASSERT_TRUE(storage(x)->modified);
        Lines reply = run(x, selector, {S("p")});
        ASSERT_EQ(reply.size(), 1u);
        EXPECT_TRUE(reply[0].ends_with(" 1")) << reply[0];
        EXPECT_FALSE(storage(x)->modified);

        // Slot 1 is changed and slot 2 deleted, so the recalls below can give 1 / 10 and 2 / 20
        // only if the read brought both slots back from the file.
        store(x, 1, 5, 50);  // changed after the write: the read puts it back
        send(x, "delete", {L(2)});
        // The expected reply is made from the write's own: the five letters of "write" become
        // "read", so "write p.json 1" turns into "read p.json 1" and the XML round needs no text
        // of its own.
        EXPECT_EQ(run(x, "readagain"), Lines{reply[0].replace(0, 5, "read")}) << selector;
        EXPECT_FALSE(storage(x)->modified);
        EXPECT_EQ(storage(x)->current_a, -1);
        EXPECT_EQ(recalled(x, 1), "int 1 / int 10") << selector;
        EXPECT_EQ(recalled(x, 2), "int 2 / int 20") << selector;
        // The next format starts with an empty patch, so the names "s", "a" and "sub" are free
        // again. Top must point at a live patcher afterwards, since the next round builds in it.
        host::patcher_free(top);
        top = host::patcher_new(gensym("top"));
    }
}

// ---- reading -----------------------------------------------------------------------

TEST_F(Files, OnlyARecognisedFileReplacesTheSlots) {
    Object* x = patch(top);
    write_file("other.json", R"({"something": 1})");
    write_file("plain.txt", "just text\n");
    struct Case {
        const char* name;
        Lines reply;
        Lines errors;
    };
    // A missing file is told by the 0 in the reply alone, while a file that exists but holds no
    // presets also prints an error. In both cases the slots and the current file stay as they
    // were.
    const Case cases[] = {
        {"nope.json", {"read nope.json 0"}, {}},
        {"other.json", {"read other.json 0"}, {"incompatible file type"}},
        {"plain.txt", {"read plain.txt 0"}, {"incompatible file type"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(x, "read", {S(c.name)}), c.reply) << c.name;
        EXPECT_EQ(console_of(x, Level::Error), c.errors) << c.name;
        EXPECT_EQ(recalled(x, 1), "int 1 / int 10") << c.name << ": the slots stay";
        EXPECT_EQ(ask(x, "filename"), "filename \"\"") << c.name;
    }
    // Setting the attribute to a missing file is a read that fails.
    clear_captured();
    object_attr_setsym(x, gensym("filename"), gensym("missing.json"));
    host::run_pending();
    EXPECT_EQ(replies_of(x), Lines{"read missing.json 0"});
    // The attribute reads empty again, so the name of a file that could not be read does not stay
    // behind as the current file.
    EXPECT_EQ(ask(x, "filename"), "filename \"\"");
}

TEST_F(Files, AnXmlFileThatFailsToParseChangesNothing) {
    Object* x = patch(top);
    store(x, 2, 2, 20);
    ASSERT_EQ(run(x, "writexml", {S("q")}), Lines{"write q.xml 1"});
    std::string text = contents("q.xml");
    // Searching from one past the first "<slot" finds the second. The text is cut there and given
    // an unfinished tag, so the first slot is complete and the parser fails only after it has gone
    // past usable data.
    size_t second = text.find("<slot", text.find("<slot") + 1);
    ASSERT_NE(second, std::string::npos);
    write_file("q.xml", text.substr(0, second) + "<slot number=");
    // Makes p.json the current file and JSON the format before the bad read. The checks at the end
    // can then tell whether the failed XML read changed the name, the default name or the format.
    ASSERT_EQ(run(x, "writejson", {S("p")}), Lines{"write p.json 1"});
    // Slot 1 now holds 7 and 70 in memory while the broken file holds 1 and 10. A read that
    // applied slots as it parsed them would recall 1 / 10.
    store(x, 1, 7, 70);
    EXPECT_EQ(run(x, "read", {S("q.xml")}), Lines{"read q.xml 0"});
    Lines errors = console_of(x, Level::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].starts_with("error reading file at byte offset ")) << errors[0];
    EXPECT_EQ(recalled(x, 1), "int 7 / int 70") << "not what the file held before the error";
    clear_captured();
    send(x, "getslotlist");
    EXPECT_EQ(replies_of(x), Lines{"slotlist 1 2"});
    EXPECT_TRUE(storage(x)->modified);
    EXPECT_EQ(ask(x, "filename"), "filename p.json");
    EXPECT_EQ(text_of(storage(x)->default_file_name), "p.json");
    EXPECT_EQ(storage(x)->file_format, 0) << "still JSON";
}

TEST_F(Files, TheStartUpLoadOfAMissingJsonFileFindsTheXmlFile) {
    {
        Object* writer = patch(top);
        ASSERT_EQ(run(writer, "writexml", {S("p")}), Lines{"write p.xml 1"});
        // The writer goes away with its patch, so the object made next can know the presets only
        // from the file.
        host::patcher_free(top);
        top = host::patcher_new(gensym("top"));
        clear_captured();
    }
    // The second argument names the file to load at start-up, without a suffix. No p.json exists,
    // so the load goes on to p.xml and takes the XML format from it. The client sub::b is not made
    // here, and the read still succeeds.
    Object* x = obj(make(top, "vrexstorage", {S("s"), S("p"), S("@savemode"), L(0)}, "s"));
    a = obj(make(top, "vrex", {S("a")}, "a"));
    host::run_pending();
    EXPECT_EQ(replies_of(x), Lines{"read p.xml 1"});
    EXPECT_EQ(storage(x)->file_format, 1);
    EXPECT_EQ(ask(x, "filename"), "filename p.xml");
    EXPECT_EQ(run(x, "writeagain"), Lines{"write p.xml 1"}) << "later writes keep the format";

    Object* y = obj(make(top, "vrexstorage", {S("t"), S("q"), S("@savemode"), L(0)}, "t"));
    host::run_pending();
    EXPECT_EQ(replies_of(y), Lines{"read q.json 0"}) << "neither exists: the name as given";
    EXPECT_EQ(storage(y)->file_format, 0);

    // The start-up load finds this file, as there is no r.json, but the text ends inside a tag.
    // The reply therefore names r.xml with a 0, and the format stays at JSON because it changes
    // only with a read that works.
    write_file("r.xml", "<?xml version=\"1.0\"?>\n<vrexstorage name = \"u\">\n<slot");
    clear_captured();
    Object* z = obj(make(top, "vrexstorage", {S("u"), S("r"), S("@savemode"), L(0)}, "u"));
    host::run_pending();
    EXPECT_EQ(replies_of(z), Lines{"read r.xml 0"});
    EXPECT_EQ(storage(z)->file_format, 0) << "an XML file that fails leaves the format";
}

// ---- backups -----------------------------------------------------------------------

TEST_F(Files, BackupsKeepThePreviousVersionsOldestDropped) {
    struct Case {
        long backupmode;
        Lines kept;  // file: the value of a in slot 1 it holds
    };
    // Four writes store 1 to 4 in turn. With three backups, write 2 keeps 1, write 3 keeps 2 and
    // 1, and write 4 keeps 3, 2 and 1, newest first. As a signed byte 200 is 200 - 256 = -56,
    // which counts as no backups.
    const Case cases[] = {
        {0, {}},                // none
        {1, {"p.bak.json:3"}},  // one, replaced by each write
        // Shifted by each write, the oldest dropped.
        {3, {"p.bak.json:3", "p_1.bak.json:2", "p_2.bak.json:1"}},
        {-1, {}},   // below the byte's range: none
        {200, {}},  // a byte above 127 is negative: none, and no endless loop
        {255, {}},  // the largest byte, -1
    };
    for (const Case& c : cases) {
        Object* x = patch(top, {S("@savemode"), L(0), S("@backupmode"), L(c.backupmode)});
        for (long v = 1; v <= 4; ++v) {
            store(x, 1, v, 10 * v);
            ASSERT_EQ(run(x, "write", {S("p")}), Lines{"write p.json 1"});
            if (v == 1) {
                EXPECT_FALSE(exists("p.bak.json")) << "no backup of a new file";
            }
        }
        Lines kept;
        // One more name than the largest count is tried, so with three backups a p_3.bak.json
        // would show up in the list as a fourth version.
        for (const char* name : {"p.bak.json", "p_1.bak.json", "p_2.bak.json", "p_3.bak.json"}) {
            if (!exists(name)) continue;
            // Each backup is a whole preset file: read it back to see which version.
            EXPECT_EQ(run(x, "read", {S(name)}), Lines{std::string("read ") + name + " 1"});
            std::string value = recalled(x, 1);
            // Takes the number between "int " and the next space: from "int 3 / int 30" it cuts
            // "3", so the entry reads "p.bak.json:3".
            kept.push_back(std::string(name) + ":" + value.substr(4, value.find(' ', 4) - 4));
        }
        EXPECT_EQ(kept, c.kept) << "backupmode " << c.backupmode;
        host::patcher_free(top);
        top = host::patcher_new(gensym("top"));
        // The next row must start without p.json: a file left from this row would get a backup on
        // the first write, and old backups would be counted as new ones.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
}

// ---- dialogs -----------------------------------------------------------------------

TEST_F(Files, WithoutANameTheDialogsChooseTheFile) {
    Object* x = patch(top);
    EXPECT_EQ(run(x, "write"), Lines{"write <none> 0"}) << "nothing scripted: cancelled";
    EXPECT_TRUE(storage(x)->modified);
    // Cancelling still leaves a name to offer next time, the object's own name with the suffix of
    // the current format.
    EXPECT_EQ(storage(x)->default_file_name, gensym("s.json"));

    answer(host::DialogAnswer::Save, "chosen.xml");  // the dialog had JSON selected
    EXPECT_EQ(run(x, "writeagain"), Lines{"write chosen.json 1"}) << "no current file: a dialog";
    EXPECT_TRUE(is_json(contents("chosen.json")));

    // The name typed ends in .json, but "writexml" has already settled the format, so only.xml is
    // written. The format is then XML, which is why reading chosen.json afterwards has to bring it
    // back to 0.
    answer(host::DialogAnswer::Save, "only.json");
    EXPECT_EQ(run(x, "writexml"), Lines{"write only.xml 1"}) << "the dialog offers XML only";
    EXPECT_TRUE(is_xml(contents("only.xml")));

    EXPECT_EQ(run(x, "read"), Lines{"read <none> 0"});
    answer(host::DialogAnswer::Open, "chosen.json");
    EXPECT_EQ(run(x, "read"), Lines{"read chosen.json 1"});
    EXPECT_EQ(storage(x)->file_format, 0);
}

// ---- failing disks -------------------------------------------------------------------

TEST_F(Files, AWriteThatFailsKeepsTheOldFileItsBackupsAndTheModifiedFlag) {
    struct Case {
        const char* selector;
        const char* file;
        const char* backup;
        bool full;  // else one failing write
    };
    const Case cases[] = {
        {"writejson", "p.json", "p.bak.json", false},
        {"writejson", "p.json", "p.bak.json", true},
        {"writexml", "p.xml", "p.bak.xml", false},
        {"writexml", "p.xml", "p.bak.xml", true},
    };
    for (const Case& c : cases) {
        Object* x = patch(top, {S("@backupmode"), L(2)});
        store(x, 1, 1, 10);
        ASSERT_EQ(run(x, c.selector, {S("p")}), Lines{std::string("write ") + c.file + " 1"});
        store(x, 1, 2, 20);
        ASSERT_EQ(run(x, c.selector, {S("p")}), Lines{std::string("write ") + c.file + " 1"});
        std::string before = contents(c.file);
        std::string backup_before = contents(c.backup);
        // Inserts "_1" after the first letter, so "p.bak.json" becomes "p_1.bak.json", the name
        // the older backup has once the backups shift.
        const std::string older = std::string(c.backup).replace(1, 0, "_1");
        // The folder is not emptied between rows, so the second row of a format finds the first
        // row's files and may already have this backup. That is why its presence is compared with
        // what it was before and not with a fixed value.
        const bool older_before = exists(older);
        store(x, 1, 9, 90);
        // A full disk lasts until it is switched off, while a write failure of 1 hits the next
        // write alone. Both are undone before the files are examined.
        if (c.full)
            host::set_disk_full(true);
        else
            host::set_write_failure(1);
        EXPECT_EQ(run(x, "writeagain"), Lines{std::string("write ") + c.file + " 0"})
            << c.file << (c.full ? " on a full disk" : "");
        host::set_disk_full(false);
        host::set_write_failure(0);
        EXPECT_EQ(contents(c.file), before) << c.file;
        EXPECT_EQ(contents(c.backup), backup_before) << c.file << ": the backups stay as they were";
        EXPECT_EQ(exists(older), older_before) << c.file << ": no backup shifted";
        EXPECT_TRUE(storage(x)->modified) << c.file << ": the presets are not saved";
        // Holds when either channel has a line, because the failure may be told as an error or as
        // a plain post.
        EXPECT_FALSE(console_of(x, Level::Error).empty() && console_of(x, Level::Post).empty())
            << c.file << ": the failure is told";
        host::patcher_free(top);
        top = host::patcher_new(gensym("top"));
    }
}

// Every write a save makes (the file, its backups) failing in turn, each on
// a fresh folder: the file is the old one (the presets unsaved) or the whole
// new one, every backup is a whole earlier version, never part of one, and a
// save that tells no failure has shifted the backups once.
TEST_F(Files, EachWriteOfASaveFailingInTurnLosesNothing) {
    for (const char* selector : {"writejson", "writexml"}) {
        SCOPED_TRACE(selector);
        const std::string ext = selector == std::string("writejson") ? "json" : "xml";
        const std::string file = "p." + ext, bak = "p.bak." + ext, older = "p_1.bak." + ext;
        bool clean = false;
        // nth picks which write of the save fails. Once nth is larger than the number of writes a
        // save makes, nothing fails, the save goes through without an error and the loop ends. The
        // limit of 100 stops a save that never gets there, and the check after the loop reports
        // it.
        for (long nth = 1; nth <= 100 && !clean; ++nth) {
            SCOPED_TRACE("write " + std::to_string(nth) + " fails");
            Object* x = patch(top, {S("@backupmode"), L(2)});
            for (long slot = 2; slot <= 40; ++slot) store(x, slot, slot, -slot);
            // Leaves three known versions: a is 2 in the file, 1 in its backup and 0 in the older
            // one. They are versions[0], [1] and [2] below.
            for (int i = 0; i < 3; ++i) {
                store(x, 1, i, i);
                ASSERT_EQ(run(x, selector, {S("p")}), Lines{"write " + file + " 1"});
            }
            const std::string versions[] = {contents(file), contents(bak), contents(older)};
            store(x, 1, 99, 99);
            clear_captured();
            host::set_write_failure(nth);
            Lines out = run(x, "writeagain");
            host::set_write_failure(0);
            // Must be read here, because the run that writes q further down clears the console.
            const bool told = !console_of(x, Level::Error).empty();
            const std::string now = contents(file);
            // Three outcomes are allowed: a refused write that leaves the old file and the
            // modified flag, a new file with an error told, for example about a backup, and a new
            // file with no error. Only the last ends the loop.
            if (out == Lines{"write " + file + " 0"}) {
                EXPECT_EQ(now, versions[0]);
                EXPECT_TRUE(storage(x)->modified);
            } else {
                ASSERT_EQ(out, Lines{"write " + file + " 1"});
                // Writes the same presets again with no failure set. A file that is whole must
                // match this one byte for byte.
                ASSERT_EQ(run(x, selector, {S("q")}), Lines{"write q." + ext + " 1"});
                EXPECT_EQ(now, contents("q." + ext)) << "the new file is whole";
                clean = !told;
            }
            for (const std::string& backup : {bak, older}) {
                const std::string b = contents(backup);
                // A failure may come before, during or after the shift of the backups, so any of
                // the three earlier versions is accepted in either place. Part of a file or the
                // new presets are not.
                EXPECT_TRUE(b == versions[0] || b == versions[1] || b == versions[2])
                    << backup << " is no whole earlier version";
            }
            if (clean) {
                // A save without an error has shifted once: the file it replaced (a = 2) is now
                // the backup and the former backup (a = 1) the older one.
                EXPECT_EQ(contents(bak), versions[0]);
                EXPECT_EQ(contents(older), versions[1]);
            }
            host::patcher_free(top);
            top = host::patcher_new(gensym("top"));
            for (const auto& f : std::filesystem::directory_iterator(dir)) std::filesystem::remove(f);
        }
        EXPECT_TRUE(clean) << "no save went through";
    }
}

TEST_F(Files, AWriteToAMissingFolderOrToAFolderAloneIsRefusedWithAnError) {
    for (const char* selector : {"writejson", "writexml"}) {
        for (std::string target : {dir + "/nowhere/p", dir + "/"}) {
            Object* x = patch(top);
            EXPECT_EQ(run(x, selector, {S(target.c_str())}), Lines{"write <none> 0"})
                << selector << " " << target;
            Lines errors = console_of(x, Level::Error);
            ASSERT_EQ(errors.size(), 1u) << selector << " " << target;
            EXPECT_NE(errors[0].find(target), std::string::npos) << errors[0];
            EXPECT_TRUE(storage(x)->modified) << selector;
            // Also shows that no temporary file or backup is left behind by the refused write.
            EXPECT_TRUE(std::filesystem::is_empty(dir)) << "nothing written for " << target;
            host::patcher_free(top);
            top = host::patcher_new(gensym("top"));
        }
    }
}

// ---- links, permissions and what no file holds ------------------------------------------

TEST_F(Files, AWriteThroughALinkReplacesTheFileItNamesWithBackupsBesideIt) {
    struct Case {
        const char* selector;
        const char* link;
        const char* target;
        Lines beside_target;
    };
    const Case cases[] = {
        {"writejson", "p.json", "real.json", {"real.bak.json", "real.json"}},
        {"writexml", "p.xml", "real.xml", {"real.bak.xml", "real.xml"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selector);
        std::filesystem::create_directories(dir + "/store");
        // Dangling at first: the first write makes the file it names.
        std::filesystem::create_symlink(std::string("store/") + c.target, dir + "/" + c.link);
        Object* x = patch(top, {S("@savemode"), L(0), S("@backupmode"), L(1)});
        const std::string done = std::string("write ") + c.link + " 1";
        ASSERT_EQ(run(x, c.selector, {S("p")}), Lines{done});
        store(x, 1, 2, 20);
        ASSERT_EQ(run(x, "writeagain"), Lines{done});
        // A save that put a new file in place of the link itself would leave a plain file here and
        // the old presets in store. The listings that follow also show that nothing was left
        // beside the link.
        EXPECT_TRUE(std::filesystem::is_symlink(dir + "/" + c.link));
        EXPECT_EQ(listing(""), (Lines{c.link, "store"}));
        EXPECT_EQ(listing("store"), c.beside_target);
        EXPECT_EQ(run(x, "read", {S(c.link)}), Lines{std::string("read ") + c.link + " 1"});
        EXPECT_EQ(recalled(x, 1), "int 2 / int 20");
        // The first name in beside_target is the backup, since "real.bak" sorts before "real.json"
        // and "real.xml". The read is given the path with its folder but replies with the bare
        // file name.
        const std::string backup = "store/" + c.beside_target[0];
        EXPECT_EQ(run(x, "read", {S(backup.c_str())}), Lines{"read " + c.beside_target[0] + " 1"});
        EXPECT_EQ(recalled(x, 1), "int 1 / int 10") << "the backup holds the version before";
        host::patcher_free(top);
        top = host::patcher_new(gensym("top"));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
}

TEST_F(Files, AFileTheUserMayNotWriteIsRefusedWithTheFormatsFailure) {
    struct Case {
        const char* selector;
        const char* file;
        const char* error;
    };
    const Case cases[] = {
        {"writejson", "p.json", "could not write file p.json"},
        {"writexml", "p.xml", "could not create file (-1)"},
    };
    // Anyone may make files in the folder: only the file's own mode refuses.
    std::filesystem::permissions(dir, std::filesystem::perms::all);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selector);
        Object* x = patch(top, {S("@savemode"), L(0), S("@backupmode"), L(2)});
        ASSERT_EQ(run(x, c.selector, {S("p")}), Lines{std::string("write ") + c.file + " 1"});
        const std::string before = contents(c.file);
        // Takes write permission from everyone, the owner included, while the folder stays open to
        // all. A save that swaps in a new file could still succeed in such a folder, so the
        // refusal has to come from the file's own mode.
        std::filesystem::permissions(dir + "/" + c.file, std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::group_read |
                                                             std::filesystem::perms::others_read);
        store(x, 1, 2, 20);
        // What is seen as the ordinary user comes back as one string, with the replies, the errors
        // and the flag in a fixed order, so a single comparison outside covers the whole outcome.
        std::string got = testsupport::as_ordinary_user([&] {
            Lines replies = run(x, "writeagain");
            Lines errors = console_of(x, Level::Error);
            std::string out;
            for (const std::string& line : replies) out += "reply: " + line + "\n";
            for (const std::string& line : errors) out += "error: " + line + "\n";
            out += storage(x)->modified ? "modified\n" : "saved\n";
            return out;
        });
        EXPECT_EQ(got,
                  std::string("reply: write ") + c.file + " 0\nerror: " + c.error + "\nmodified\n");
        EXPECT_EQ(contents(c.file), before);
        EXPECT_EQ(listing(""), Lines{c.file}) << "no backup of a file that is not written";

        // Root may write it, as the system allows.
        if (geteuid() == 0) {
            // Comes after the checks on the contents and the listing, because this write succeeds
            // and changes both.
            EXPECT_EQ(run(x, "writeagain"), Lines{std::string("write ") + c.file + " 1"});
            EXPECT_FALSE(storage(x)->modified);
        }
        host::patcher_free(top);
        top = host::patcher_new(gensym("top"));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        // The folder was made anew with the default permissions, so it is opened again for the
        // next row's ordinary user.
        std::filesystem::permissions(dir, std::filesystem::perms::all);
    }
}

TEST_F(Files, AWriteWhileSlot0IsUsedWarnsOnceThatItIsNotSaved) {
    Object* x = patch(top);
    for (const char* selector : {"writejson", "writexml"}) {
        EXPECT_EQ(run(x, selector, {S("p")}).size(), 1u);
        EXPECT_EQ(console_of(x, Level::Warning), Lines{}) << selector << " without slot 0";
    }
    store(x, 0, 5, 50);
    // Each run clears the console, so the single expected line means one warning for each write,
    // whatever the format and however many slots there are.
    for (const char* selector : {"writejson", "writexml", "writeagain"}) {
        EXPECT_EQ(run(x, selector, {S("p")}).size(), 1u);
        EXPECT_EQ(console_of(x, Level::Warning), Lines{"slot 0 is not saved in preset files"})
            << selector;
    }
    // With no name and no scripted reply the dialog counts as cancelled. The warning belongs to a
    // write that takes place, not to the message that asks for one.
    EXPECT_EQ(run(x, "write"), Lines{"write <none> 0"});
    EXPECT_EQ(console_of(x, Level::Warning), Lines{}) << "a cancelled dialog writes nothing";
}

// ---- watching the file -----------------------------------------------------------------

TEST_F(Files, WithAutowatchAnOutsideChangeOfTheCurrentFileIsReadAgain) {
    Object* x = patch(top, {S("@savemode"), L(0), S("@autowatch"), L(1)});
    // The file moves from p to other and back to p, so a watcher still following other.json would
    // show up as an unwanted read below.
    ASSERT_EQ(run(x, "write", {S("p")}), Lines{"write p.json 1"});
    ASSERT_EQ(run(x, "write", {S("other")}), Lines{"write other.json 1"});
    ASSERT_EQ(run(x, "write", {S("p")}), Lines{"write p.json 1"});
    std::string saved = contents("p.json");
    clear_captured();

    write_file("other.json", contents("other.json"));  // not the current file
    // That nothing happens can only be checked after giving the watcher time to report a change.
    // Unlike replies_soon, this wait cannot end early.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    host::run_pending();
    EXPECT_EQ(replies_of(x), Lines{}) << "its own writes and other files are no change";

    // Memory now holds 4 and 40 while the file keeps 1 and 10, so the recall after the watched
    // change shows that the file really was read.
    store(x, 1, 4, 40);
    write_file("p.json", saved + "\n");  // other bytes, the same presets
    EXPECT_EQ(replies_soon(x), Lines{"read p.json 1"});
    EXPECT_EQ(recalled(x, 1), "int 1 / int 10");

    // Turned off, the watcher goes.
    object_attr_setlong(x, gensym("autowatch"), 0);
    EXPECT_EQ(storage(x)->file_watcher, nullptr);
}

TEST_F(Files, WithAutowatchAFileReachedThroughALinkIsWatched) {
    std::filesystem::create_directories(dir + "/store");
    std::filesystem::create_symlink("store/real.json", dir + "/p.json");
    Object* x = patch(top, {S("@savemode"), L(0), S("@autowatch"), L(1)});
    ASSERT_EQ(run(x, "write", {S("p")}), Lines{"write p.json 1"});
    std::string saved = contents("store/real.json");
    store(x, 1, 4, 40);
    clear_captured();
    // The change is made to the file behind the link, in another folder, and the link itself is
    // untouched. A watcher that looked only at the link's own folder would miss it, and the reply
    // still gives the link's name.
    write_file("store/real.json", saved + "\n");
    EXPECT_EQ(replies_soon(x), Lines{"read p.json 1"});
    EXPECT_EQ(recalled(x, 1), "int 1 / int 10");
}

TEST_F(Files, TwoObjectsSharingAFileEachReadWhatTheOtherWrites) {
    // Two patches, each with a storage object and clients a and sub::b of its own.
    struct Side {
        Object* x;
        Object* a;
        Object* b;
    };
    // The values in braces are evaluated from left to right, so patch has already set a and b when
    // they are copied into the side. In any other order s1 would hold null pointers and s2 the
    // clients of s1.
    Side s1{patch(top, {S("@savemode"), L(0), S("@autowatch"), L(1)}, "s1"), a, b};
    Patcher* other = host::patcher_new(gensym("other"));
    Side s2{patch(other, {S("@savemode"), L(0), S("@autowatch"), L(1)}, "s2"), a, b};
    ASSERT_EQ(run(s1.x, "write", {S("p")}), Lines{"write p.json 1"});
    // Reading p.json makes it the second object's current file, and so the file it watches.
    ASSERT_EQ(run(s2.x, "read", {S("p.json")}), Lines{"read p.json 1"});
    for (auto [writer, reader, va] : {std::tuple{s2, s1, 2L}, std::tuple{s1, s2, 3L}}) {
        // The helpers store and recalled work through a and b, so these are turned to the writer's
        // clients for the store and to the reader's for the recall.
        a = writer.a;
        b = writer.b;
        store(writer.x, 1, va, 10 * va);
        ASSERT_EQ(run(writer.x, "writeagain"), Lines{"write p.json 1"});
        EXPECT_EQ(replies_soon(reader.x), Lines{"read p.json 1"}) << "the other's write is news";
        // By now the reader has had its notice, so the writer has had time for one too. Running
        // the queue once more and still finding only the write's reply shows that an object does
        // not read back its own save.
        host::run_pending();
        EXPECT_EQ(replies_of(writer.x), Lines{"write p.json 1"}) << "its own write is none";
        a = reader.a;
        b = reader.b;
        std::string want = "int " + std::to_string(va) + " / int " + std::to_string(10 * va);
        EXPECT_EQ(recalled(reader.x, 1), want);
    }
    host::patcher_free(other);
}

TEST_F(Files, ALateFilechangedForThePreviousFileReadsNothing) {
    Object* x = patch(top, {S("@savemode"), L(0), S("@autowatch"), L(1)});
    ASSERT_EQ(run(x, "write", {S("p")}), Lines{"write p.json 1"});
    store(x, 1, 2, 20);
    ASSERT_EQ(run(x, "write", {S("q")}), Lines{"write q.json 1"});
    // Loading p and then q makes q.json the current file, with a = 2, and p.json truly the
    // previous one. Slot 1 then gets 3 and 30, which a needless read would overwrite.
    ASSERT_EQ(run(x, "read", {S("p.json")}), Lines{"read p.json 1"});
    ASSERT_EQ(run(x, "read", {S("q.json")}), Lines{"read q.json 1"});
    store(x, 1, 3, 30);  // unsaved edits of the file loaded since
    const int64_t folder = storage(x)->file_path;
    clear_captured();
    // The first notice has the right folder but the previous file's name, the second the right
    // name but another folder. Both are ignored, so name and folder must both match the current
    // file.
    object_method_imp(x, gensym("filechanged"), gensym("p.json"), folder);
    object_method_imp(x, gensym("filechanged"), gensym("q.json"), int64_t{folder + 1});
    host::run_pending();
    EXPECT_EQ(replies_of(x), Lines{});
    EXPECT_TRUE(storage(x)->modified);
    EXPECT_EQ(recalled(x, 1), "int 3 / int 30");
    // The current file's own change is read.
    clear_captured();
    object_method_imp(x, gensym("filechanged"), gensym("q.json"), folder);
    host::run_pending();
    EXPECT_EQ(replies_of(x), Lines{"read q.json 1"});
    EXPECT_EQ(recalled(x, 1), "int 2 / int 20");
}

// ---- closing and freeing ----------------------------------------------------------------

TEST_F(Files, SavemodeDecidesWhatClosingDoesWithUnsavedPresets) {
    struct Case {
        long savemode;
        bool has_file;
        Lines replies;  // when the patch closes
        // Tells whether closing opens the save dialog: in mode 1 in any case, in mode 3 only when
        // there is no current file to write to.
        bool dialog() const { return savemode == 1 || (savemode == 3 && !has_file); }
    };
    // Modes 0 and 2 close here without a write or a question. Mode 3 writes to the current file by
    // itself and falls back to the dialog when there is none.
    const Case cases[] = {
        {0, true, {}},
        {1, false, {"write <none> 0"}},  // the save dialog, cancelled
        {1, true, {"write <none> 0"}},   // a dialog even with a current file
        {2, true, {}},
        {3, true, {"write p.json 1"}},
        {3, false, {"write <none> 0"}},
    };
    for (const Case& c : cases) {
        Patcher* p = host::patcher_new(gensym("closing"));
        Object* x = patch(p, {S("@savemode"), L(c.savemode)});
        if (c.has_file) {
            ASSERT_EQ(run(x, "write", {S("p")}), Lines{"write p.json 1"});
        }
        store(x, 1, 3, 30);
        clear_captured();
        if (c.dialog()) {
            answer(host::DialogAnswer::Cancel);
            answer(host::DialogAnswer::Number, "", 1);  // "Close patcher anyway?": yes
        }
        // The object asks about its presets only while the patch itself counts as saved; for a
        // changed patch it leaves the question to the host. Building the patch may have marked it
        // changed, so the flag is cleared just before closing.
        jpatcher_set_dirty(p, false);
        EXPECT_TRUE(host::patcher_close(p)) << "savemode " << c.savemode;
        Lines got;
        // Picks the object's lines by the "s: " in front of them and cuts off those three
        // characters. This way x is not used after its patch has closed.
        for (const std::string& line : all_replies())
            if (line.starts_with("s: ")) got.push_back(line.substr(3));
        EXPECT_EQ(got, c.replies) << "savemode " << c.savemode << (c.has_file ? " with a file" : "");
        // A reply left over here would be taken by a dialog of the next row.
        drop_answers();
        std::filesystem::remove(dir + "/p.json");
    }
}

TEST_F(Files, DecliningToCloseKeepsThePatchAndAsksAgainNextTime) {
    Patcher* p = host::patcher_new(gensym("closing"));
    Object* x = patch(p, {S("@savemode"), L(1)});
    answer(host::DialogAnswer::Cancel);
    answer(host::DialogAnswer::Number, "", 2);  // keep it open
    jpatcher_set_dirty(p, false);
    ASSERT_FALSE(host::patcher_close(p));
    EXPECT_EQ(replies_of(x), Lines{"write <none> 0"});
    // The guard must be down again after a refused close, or the next attempt would not ask.
    EXPECT_FALSE(storage(x)->close_guard);

    clear_captured();
    // A name without a suffix is enough: the JSON format makes it kept.json.
    answer(host::DialogAnswer::Save, "kept");
    EXPECT_TRUE(host::patcher_close(p)) << "asked again: saved this time";
    EXPECT_TRUE(is_json(contents("kept.json")));
}

TEST_F(Files, AFailedWriteOnCloseAsksAsACancelledDialogDoes) {
    Patcher* p = host::patcher_new(gensym("closing"));
    Object* x = patch(p, {S("@savemode"), L(3)});
    ASSERT_EQ(run(x, "write", {S("p")}), Lines{"write p.json 1"});
    store(x, 1, 3, 30);
    host::set_disk_full(true);
    // Mode 3 with a current file writes without a save dialog, so the one reply queued is for the
    // question that follows the failed write. Its 0 keeps the patch open, as 2 does in the test
    // before.
    answer(host::DialogAnswer::Number, "", 0);
    jpatcher_set_dirty(p, false);
    ASSERT_FALSE(host::patcher_close(p)) << "the unsaved presets are not silently dropped";
    host::set_disk_full(false);
    EXPECT_TRUE(storage(x)->modified);
    // With room on the disk the same close writes p.json and goes through. No reply is queued, so
    // a second question could not be answered with a yes.
    EXPECT_TRUE(host::patcher_close(p));
}

TEST_F(Files, ANotSavedPatchLeavesTheQuestionToTheHost) {
    Patcher* p = host::patcher_new(gensym("closing"));
    patch(p, {S("@savemode"), L(1)});
    jpatcher_set_dirty(p, true);
    answer(host::DialogAnswer::Cancel);
    answer(host::DialogAnswer::Number, "", 2);  // would keep it open if asked
    EXPECT_TRUE(host::patcher_close(p));
    // One reply still waiting is enough to show that no dialog took both. TearDown drops whatever
    // remains.
    host::DialogAnswer left;
    EXPECT_TRUE(host::dialog_take(&left)) << "no question was asked";
}

TEST_F(Files, FreeingTheObjectRunsTheCloseProtectionOnce) {
    Object* x = patch(top, {S("@savemode"), L(1)});
    jpatcher_set_dirty(top, false);
    // The storage object is the first one patch makes, so its box comes first in the patcher. The
    // assertion guards that order.
    Box* box = jpatcher_get_firstobject(top);
    ASSERT_EQ(jbox_get_object(box), x);
    host::box_free(box);
    Lines writes;
    for (const std::string& line : all_replies())
        if (line.starts_with("s: write")) writes.push_back(line);
    EXPECT_EQ(writes, Lines{"s: write <none> 0"});
    Lines asked;
    // The question is posted for no object, so it is looked up under null. One write line and one
    // question mean that freeing the box does not run the protection a second time.
    for (const std::string& line : console_of(nullptr, Level::Post))
        if (line.starts_with("question:")) asked.push_back(line);
    EXPECT_EQ(asked.size(), 1u);
}

TEST_F(Files, TheCurrentFileIsReportedAsUsedUnlessFileusagemodeSaysNot) {
    Object* x = patch(top);
    host::FileUsage none;
    host::patcher_fileusage(top, &none);
    EXPECT_TRUE(none.files.empty()) << "no current file";
    ASSERT_EQ(run(x, "write", {S("p")}), Lines{"write p.json 1"});
    host::FileUsage used;
    host::patcher_fileusage(top, &used);
    ASSERT_EQ(used.files.size(), 1u);
    EXPECT_EQ(used.files[0].first, "p.json");
    // The file was written by name alone, so it lies in the default folder. Comparing folders
    // leaves aside how the reported path is put together.
    EXPECT_EQ(path_folder(used.files[0].second), path_folder(path_getdefault()));
    // The current file stays set; the mode alone keeps it out of the report.
    object_attr_setlong(x, gensym("fileusagemode"), 1);
    host::FileUsage off;
    host::patcher_fileusage(top, &off);
    EXPECT_TRUE(off.files.empty());
}

}  // namespace
}  // namespace vrex::test
