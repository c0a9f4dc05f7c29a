// The storage object's attributes: defaults, clamping and the setters'
// side effects, through the host's attribute messages.
#include <gtest/gtest-spi.h>

#include <utility>

#include "storage/storage.h"
#include "tests/storage/fixture.h"

namespace vrex::test {
namespace {

// Each test starts with one vrexstorage named s in the top patcher, created in SetUp and followed
// by a run of the host's pending work. Tests talk to x, the object inside the box, with send and
// ask, and go through storage() only for fields that no attribute reply shows.
class Attributes : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        box = make(top, "vrexstorage", {S("s")});
        x = obj(box);
        host::run_pending();
    }
    // The cast is unchecked and holds because SetUp makes x from the vrexstorage class.
    Storage* storage() { return static_cast<Storage*>(x); }
    Box* box = nullptr;
    Object* x = nullptr;
};

// A get that replies nothing must not pass on an earlier get's reply.
TEST_F(Attributes, AskFailsWhenTheGetGivesNoReply) {
    // This get succeeds first so that an earlier reply exists; without it, the failing get below
    // could not show that a stale answer is kept out.
    EXPECT_EQ(ask(x, "name"), "name s");
    std::string answer;
    // The macro catches the failure that ask itself records and passes only if there is exactly
    // one, nonfatal, containing this text. The statement may assign to a local such as answer,
    // which EXPECT_FATAL_FAILURE would not allow.
    EXPECT_NONFATAL_FAILURE(answer = ask(x, "no_such_attribute"), "gave 0 replies");
    EXPECT_EQ(answer, "(no reply)");
}

// The whole list is compared in order, so an attribute added, dropped or moved needs a matching
// change here.
TEST_F(Attributes, RegisteredInTheirOrder) {
    std::vector<std::string> names;
    for (Symbol* s : object_attr_getnames(x)) names.push_back(s->s_name);
    EXPECT_EQ(names,
              (std::vector<std::string>{
                  "autorestore", "outputmode",      "greedy",      "flat",          "autovrex_vis",
                  "name",        "savemode",        "changemode",  "notifymode",    "autowatch",
                  "backupmode",  "activewritemode", "dirty",       "subscribemode", "fileusagemode",
                  "writefilter", "paraminitmode",   "client_rect", "storage_rect",  "filename",
                  // The host's, for a parameter class.
                  "parameter_enable", "parameter_order"}));
}

// Replies repeat the attribute's name before its value. The two rectangles are what the object
// answers with, which differs from their "default" decoration: client_rect replies 100 100 500
// 600, while DecorationsDescribeTheAttributes expects 50. 50. 400. 500. for it.
TEST_F(Attributes, Defaults) {
    struct Case {
        const char* attr;
        const char* reply;
    } cases[] = {
        {"autorestore", "autorestore 1"},
        {"outputmode", "outputmode 0"},
        {"greedy", "greedy 0"},
        {"flat", "flat 0"},
        {"autovrex_vis", "autovrex_vis 0"},
        {"savemode", "savemode 1"},
        {"changemode", "changemode 0"},
        {"notifymode", "notifymode 0"},
        {"autowatch", "autowatch 0"},
        {"backupmode", "backupmode 0"},
        {"activewritemode", "activewritemode 0"},
        {"dirty", "dirty 0"},
        {"subscribemode", "subscribemode 0"},
        {"fileusagemode", "fileusagemode 0"},
        {"writefilter", "writefilter 1"},
        {"paraminitmode", "paraminitmode 0"},
        {"filename", "filename \"\""},
        {"name", "name s"},
        {"client_rect", "client_rect 100 100 500 600"},
        {"storage_rect", "storage_rect 200 200 800 500"},
    };
    for (const Case& c : cases) EXPECT_EQ(ask(x, c.attr), c.reply);
}

// Ranged attributes clamp, so greedy turns 7 into 2 and -3 into 0, and a float loses its fraction
// (1.7 gives 1). On/off attributes take any nonzero number as 1, including 0.5 and -0.25, so they
// must be tested against zero before any conversion to an integer. An empty value turns
// subscribemode off.
TEST_F(Attributes, SettersClampAndNormalise) {
    struct Case {
        const char* attr;
        std::vector<Atom> value;
        const char* reply;
    } cases[] = {
        {"greedy", {L(7)}, "greedy 2"},
        {"greedy", {L(-3)}, "greedy 0"},
        {"greedy", {L(1)}, "greedy 1"},
        {"greedy", {F(1.7)}, "greedy 1"},
        {"outputmode", {L(9)}, "outputmode 6"},
        {"outputmode", {L(-2)}, "outputmode 0"},
        {"outputmode", {L(4)}, "outputmode 4"},
        {"flat", {L(5)}, "flat 1"},
        {"flat", {L(0)}, "flat 0"},
        {"flat", {F(0.5)}, "flat 1"},
        {"autovrex_vis", {L(-1)}, "autovrex_vis 1"},
        {"autovrex_vis", {F(-0.25)}, "autovrex_vis 1"},
        {"changemode", {L(7)}, "changemode 1"},
        {"changemode", {F(0.5)}, "changemode 1"},
        {"subscribemode", {L(2)}, "subscribemode 1"},
        {"subscribemode", {}, "subscribemode 0"},
        {"subscribemode", {F(0.5)}, "subscribemode 1"},
        {"autowatch", {L(3)}, "autowatch 1"},
        {"autowatch", {L(0)}, "autowatch 0"},
        {"autowatch", {F(0.5)}, "autowatch 1"},
        {"autorestore", {L(0)}, "autorestore 0"},
        {"autorestore", {L(5)}, "autorestore 1"},
        {"autorestore", {L(0)}, "autorestore 0"},
        {"autorestore", {F(0.5)}, "autorestore 1"},
        {"backupmode", {L(200)}, "backupmode 200"},  // a byte: as a count, negative
        {"backupmode", {L(300)}, "backupmode 255"},
        {"backupmode", {L(-3)}, "backupmode 0"},
        {"paraminitmode", {L(2)}, "paraminitmode 1"},
        {"notifymode", {L(1)}, "notifymode 1"},
        {"writefilter", {L(0)}, "writefilter 0"},
    };
    // The rows share one object and run in order, so each starts from the value the previous one
    // left. That is why autorestore goes back to 0 before 0.5 is sent: the 1 that follows must
    // come from the new value.
    for (const Case& c : cases) {
        send(x, c.attr, c.value);
        EXPECT_EQ(ask(x, c.attr), c.reply) << c.attr << " " << atom_gettext(c.value);
    }
}

// The argument's type decides what changes: a number sets the on/off state, a symbol sets
// default_file_name and leaves that state as it was.
TEST_F(Attributes, AutorestoreTakesAFileNameAndKeepsItsSetting) {
    send(x, "autorestore", {S("presets.json")});
    EXPECT_EQ(ask(x, "autorestore"), "autorestore 1");
    EXPECT_EQ(text_of(storage()->default_file_name), "presets.json");
    // Switching it off first makes the next check meaningful: with the setting still at 1, a
    // symbol that wrongly turned it on would go unnoticed.
    send(x, "autorestore", {L(0)});
    send(x, "autorestore", {S("")});
    EXPECT_EQ(ask(x, "autorestore"), "autorestore 0");
    EXPECT_EQ(text_of(storage()->default_file_name), "presets.json")
        << "the empty symbol names no file";
}

// The flag is raised whatever the value, even when the mode is set to 0 or to what it already was.
// The last row sends no value while the mode is 1, and the mode still reads 1, unlike
// subscribemode, which an empty value turns off.
TEST_F(Attributes, ChangemodeAlwaysSetsTheForceSendFlag) {
    struct Case {
        std::vector<Atom> value;
        const char* reply;
    } cases[] = {{{L(0)}, "changemode 0"}, {{L(1)}, "changemode 1"}, {{}, "changemode 1"}};
    for (const Case& c : cases) {
        // Cleared before each row, since a flag left at 1 by the previous row would hide a setter
        // that did not raise it.
        storage()->force_send = 0;  // as a recall leaves it
        send(x, "changemode", c.value);
        EXPECT_EQ(storage()->force_send, 1) << atom_gettext(c.value);
        EXPECT_EQ(ask(x, "changemode"), c.reply);
    }
}

// Values are written through x and read back through a second object, so a rectangle kept per
// object would fail here.
TEST_F(Attributes, WindowRectanglesAreSharedByEveryStorageObject) {
    Object* other = obj(make(top, "vrexstorage", {S("t")}));
    // Each rectangle takes a turn as the one changed while the other must keep its value, which
    // catches the two being stored in one place.
    for (auto [attr, untouched] :
         {std::pair{"client_rect", "storage_rect"}, std::pair{"storage_rect", "client_rect"}}) {
        SCOPED_TRACE(attr);
        std::string name = attr;
        std::string before = ask(x, attr);
        std::string kept = ask(x, untouched);
        send(x, attr, {L(10), L(20), L(110), L(220)});
        EXPECT_EQ(ask(other, attr), name + " 10 20 110 220");
        EXPECT_EQ(ask(other, untouched), kept) << "each window has its own rectangle";
        send(x, attr, {L(1), L(2)});
        EXPECT_EQ(ask(other, attr), name + " 10 20 110 220") << "fewer than four: ignored";
        // Puts the shared rectangle back for whatever reads it next. The text after the first
        // space is parsed, so "client_rect 100 100 500 600" becomes four atoms; all four are
        // needed because a shorter list is ignored.
        std::vector<Atom> restore;
        atom_setparse(before.substr(before.find(' ') + 1), restore);
        send(x, attr, restore);
        EXPECT_EQ(ask(other, attr), before);
    }
}

// The expected strings are the atoms as text: a symbol with spaces comes out in quotes, and a
// whole float ends in a point, as in "50.". The last row asks for a decoration that greedy lacks
// and expects empty text.
TEST_F(Attributes, DecorationsDescribeTheAttributes) {
    struct Case {
        const char* attr;
        const char* decoration;
        const char* text;
    } cases[] = {
        {"name", "invisible", "1"},
        {"writefilter", "label", "\"Filter Missing Objects' Data on Write\""},
        {"writefilter", "style", "onoff"},
        {"writefilter", "default", "1"},
        {"paraminitmode", "category", "Parameter"},
        {"paraminitmode", "default", "0"},
        {"paraminitmode", "save", "1"},
        {"paraminitmode", "style", "onoff"},
        {"paraminitmode", "label", "\"Auto-update Parameter Initial Value\""},
        {"paraminitmode", "invisible", "1"},
        {"client_rect", "category", "Windows"},
        {"client_rect", "default", "50. 50. 400. 500."},
        {"client_rect", "save", "1"},
        {"client_rect", "style", "rect"},
        {"client_rect", "label", "\"Client Window Rectangle\""},
        {"storage_rect", "category", "Windows"},
        {"storage_rect", "default", "600. 50. 400. 500."},
        {"storage_rect", "save", "1"},
        {"storage_rect", "style", "rect"},
        {"storage_rect", "label", "\"Storage Window Rectangle\""},
        {"filename", "style", "file"},
        {"filename", "label", "\"Vrexstorage Data File\""},
        {"filename", "invisible", "1"},
        {"greedy", "label", ""},
    };
    for (const Case& c : cases) {
        std::vector<Atom> d = object_attr_getdecoration(x, gensym(c.attr), gensym(c.decoration));
        EXPECT_EQ(atom_gettext(d), c.text) << c.attr << " " << c.decoration;
    }
}

// The leading symbol is the object's name, and the @ pairs after it are clamped like messages: 9
// becomes 2 for greedy and 6 for outputmode.
TEST_F(Attributes, BoxAttributeArgumentsGoThroughTheSetters) {
    Object* y = obj(make(top, "vrexstorage", {S("l"), S("@greedy"), L(9), S("@outputmode"), L(9)}));
    EXPECT_EQ(ask(y, "greedy"), "greedy 2");
    EXPECT_EQ(ask(y, "outputmode"), "outputmode 6");
}

}  // namespace
}  // namespace vrex::test
