// What both preset formats carry alike: texts with control characters come
// back as they were written, a write is refused whole for a text its format
// can't hold (naming where it lies), and every client's active state comes
// back, also one that differs from its level's.
#include <algorithm>
#include <string>
#include <vector>

#include "tests/storage/fixture.h"

namespace vrex::test {
namespace {

using Lines = std::vector<std::string>;
using Level = host::ConsoleLevel;

// A storage object and the clients a and p::c (in the subpatcher p).
struct Patch {
    Object* s = nullptr;
    Object* a = nullptr;
    Object* c = nullptr;
};

// Holds at most one patcher beside the `top` it inherits: a test writes a file from `top` and
// reads it back into the second one, so nothing can come back except through the file.
class PresetFormats : public FolderFixture {
protected:
    void TearDown() override {
        // The second patcher goes first, while the host that the base fixture tears down is still
        // up.
        if (second_) host::patcher_free(second_);
        FolderFixture::TearDown();
    }

    Patch patch(Patcher* p, const char* storage_name = "s", const char* client = "a") {
        Patch t;
        t.s = obj(make(p, "vrexstorage", {S(storage_name), S("@savemode"), L(0)}, "s"));
        t.a = obj(make(p, "vrex", {S(client)}, "a"));
        t.c = obj(make(named_subpatcher(p, "p"), "vrex", {S("c")}, "c"));
        // Runs the work queued by making the objects, so callers can message the storage object
        // straight away.
        host::run_pending();
        return t;
    }
    // Made on first use and then kept. A caller that needs an empty patcher must free `second_`
    // and set it to null first, or it gets the old one with its objects still inside.
    Patcher* second() {
        if (!second_) second_ = host::patcher_new(gensym("second"));
        return second_;
    }
    // Returns the last reply to this one message: earlier output is cleared before sending, and
    // pending work is run before the replies are read. Silence becomes "(no reply)", so a
    // comparison fails with readable text.
    std::string tell(Object* x, const char* selector, std::vector<Atom> args = {}) {
        clear_captured();
        send(x, selector, std::move(args));
        host::run_pending();
        Lines r = replies_of(x);
        return r.empty() ? "(no reply)" : r.back();
    }

    Patcher* second_ = nullptr;
};

TEST_F(PresetFormats, TabsLineFeedsAndOtherControlCharactersComeBackAsTheyWere) {
    // A hex escape takes in every hex digit after it, so text added behind \x7f must not start
    // with 0-9 or a-f.
    const char* value = "two\nlines\tand\r\x7f";
    const char* slot_name = "line\nbreak\ttab";
    struct Format {
        const char* selector;
        const char* file;
        // A raw tab or line break inside an XML attribute is turned into a space by a parser, so
        // the XML must hold character references such as &#10;. JSON uses backslash escapes
        // instead, and \x7f stands raw in both.
        std::vector<std::string> written;  // texts the file holds
        bool control;                      // whether it carries any control character
    } formats[] = {
        {"writexml",
         "p.xml",
         {"name = \"line&#10;break&#9;tab\"", "<vrex name = \"t&#9;b\" value = \"5\" />",
          "value = \"&quot;two&#10;lines&#9;and&#13;\x7f&quot;\""},
         false},
        {"writejson",
         "p.json",
         {"\"name\": \"line\\nbreak\\ttab\"", "\"t\\tb\": 5", "\"two\\nlines\\tand\\r\x7f\""},
         true},
    };
    for (const Format& f : formats) {
        SCOPED_TRACE(f.selector);
        host::patcher_free(top);
        top = host::patcher_new(gensym("top"));
        Patch w = patch(top, "s", "t\tb");
        object_setvalueof(w.a, std::vector<Atom>{L(5)});
        host::run_pending();
        send(w.s, "store", {L(1)});
        send(w.s, "store", {L(2)});
        send(w.s, "slotname", {L(1), S(slot_name)});
        send(w.s, "setstoredvalue", {S("p::c"), L(1), S(value)});
        // Goes into slot 2 for JSON alone: the XML writer refuses a whole file over such
        // characters, which would spoil the slot 1 checks too.
        if (f.control) send(w.s, "setstoredvalue", {S("p::c"), L(2), S("\x01\x1f")});
        ASSERT_EQ(tell(w.s, f.selector, {S(f.file)}), std::string("write ") + f.file + " 1");
        std::string text = contents(f.file);
        for (const std::string& t : f.written)
            EXPECT_NE(text.find(t), std::string::npos) << t << " in\n" << text;

        // Without this the second format would be read into the patcher already filled from the
        // first, and values left there could hide a failed read.
        if (second_) host::patcher_free(second_);
        second_ = nullptr;
        Patch r = patch(second(), "s", "t\tb");
        ASSERT_EQ(tell(r.s, "read", {S(f.file)}), std::string("read ") + f.file + " 1");
        // The reply puts quotes round a text with whitespace in it, but not round the client name
        // with a tab, nor round \x01\x1f below.
        EXPECT_EQ(tell(r.s, "getstoredvalue", {S("p::c"), L(1)}), "p::c \"two\nlines\tand\r\x7f\"");
        EXPECT_EQ(tell(r.s, "getstoredvalue", {S("t\tb"), L(1)}), "t\tb 5");
        EXPECT_EQ(tell(r.s, "getslotname", {L(1)}), "slotname 1 \"line\nbreak\ttab\"");
        if (f.control) {
            EXPECT_EQ(tell(r.s, "getstoredvalue", {S("p::c"), L(2)}), "p::c \x01\x1f");
        }
    }
}

// Each case puts one text into a patch whose file was written before; the
// write that follows is refused: reply 0, one error, the old file as it was,
// the presets still unsaved.
TEST_F(PresetFormats, AWriteIsRefusedWholeForATextItsFormatCannotHold) {
    const std::string not_xml = "it holds a character XML cannot carry";
    const std::string not_utf8 = "it is not valid UTF-8";
    struct Case {
        const char* what;
        const char* storage_name;
        const char* client;
        std::vector<std::vector<Atom>> messages;  // selector first
        std::string error;
    };
    // Each text breaks UTF-8 differently: \xe9 opens a sequence that then ends, \xc3 is followed
    // by a plain "(", \xff occurs in no sequence, \xed\xa0\x80 encodes a surrogate and \xc0\xaf is
    // an overlong "/". In the last case both slots are deleted, so the name is left in the client
    // state alone and the error names no slot.
    const Case both[] = {
        {"a value with a byte that is not UTF-8",
         "s",
         "a",
         {{S("setstoredvalue"), S("p::c"), L(2), L(1), S("caf\xe9")}},
         "could not write the value of p::c in slot 2: " + not_utf8},
        {"a slot name that is not UTF-8",
         "s",
         "a",
         {{S("slotname"), L(1), S("\xc3(")}},
         "could not write the name of slot 1: " + not_utf8},
        {"a client name that is not UTF-8",
         "s",
         "b\xff",
         {},
         "could not write the client name b\xff in slot 1: " + not_utf8},
        {"a storage name that is not UTF-8",
         "s\xed\xa0\x80",
         "a",
         {},
         "could not write the storage name: " + not_utf8},
        {"only in the client state",
         "s",
         "off\xc0\xaf",
         {{S("delete"), L(1)}, {S("delete"), L(2)}, {S("active"), S("off\xc0\xaf"), L(0)}},
         "could not write the client name off\xc0\xaf: " + not_utf8},
    };
    // These are valid UTF-8, so the UTF-8 check can't catch them: XML 1.0 excludes U+FFFF and,
    // below 0x20, all but tab, line feed and carriage return. The bad client name is in both
    // slots, and the error names the first.
    const Case xml_only[] = {
        {"a value with a control character",
         "s",
         "a",
         {{S("setstoredvalue"), S("p::c"), L(1), S("bell\x07")}},
         "could not write the value of p::c in slot 1: " + not_xml},
        {"a value with U+FFFF",
         "s",
         "a",
         {{S("setstoredvalue"), S("p::c"), L(1), S("\xef\xbf\xbf")}},
         "could not write the value of p::c in slot 1: " + not_xml},
        {"a slot name with a vertical tab",
         "s",
         "a",
         {{S("slotname"), L(2), S("a\x0b")}},
         "could not write the name of slot 2: " + not_xml},
        {"a client name with a control character",
         "s",
         "b\x1f",
         {},
         "could not write the client name b\x1f in slot 1: " + not_xml},
    };
    struct Format {
        const char* selector;
        const char* file;
        std::vector<const Case*> cases;
    };
    // Pointers into the two arrays above, which must outlive them. XML runs all nine cases, JSON
    // the five shared ones.
    std::vector<const Case*> for_xml, for_json;
    for (const Case& c : both) for_xml.push_back(&c), for_json.push_back(&c);
    for (const Case& c : xml_only) for_xml.push_back(&c);
    for (const Format& f :
         {Format{"writexml", "p.xml", for_xml}, Format{"writejson", "p.json", for_json}}) {
        for (const Case* c : f.cases) {
            SCOPED_TRACE(std::string(f.selector) + ": " + c->what);
            host::patcher_free(top);
            top = host::patcher_new(gensym("top"));
            Patch t = patch(top, c->storage_name, c->client);
            // Has the client states written as well; the case whose bad name is found there
            // depends on it.
            send(t.s, "activewritemode", {L(1)});
            object_setvalueof(t.a, std::vector<Atom>{L(1)});
            host::run_pending();
            send(t.s, "store", {L(1)});
            send(t.s, "store", {L(2)});
            // A good file first, unless the case's text is there from the start.
            write_file(f.file, "old presets");
            for (const std::vector<Atom>& m : c->messages)
                send(t.s, atom_getsym(&m[0])->s_name, std::vector<Atom>(m.begin() + 1, m.end()));
            host::run_pending();
            // Shows the flag was set before the write, so finding it set afterwards means the
            // refused write left it alone.
            ASSERT_TRUE(storage(t.s)->modified);
            EXPECT_EQ(tell(t.s, f.selector, {S(f.file)}), std::string("write ") + f.file + " 0");
            // Compares the whole list, so a second error for the same write fails too.
            EXPECT_EQ(console_of(t.s, Level::Error), Lines{c->error});
            EXPECT_EQ(contents(f.file), "old presets");
            EXPECT_TRUE(storage(t.s)->modified) << "the presets are not saved";
        }
    }
}

// The client records' active flags by full name, sorted.
void collect_active(Linklist* list, Lines& out) {
    // A null list counts as empty, which ends the recursion at records without children.
    for (long i = 0, n = list ? linklist_getsize(list) : 0; i < n; ++i) {
        auto* r = static_cast<Item*>(linklist_getindex(list, i));
        // The top record is left out of the result, but its children are still walked.
        if (!r->top) out.push_back(text_of(r->full_name) + " " + std::to_string(r->active));
        collect_active(r->children, out);
    }
}
Lines active_states(Object* s) {
    Lines out;
    collect_active(storage(s)->client_list, out);
    // A space sorts before a colon, so "p 0" comes ahead of "p::c 1"; the expected lists below
    // must keep that order.
    std::sort(out.begin(), out.end());
    return out;
}

// Each case sets active states in a patch with the levels p and p::q, writes
// the file, and reads it into a second patch whose clients are all on.
TEST_F(PresetFormats, EveryActiveStateComesBackAlsoOneThatDiffersFromItsLevel) {
    auto build = [this](Patcher* top_patcher) {
        Object* s = obj(make(top_patcher, "vrexstorage",
                             {S("s"), S("@savemode"), L(0), S("@activewritemode"), L(1)}, "s"));
        make(top_patcher, "vrex", {S("a")}, "a");
        Patcher* p = named_subpatcher(top_patcher, "p");
        make(p, "vrex", {S("c")}, "c");
        make(named_subpatcher(p, "q"), "vrex", {S("d")}, "d");
        host::run_pending();
        return s;
    };
    const struct {
        const char* what;
        // Sent in this order, and the order matters: turning p off also turns off what lies below
        // it, so a client or level meant to be on must follow it.
        std::vector<std::pair<const char*, int64_t>> active;
        Lines states;
    } cases[] = {
        {"a client on below a level that is off",
         {{"p", 0}, {"p::c", 1}},
         {"a 1", "p 0", "p::c 1", "p::q 0", "p::q::d 0"}},
        {"a client on two levels below",
         {{"p", 0}, {"p::q::d", 1}},
         {"a 1", "p 0", "p::c 0", "p::q 0", "p::q::d 1"}},
        {"a level on below one that is off, its client off",
         {{"p", 0}, {"p::q", 1}, {"p::q::d", 0}},
         {"a 1", "p 0", "p::c 0", "p::q 1", "p::q::d 0"}},
        {"clients off below levels that are on",
         {{"a", 0}, {"p::q::d", 0}},
         {"a 0", "p 1", "p::c 1", "p::q 1", "p::q::d 0"}},
    };
    for (const char* selector : {"writexml", "writejson"}) {
        for (const auto& k : cases) {
            SCOPED_TRACE(std::string(selector) + ": " + k.what);
            host::patcher_free(top);
            top = host::patcher_new(gensym("top"));
            Object* w = build(top);
            for (auto [name, on] : k.active) send(w, "active", {S(name), L(on)});
            // Checks the writing side first, so a mismatch after the read points to the file and
            // not to the "active" messages.
            ASSERT_EQ(active_states(w), k.states);
            std::string reply = tell(w, selector, {S("states")});
            ASSERT_TRUE(reply.ends_with(" 1")) << reply;
            // Cuts the file name out of the reply, as the write was given a bare name: 6
            // characters for "write " in front and 2 for " 1" behind. "write x 1" has 9
            // characters, so one is kept, "x". The check above keeps "(no reply)" from getting
            // here.
            std::string file = reply.substr(6, reply.size() - 8);

            if (second_) host::patcher_free(second_);
            second_ = nullptr;
            Object* r = build(second());
            EXPECT_EQ(tell(r, "read", {S(file.c_str())}), "read " + file + " 1");
            // The reader starts with everything on, so each 0 must come from the file, and a 1
            // below a 0 shows that a level's state did not overwrite its client's.
            EXPECT_EQ(active_states(r), k.states);
        }
    }
}

}  // namespace
}  // namespace vrex::test
