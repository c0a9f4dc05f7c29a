// The storage object's creation, start-up, renaming and free routine, driven
// through the real host.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>

#include "files/file_name.h"
#include "storage/storage.h"
#include "tests/storage/fixture.h"

namespace vrex::test {
namespace {

using Lifecycle = HostFixture;
using Level = host::ConsoleLevel;

// Matches whole strings, so a longer captured line that only contains the text is not counted.
long count(const std::vector<std::string>& lines, const std::string& line) {
    return std::count(lines.begin(), lines.end(), line);
}

// Covers the leading arguments up to the first "@": an optional name, then an optional file name.
// In these rows the file keeps what stands before its first dot and gets ".json": "a.xml.b" gives
// "a.json". "@greedy" begins the attributes, so it is not taken for a file name.
TEST_F(Lifecycle, CreationArgumentsNameTheObjectAndItsDefaultFile) {
    struct Case {
        std::vector<Atom> args;
        const char* name;  // null: a generated name
        const char* file;  // null: the name with ".json"
        // True when the arguments begin with a name. The explicit file name is then filled even if
        // no file was given: "a" alone gives "a.json".
        bool explicit_name;
    } cases[] = {
        {{}, nullptr, nullptr, false},
        {{S("a")}, "a", "a.json", true},
        {{S("a"), S("b.xml")}, "a", "b.json", true},
        {{S("a"), S("x.json.xml")}, "a", "x.json", true},
        {{S("a"), S("a.xml.b")}, "a", "a.json", true},
        {{S("a"), S("@greedy"), L(1)}, "a", "a.json", true},
    };
    for (const Case& c : cases) {
        Box* b = make(top, "vrexstorage", c.args);
        Storage* x = storage(b);
        ASSERT_NE(x, nullptr);
        // A generated name cannot be predicted, so it is read back once and checked by pattern.
        // The comparisons below then prove that it stays the same through start-up and reaches the
        // box.
        std::string name = c.name ? c.name : text_of(x->name);
        if (!c.name) {
            EXPECT_TRUE(std::regex_match(name, std::regex("u[0-9]{9}"))) << name;
        }
        std::string file = c.file ? c.file : name + ".json";
        // The first pass sees what creation alone has set; the second runs the scheduled start-up
        // and expects the same values, so start-up must not rebuild either file name differently.
        for (bool started : {false, true}) {
            if (started) host::run_pending();
            SCOPED_TRACE(name + (started ? " after start-up" : " before start-up"));
            EXPECT_EQ(text_of(x->name), name);
            EXPECT_EQ(text_of(x->default_file_name), file);
            EXPECT_EQ(text_of(x->explicit_file_name), c.explicit_name ? file : "(none)");
        }
        EXPECT_EQ(text_of(jbox_get_varname(b)), name) << "start-up names the box";
        // Five rows share the name "a". A box left in the patcher would keep it, and the host
        // gives a numbered name to a newcomer that asks for one already in use.
        host::box_free(b);
    }
}

// The fields no attribute shows start as creation must leave them: no slot
// recalled or stored yet, one current atom (the long -1), the next recall
// sending every client, and nothing under way.
TEST_F(Lifecycle, CreationGivesEveryInternalFieldItsStartValue) {
    Box* b = make(top, "vrexstorage", {S("s")});
    // As start-up runs between the two passes, a field it disturbs fails under the "after
    // start-up" trace.
    for (bool started : {false, true}) {
        if (started) host::run_pending();
        SCOPED_TRACE(started ? "after start-up" : "before start-up");
        const Storage* x = storage(b);
        EXPECT_EQ(x->current_a, -1);
        EXPECT_EQ(x->current_b, -1);
        EXPECT_EQ(x->last_stored, -1);
        EXPECT_EQ(x->current_count, 1);
        EXPECT_EQ(x->current_atoms[0].a_type, AtomType::Long);
        EXPECT_EQ(atom_getlong(&x->current_atoms[0]), -1);
        EXPECT_EQ(x->force_send, 1);
        EXPECT_EQ(x->edited, 0);
        EXPECT_EQ(x->modified, 0);
        EXPECT_EQ(x->recalling, 0);
        EXPECT_EQ(x->close_guard, 0);
        EXPECT_EQ(x->writing, 0);
        EXPECT_EQ(x->file_format, FORMAT_JSON);
        EXPECT_EQ(x->file_path, 0);
        EXPECT_EQ(x->xml.depth, 0);
        EXPECT_EQ(x->xml.slot, -1);
        EXPECT_EQ(x->xml.slot_name, gensym(""));
        EXPECT_TRUE(x->slot_maps.empty());
        EXPECT_TRUE(x->slot_maps.names().empty());
    }
    // Read once start-up has already run: the flag tells how the object was started and is not
    // cleared when the task is done.
    EXPECT_EQ(storage(b)->startup_scheduled, 1) << "made at run time";
}

TEST_F(Lifecycle, CreatedWhileLoadingStartsOnLoadbang) {
    // The process id keeps test processes that run side by side from sharing a file.
    std::filesystem::path file = std::filesystem::temp_directory_path() /
                                 ("vrex_lifecycle_" + std::to_string(::getpid()) + ".ztt");
    // The temporary stream is closed at the end of this statement, so the text is completely
    // written before the patcher is loaded from it.
    std::ofstream(file) << R"({"patcher": {"boxes": [{"class": "vrexstorage", "args": ["s"]}]}})";
    std::string error;
    Patcher* loaded = host::patcher_load(file.string(), error);
    // Removed before the assertion, which would leave the test on a failed load and leave the file
    // behind.
    std::filesystem::remove(file);
    ASSERT_NE(loaded, nullptr) << error;
    Box* b = jpatcher_get_firstobject(loaded);
    // Attached before start-up, since notifications sent earlier would be missing from the count
    // of two below.
    Probe* heard = listen(obj(b));
    // Draining the queue here shows that loading scheduled no start-up; only the loadbang below
    // may begin it.
    host::run_pending();
    EXPECT_TRUE(storage(b)->initialising) << "no start-up before loadbang";
    EXPECT_EQ(jbox_get_varname(b), nullptr);

    host::patcher_loadbang(loaded);
    EXPECT_FALSE(storage(b)->initialising);
    EXPECT_EQ(jbox_get_varname(b), gensym("s"));
    // Start-up refreshes the windows twice: its rebuild does, then it does.
    EXPECT_EQ(count(heard->heard, "attr_modified flat"), 2) << "start-up ran once";

    // The queue is drained after this second loadbang too, so a repeated start-up is caught
    // whether it runs at once or is scheduled. It would raise the count from 2 to 4.
    host::patcher_loadbang(loaded);
    host::run_pending();
    EXPECT_EQ(count(heard->heard, "attr_modified flat"), 2) << "a second loadbang starts nothing";
    host::patcher_free(loaded);
}

TEST_F(Lifecycle, CreatedAtRunTimeStartsOnTheNextPumpAndIgnoresLoadbang) {
    Box* b = make(top, "vrexstorage", {S("s")});
    Probe* heard = listen(obj(b));
    EXPECT_TRUE(storage(b)->initialising);
    host::run_pending();
    EXPECT_FALSE(storage(b)->initialising);
    EXPECT_EQ(jbox_get_varname(b), gensym("s"));

    // The counterpart of the loading case: the queued start-up has already run, so the loadbang
    // must add no further notifications to the two heard.
    host::patcher_loadbang(top);
    host::run_pending();
    EXPECT_EQ(count(heard->heard, "attr_modified flat"), 2) << "start-up ran once";
}

// A carried name survives when it is the wanted one or that name with the host's number: wanting
// "s" on a box named "s[1]" settles on "s[1]". An unrelated name such as "t" gives way to the
// argument.
TEST_F(Lifecycle, StartUpKeepsTheNameTheBoxAlreadyCarries) {
    struct Case {
        const char* varname;
        const char* wanted;
        const char* settled;
    } cases[] = {
        {"s", "s", "s"},
        {"s[1]", "s", "s[1]"},
        {"t", "s", "s"},
    };
    for (const Case& c : cases) {
        Box* b = make(top, "vrexstorage", {S(c.wanted)}, c.varname);
        host::run_pending();
        EXPECT_EQ(text_of(storage(b)->name), c.settled) << c.varname;
        EXPECT_EQ(text_of(jbox_get_varname(b)), c.settled) << c.varname;
        host::box_free(b);
    }
}

// A name the host refuses ("::" breaks path resolution) falls back to the name
// and default file name creation gave, else to the name the box carries, else
// to a fresh name; the refusal is posted once and the object starts.
TEST_F(Lifecycle, StartUpWhoseNameTheBoxRefusesFallsBack) {
    // The default file goes back together with the name: "e f.xml @name a::b" ends as "e" with
    // "f.json". With "a::b" as the only name, a box carrying "store" yields "store" and
    // "store.json", while one without a name gets a generated one.
    struct Case {
        std::vector<Atom> args;
        const char* varname;
        const char* name;  // null: a generated name
        const char* file;  // null: the name with ".json"
    } cases[] = {
        {{S("e"), S("@name"), S("a::b")}, nullptr, "e", "e.json"},
        {{S("e"), S("f.xml"), S("@name"), S("a::b")}, nullptr, "e", "f.json"},
        {{S("@name"), S("a::b")}, nullptr, nullptr, nullptr},
        {{S("a::b")}, nullptr, nullptr, nullptr},
        {{S("a::b"), S("@name"), S("c::d")}, nullptr, nullptr, nullptr},
        {{S("a::b")}, "store", "store", "store.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(atom_gettext(c.args));
        clear_captured();  // a freed object's lines could match a new one
        Box* b = make(top, "vrexstorage", c.args, c.varname);
        host::run_pending();
        Storage* x = storage(b);
        std::string name = text_of(x->name);
        if (c.name)
            EXPECT_EQ(name, c.name);
        else
            EXPECT_TRUE(std::regex_match(name, std::regex("u[0-9]{9}"))) << name;
        EXPECT_EQ(text_of(jbox_get_varname(b)), name);
        EXPECT_EQ(text_of(x->default_file_name), c.file ? c.file : name + ".json");
        EXPECT_FALSE(x->initialising) << "start-up went on";
        EXPECT_EQ(ask(x, "name"), "name " + name);
        // The whole list is compared, so a second error line would fail the test. Even "a::b @name
        // c::d", where both names are unusable, may post just one.
        EXPECT_EQ(console_of(x, Level::Error),
                  std::vector<std::string>{"could not change object name"});
        host::box_free(b);
    }
}

TEST_F(Lifecycle, RenamingFollowsTheBoxesNames) {
    // Holds the name "taken", so that the later rename to it collides.
    make(top, "number", {}, "taken");
    Box* b = make(top, "vrexstorage", {S("a"), S("@dirty"), L(1)});
    Object* x = obj(b);
    host::run_pending();
    // Cleared after start-up, so the dirty mark checked below can come only from the rename.
    jpatcher_set_dirty(top, false);

    send(x, "name", {S("c")});
    EXPECT_EQ(ask(x, "name"), "name c");
    EXPECT_EQ(jbox_get_varname(b), gensym("c"));
    EXPECT_EQ(text_of(storage(b)->default_file_name), "c.json");
    EXPECT_TRUE(jpatcher_get_dirty(top)) << "dirty marks the patcher changed";

    // Set directly, without reading a file. The next rename builds the default file name from the
    // new name and the current format's extension, so "d" gives "d.xml".
    storage(b)->file_format = FORMAT_XML;
    send(x, "name", {S("d")});
    EXPECT_EQ(text_of(storage(b)->default_file_name), "d.xml");

    // The default file must be built from the name the host settled on, not the one asked for,
    // hence "taken[1].xml" below.
    send(x, "name", {S("taken")});
    EXPECT_EQ(ask(x, "name"), "name taken[1]") << "the name the host hands back";
    EXPECT_EQ(text_of(storage(b)->default_file_name), "taken[1].xml");

    // The opposite direction: the name is set on the box, no "name" message is sent, and the
    // object must take it over.
    jbox_set_varname(b, gensym("other"));
    EXPECT_EQ(ask(x, "name"), "name other") << "a new scripting name renames the object";
    EXPECT_TRUE(console_of(x, Level::Error).empty());
}

TEST_F(Lifecycle, NameTheBoxRefusesChangesNothing) {
    // The file argument differs from the name, so a refused rename that still rebuilt the default
    // file name would show up as something other than "b.json".
    Box* b = make(top, "vrexstorage", {S("a"), S("b.xml")});
    Object* x = obj(b);
    host::run_pending();
    for (const char* refused : {"x::y", "::"}) {
        send(x, "name", {S(refused)});
        EXPECT_EQ(ask(x, "name"), "name a") << refused;
    }
    EXPECT_EQ(
        console_of(x, Level::Error),
        (std::vector<std::string>{"could not change object name", "could not change object name"}));
    EXPECT_EQ(jbox_get_varname(b), gensym("a"));
    EXPECT_EQ(text_of(storage(b)->default_file_name), "b.json");
}

// At creation the box does not exist yet: the name waits for start-up, which
// gives it to the box. "@name" with no value keeps the leading argument.
TEST_F(Lifecycle, NameAttributeArgumentWaitsForTheBox) {
    // When "@name" is repeated the last value wins. The default file follows it, while the
    // explicit file name stays with the leading argument.
    struct Case {
        std::vector<Atom> args;
        const char* name;
        const char* file;
    } cases[] = {
        {{S("a"), S("@name"), S("b")}, "b", "b.json"},
        {{S("a"), S("@name"), S("b"), S("@name"), S("c")}, "c", "c.json"},
        {{S("a"), S("@name")}, "a", "a.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(atom_gettext(c.args));
        clear_captured();
        Box* b = make(top, "vrexstorage", c.args);
        // Checked before start-up: the object's own name and default file already follow "@name";
        // what waits is handing the name to the box.
        EXPECT_EQ(text_of(storage(b)->name), c.name);
        EXPECT_EQ(text_of(storage(b)->default_file_name), c.file);
        EXPECT_EQ(text_of(storage(b)->explicit_file_name), "a.json");
        host::run_pending();
        EXPECT_EQ(text_of(jbox_get_varname(b)), c.name);
        EXPECT_TRUE(console_of(obj(b), Level::Error).empty());
        host::box_free(b);
    }
}

TEST_F(Lifecycle, TheBoxDictionaryIsKeptUntilStartUp) {
    Dictionary* saved = dictionary_new();
    dictionary_appendlong(saved, gensym("priority"), 3);
    Box* b =
        host::patcher_newbox(top, gensym("vrexstorage"), std::vector<Atom>{S("s")}, nullptr, saved);
    // Freed before the object's dictionary is read, so finding priority 3 below shows that the
    // object holds its own copy and not this one.
    object_free(saved);
    ASSERT_NE(b, nullptr);
    Dictionary* kept = storage(b)->box_dictionary;
    ASSERT_NE(kept, nullptr) << "a copy of what the box saved";
    EXPECT_NE(kept, saved);
    int64_t v = 0;
    EXPECT_EQ(dictionary_getlong(kept, gensym("priority"), &v), ERR_NONE);
    EXPECT_EQ(v, 3);
    host::run_pending();
    EXPECT_EQ(storage(b)->box_dictionary, nullptr) << "start-up applies and frees it";
}

TEST_F(Lifecycle, NoObjectWhenTheInstanceCannotBeAllocated) {
    make(top, "vrexstorage", {S("loaded")});  // the module is loaded before the failure is armed
    // Runs the first object's start-up now; otherwise its task would still be queued and the final
    // check could not tell whose it was.
    host::run_pending();
    host::set_alloc_failures(1);
    Object* x = object_new_typed(ns_box(), gensym("vrexstorage"), std::vector<Atom>{S("s")});
    // Disarmed before the checks, so the failure cannot reach allocations made by later code.
    host::set_alloc_failures(0);
    EXPECT_EQ(x, nullptr);
    EXPECT_FALSE(host::pending()) << "nothing was scheduled";
}

TEST_F(Lifecycle, FreeingBeforeStartUpLeavesNothingBehind) {
    Dictionary* saved = dictionary_new();
    // Start-up never runs here, so the free routine meets an object whose task is still queued and
    // whose saved dictionary has not been applied.
    Box* b =
        host::patcher_newbox(top, gensym("vrexstorage"), std::vector<Atom>{S("s")}, nullptr, saved);
    object_free(saved);
    Object* x = obj(b);
    ASSERT_TRUE(host::pending()) << "start-up is scheduled";
    host::box_free(b);
    EXPECT_FALSE(host::pending()) << "the object's tasks went with it";
    // The pointer is stale by now and serves only as an address to compare: a symbol still bound
    // to it would lead later users to freed memory.
    EXPECT_NE(gensym("#X")->s_thing, x);
    EXPECT_EQ(host::run_pending(), 0);
}

TEST_F(Lifecycle, FreeingAStartedObjectLeavesNothingQueued) {
    Box* b = make(top, "vrexstorage", {S("s")});
    host::run_pending();
    // Fetched while the box still exists, because the box cannot be asked for its object once it
    // is freed.
    Object* x = obj(b);
    host::box_free(b);
    EXPECT_FALSE(object_valid(x));
    EXPECT_FALSE(host::pending());
}

}  // namespace
}  // namespace vrex::test
