// The XML preset file through the storage object's own messages: "writexml"
// makes the file and "read" takes one back, so the text is checked byte for
// byte and every value, name, lock and active state is checked after a
// round trip into a second storage object with the same clients.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "clients/items.h"
#include "slots/slot.h"
#include "storage/storage.h"
#include "tests/storage/fixture.h"

namespace vrex::test {
namespace {

using Lines = std::vector<std::string>;
using Level = host::ConsoleLevel;

// The trailing blank line belongs to the format and is compared byte for byte, like the one after
// the root's end tag in document().
const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n\n";

// A file of the format: the header for the storage object `name`, `body`,
// the root end.
std::string document(const std::string& body, const std::string& name = "s") {
    // The parentheses matter: the declaration is a char array, and it can be joined with + only
    // because the operand to its right is already a std::string.
    return kDeclaration + ("<vrexstorage name = \"" + name + "\">\n") + body + "</vrexstorage>\n\n";
}

// The object's blob text, as the file holds it before base64.
std::string blob_of(Object* o) {
    // The String that "serializeblob" returns belongs to the caller, so its text is copied out
    // before it is freed. An object that returns none gives "(no blob)", which shows up in a
    // comparison instead of ending the test run.
    String* blob = object_method_obj<String>(o, gensym("serializeblob"));
    std::string text = blob ? string_getptr(blob) : "(no blob)";
    if (blob) object_free(blob);
    return text;
}

// Atoms are turned into text one by one and joined with single blanks. Symbols that need quotes
// keep them, so the list 1, 2.5, "x y", three stays distinct from a list of five atoms. An object
// is shown by its class and its blob, since its address would differ between two storage objects.
std::string value_text(Atoms atoms) {
    std::string out;
    for (const Atom& a : atoms) {
        if (!out.empty()) out += ' ';
        if (a.a_type == AtomType::Obj)
            out += "<" + text_of(object_classname(a.a_w.w_obj)) + " " + blob_of(a.a_w.w_obj) + ">";
        else
            out += atom_gettext(Atoms(&a, 1));
    }
    return out;
}

// Every entry of every client below `list`, in store order. A missing entry
// and an empty one are the same to every reader of slots, so empty ones are
// left out.
void collect_entries(Linklist* list, Lines& out) {
    // A null list counts as an empty one, which ends the recursion at records without children.
    // Two entries of one client for the same slot give two lines, and the test of a slot that
    // occurs twice in a file relies on that.
    for (long i = 0, n = list ? linklist_getsize(list) : 0; i < n; ++i) {
        auto* r = static_cast<Item*>(linklist_getindex(list, i));
        for (const Slot& e : r->slots)
            if (!slot_entry_empty(&e))
                out.push_back(text_of(r->full_name) + " " + std::to_string(e.number) + ": " +
                              value_text(slot_entry_atoms(&e)));
        collect_entries(r->children, out);
    }
}

// The whole slot store, one sorted line per used slot, name and entry: two
// storage objects with equal dumps hold the same presets.
Lines dump(Object* s) {
    // The bit of value 16 in a slot's flags is the lock. Expected lists have to be written in the
    // byte order std::sort gives: "a 2: 2", then "name 4 second", then "slot 4", then "sub::b 4:
    // 3". A slot with no entries still has its "slot" line.
    Storage* x = storage(s);
    Lines out;
    for (auto [slot, flags] : x->slot_maps.used_slots())
        out.push_back("slot " + std::to_string(slot) + (flags & 16 ? " locked" : ""));
    for (auto [slot, name] : x->slot_maps.names())
        out.push_back("name " + std::to_string(slot) + " " + text_of(name));
    collect_entries(x->client_list, out);
    std::sort(out.begin(), out.end());
    return out;
}

// The client records' active flags by full name, sorted.
void collect_active(Linklist* list, Lines& out) {
    for (long i = 0, n = list ? linklist_getsize(list) : 0; i < n; ++i) {
        auto* r = static_cast<Item*>(linklist_getindex(list, i));
        // Records without a bound object, such as a client whose box was freed, give no line, and
        // neither do those marked top. The recursion stands outside this condition, so what lies
        // below a skipped record is still visited. Levels and the group have records of their own,
        // hence lines like "sub 1" and "g 1".
        if (item_bound(r) && !r->top)
            out.push_back(text_of(r->full_name) + " " + std::to_string(r->active));
        collect_active(r->children, out);
    }
}
Lines active_states(Object* s) {
    Lines out;
    collect_active(storage(s)->client_list, out);
    std::sort(out.begin(), out.end());
    return out;
}

// The storage object `name` and its clients in patcher `p`:
//   a                vrex
//   sub::b           vrex in the subpatcher sub
//   sub::deeper::c   vrex in sub's subpatcher deeper
//   n                a number, member of the autovrex group g (no level of its own)
struct Clients {
    Object* s = nullptr;
    Object* a = nullptr;
    Object* b = nullptr;
    Object* c = nullptr;
    Object* n = nullptr;
    // Kept beside the object because box_free takes the box. Tests free it to leave the storage
    // object with a client that has a record but no object; c must not be used after that.
    Box* c_box = nullptr;
};

// Files are named as a patch names them: in the default folder, the test's own.
class XmlFile : public FolderFixture {
protected:
    // The base class knows nothing of the second patcher, so it is freed here, before the base
    // takes down what it set up itself.
    void TearDown() override {
        if (second_) host::patcher_free(second_);
        FolderFixture::TearDown();
    }

    // Builds the same tree in whichever patcher it is given, so that a file written from one
    // storage object finds clients of the same full names in another. The pending work is run
    // before returning, and callers start with everything the new boxes queued already carried
    // out.
    Clients clients(Patcher* p, const char* name) {
        Clients c;
        c.s = obj(make(p, "vrexstorage", {S(name)}, name));
        c.a = obj(make(p, "vrex", {S("a")}, "a"));
        Patcher* sub = named_subpatcher(p, "sub");
        c.b = obj(make(sub, "vrex", {S("b")}, "b"));
        Patcher* deeper = named_subpatcher(sub, "deeper");
        c.c_box = make(deeper, "vrex", {S("c")}, "c");
        c.c = obj(c.c_box);
        c.n = obj(make(p, "number", {}, "n"));
        make(p, "autovrex", {S("g")}, "g");
        host::run_pending();
        return c;
    }
    // A second top patcher, freed with the test.
    Patcher* second() {
        // Made at the first call and handed out again at later ones, so a test that never asks for
        // it has only the one top patcher.
        if (!second_) second_ = host::patcher_new(gensym("second"));
        return second_;
    }

    // Setting a value and sending a message both run the pending work before they return. Tests
    // can therefore line up set, store and set again and know that each step has taken effect
    // before the next begins.
    void set(Object* o, std::vector<Atom> value) {
        object_setvalueof(o, value);
        host::run_pending();
    }
    void tell(Object* s, const char* selector, std::vector<Atom> args = {}) {
        send(s, selector, std::move(args));
        host::run_pending();
    }
    // Only the newest reply counts, as earlier messages of the same test may have left replies
    // too. With none at all the placeholder makes the comparison fail readably.
    std::string last_reply(Object* s) {
        Lines r = replies_of(s);
        return r.empty() ? "(no reply)" : r.back();
    }

    // Sends "writexml" for the file `name` of the test's folder; the file's
    // text, "(no file)" when there is none.
    std::string write_xml(Object* s, const std::string& name = "out.xml") {
        tell(s, "writexml", {S(name.c_str())});
        return exists(name) ? contents(name) : "(no file)";
    }
    // Writes `text` as a file and sends "read" for it; whether the reply says it was read.
    bool read_xml(Object* s, const std::string& text, const std::string& name = "in.xml") {
        // The text goes to the file unchanged, so callers can pass malformed XML or stray bytes.
        // Success means that the last reply is exactly "read in.xml 1", with the file's own name
        // in it; a file that fails to parse gives false.
        write_file(name, text);
        tell(s, "read", {S(name.c_str())});
        return last_reply(s) == "read " + name + " 1";
    }

    Patcher* second_ = nullptr;
};

// The smallest file with each part of the format: a client at the top, one inside a patcher level,
// and a slot with lock and name. The lock attribute comes before the name although the name was
// given first, and the quotes around "two words" are part of the value's text, written as &quot;.
TEST_F(XmlFile, TheTwoClientExampleIsWrittenByteForByte) {
    Object* s = obj(make(top, "vrexstorage", {S("s")}, "s"));
    Object* x = obj(make(top, "vrex", {S("x")}, "x"));
    Patcher* p = named_subpatcher(top, "p");
    Object* y = obj(make(p, "vrex", {S("y")}, "y"));
    host::run_pending();
    set(x, {L(5)});
    set(y, {F(0.5), S("two words")});
    tell(s, "store", {L(1)});
    tell(s, "slotname", {L(1), S("A")});
    tell(s, "lock", {L(1), L(1)});

    EXPECT_EQ(write_xml(s),
              "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n"
              "\n"
              "<vrexstorage name = \"s\">\n"
              "\t<slot number = \"1\" lock = \"1\" name = \"A\">\n"
              "\t\t<vrex name = \"x\" value = \"5\" />\n"
              "\t\t<patcher name = \"p\">\n"
              "\t\t\t<vrex name = \"y\" value = \"0.5 &quot;two words&quot;\" />\n"
              "\t\t</patcher>\n"
              "\t</slot>\n"
              "</vrexstorage>\n"
              "\n");
    EXPECT_EQ(last_reply(s), "write out.xml 1");
    EXPECT_EQ(console_of(s, Level::Error), Lines{});
}

// Each case changes the fixture's storage object (a = 1, sub::b = 2,
// sub::deeper::c without a value, n = 7; sub of priority 1, the others 0),
// then writes.
TEST_F(XmlFile, TheWriterFollowsTheHierarchyAndTheSlots) {
    const std::string a1 = "\t\t<vrex name = \"a\" value = \"1\" />\n";
    const std::string n7 = "\t\t<vrex name = \"n\" value = \"7\" />\n";
    // This piece leaves the patcher element open, so that a case can put lines of the deeper level
    // after b or leave them out. Each body that uses it closes the element with sub_end.
    const std::string sub_b =
        "\t\t<patcher name = \"sub\">\n\t\t\t<vrex name = \"b\" value = \"2\" />\n";
    const std::string deeper_c_empty =
        "\t\t\t<patcher name = \"deeper\">\n"
        "\t\t\t\t<vrex name = \"c\" value = \"\" />\n"
        "\t\t\t</patcher>\n";
    const std::string sub_end = "\t\t</patcher>\n";
    // With sub at priority 1 and a and n at 0, the level comes after both clients. Cases that
    // change a priority put the pieces together in another order.
    const std::string all = a1 + n7 + sub_b + deeper_c_empty + sub_end;
    // The head begins with the slot number and supplies its own closing quote, which leaves room
    // for more attributes: 3" name = "verse" becomes <slot number = "3" name = "verse">.
    auto slot = [](const char* head, const std::string& body) {
        return std::string("\t<slot number = \"") + head + ">\n" + body + "\t</slot>\n";
    };
    // Frees the box but leaves the client's record, and any value already stored for it, in the
    // storage object. Whether c had a value at that moment is what separates the three cases of
    // missing clients below.
    auto lose_c = [](Clients& c) {
        host::box_free(c.c_box);
        host::run_pending();
    };
    struct Case {
        const char* what;
        std::function<void(Clients&)> change;
        std::string body;
    } cases[] = {
        {"no used slot: the header and the end", [](Clients&) {}, ""},
        {"a client without a value is written empty; the group adds no level",
         [this](Clients& c) { tell(c.s, "store", {L(1)}); }, slot("1\"", all)},
        {"slots ascending, slot 0 never, a name without a lock",
         [this](Clients& c) {
             // Stored out of order on purpose: the file must list slot 1 before slot 3, and slot
             // 0, though stored, must not appear.
             for (int64_t k : {3, 0, 1}) tell(c.s, "store", {L(k)});
             tell(c.s, "slotname", {L(3), S("verse")});
         },
         slot("1\"", all) + slot("3\" name = \"verse\"", all)},
        {"clients in priority order at each level",
         [this](Clients& c) {
             // At the top the order becomes n (0), sub (1), a (2). Inside sub, deeper at -1 now
             // comes before b at 0, which shows that each level is sorted by itself and that
             // levels and clients are sorted together.
             tell(c.s, "priority", {S("a"), L(2)});
             tell(c.s, "priority", {S("sub::deeper"), L(-1)});
             tell(c.s, "store", {L(1)});
         },
         slot("1\"", n7 + "\t\t<patcher name = \"sub\">\n" + deeper_c_empty +
                         "\t\t\t<vrex name = \"b\" value = \"2\" />\n" + sub_end + a1)},
        {"a level without client lines disappears (c missing, writefilter on)",
         [&](Clients& c) {
             set(c.c, {L(3)});
             // The 3 is stored before the box goes, so the slot still has a value for c. The
             // filter drops it from the file all the same, and deeper, left without a line, is not
             // written either.
             tell(c.s, "store", {L(1)});
             lose_c(c);
         },
         slot("1\"", a1 + n7 + sub_b + sub_end)},
        {"a missing client's value with writefilter off",
         [&](Clients& c) {
             set(c.c, {L(3)});
             tell(c.s, "store", {L(1)});
             lose_c(c);
             // The same steps as the case before, with the filter off: the stored 3 is now written
             // although its client is gone, and the level deeper returns with it.
             tell(c.s, "writefilter", {L(0)});
         },
         slot("1\"", a1 + n7 + sub_b +
                         "\t\t\t<patcher name = \"deeper\">\n"
                         "\t\t\t\t<vrex name = \"c\" value = \"3\" />\n"
                         "\t\t\t</patcher>\n" +
                         sub_end)},
        {"a missing client without a value gives no line, nor its level, writefilter off",
         [&](Clients& c) {
             // Here c goes before anything is stored and never had a value. Even with the filter
             // off there is nothing to write for it, unlike a client that is present without a
             // value, which gets an empty value attribute.
             lose_c(c);
             tell(c.s, "writefilter", {L(0)});
             tell(c.s, "store", {L(1)});
         },
         slot("1\"", a1 + n7 + sub_b + sub_end)},
        {"inactive clients at any depth with two tabs, after the slots (activewritemode 1)",
         [this](Clients& c) {
             tell(c.s, "store", {L(1)});
             tell(c.s, "activewritemode", {L(1)});
             // Switching the level off takes sub::deeper::c along, so the file lists both. The
             // paths follow the order of the hierarchy, n before sub, and not the order of these
             // messages.
             tell(c.s, "active", {S("sub::deeper"), L(0)});
             tell(c.s, "active", {S("n"), L(0)});
         },
         slot("1\"", all) + "\t<clientstate>\n"
                            "\t\t<path name = \"n\" active = \"0\" />\n"
                            "\t\t<path name = \"sub::deeper\" active = \"0\" />\n"
                            "\t\t<path name = \"sub::deeper::c\" active = \"0\" />\n"
                            "\t</clientstate>\n"},
        {"a client that is on below a level that is off follows the level",
         [this](Clients& c) {
             tell(c.s, "activewritemode", {L(1)});
             // The order matters: switching sub off switches off everything below it, and only
             // then can c be switched on again. Its line has active = "1", because a reader that
             // applies the level's line first would otherwise leave c off.
             tell(c.s, "active", {S("sub"), L(0)});
             tell(c.s, "active", {S("sub::deeper::c"), L(1)});
         },
         "\t<clientstate>\n"
         "\t\t<path name = \"sub\" active = \"0\" />\n"
         "\t\t<path name = \"sub::b\" active = \"0\" />\n"
         "\t\t<path name = \"sub::deeper\" active = \"0\" />\n"
         "\t\t<path name = \"sub::deeper::c\" active = \"1\" />\n"
         "\t</clientstate>\n"},
        {"a missing client is not listed as inactive",
         [&](Clients& c) {
             tell(c.s, "activewritemode", {L(1)});
             tell(c.s, "active", {S("sub::deeper::c"), L(0)});
             tell(c.s, "active", {S("a"), L(0)});
             lose_c(c);
         },
         "\t<clientstate>\n\t\t<path name = \"a\" active = \"0\" />\n\t</clientstate>\n"},
        {"an empty client state section (activewritemode 3), no slots",
         [this](Clients& c) { tell(c.s, "activewritemode", {L(3)}); },
         "\t<clientstate>\n\t</clientstate>\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Each case gets a new top patcher, so slots, priorities and freed boxes of one case
        // cannot reach the next. The old patcher goes completely, pending work included, before
        // the new clients are made.
        host::patcher_free(top);
        host::run_pending();
        top = host::patcher_new(gensym("top"));
        Clients c = clients(top, "s");
        set(c.a, {L(1)});
        set(c.b, {L(2)});
        set(c.n, {L(7)});
        // Set before the case's own change, so that a case can still choose other priorities on
        // top of it.
        tell(c.s, "priority", {S("sub"), L(1)});
        k.change(c);
        EXPECT_EQ(write_xml(c.s), document(k.body));
        EXPECT_EQ(console_of(c.s, Level::Error), Lines{});
    }
}

// With no client records to write, the message leaves no file behind and says so in its reply,
// whose last number is 0 where a written file gives 1.
TEST_F(XmlFile, AnObjectWithoutClientsWritesNoFile) {
    Object* s = obj(make(top, "vrexstorage", {S("s")}, "s"));
    host::run_pending();
    EXPECT_EQ(write_xml(s), "(no file)");
    EXPECT_EQ(last_reply(s), "write out.xml 0");
}

// The values of the round trip, one client each: the client's name (some
// of them need escaping) and its value.
struct Valued {
    const char* client;
    // Atoms that hold a dictionary, atomarray or string only point at it. The test that makes
    // these objects has to keep them until they are set and stored, and then frees them.
    std::vector<Atom> value;
};

TEST_F(XmlFile, EveryKindOfValueNameAndLockComesBackFromTheFile) {
    Dictionary* inner = dictionary_new();
    dictionary_appendsym(inner, gensym("say"), gensym("\"hi\" & <bye>"));
    Dictionary* d = dictionary_new();
    dictionary_appendlong(d, gensym("k"), 1);
    dictionary_appendfloat(d, gensym("tenth"), 0.1);
    // inner is handed over to d here and is not freed by itself at the end; only d, the array and
    // the string are.
    dictionary_appenddictionary(d, gensym("inner"), inner);
    Atom array_atoms[] = {L(1), F(2.5), S("three"), S("with blank")};
    AtomArray* array = atomarray_new(array_atoms);
    String* string = string_new("a \"string\" & <more>\nsecond line");
    const Valued values[] = {
        {"long", {L(42)}},
        {"largest", {L(std::numeric_limits<int64_t>::max())}},
        {"smallest", {L(std::numeric_limits<int64_t>::min())}},
        {"tenth", {F(0.1)}},
        {"tiny", {F(1e-300)}},
        {"whole float", {F(3.0)}},
        {"negative zero", {F(-0.0)}},
        {"symbol", {S("hello")}},
        {"empty symbol", {S("")}},
        {"numeric symbol", {S("12")}},
        {"say \"hi\"", {S("say \"hi\"")}},
        {"a&b", {S("a&b"), S("&amp;")}},
        {"<tag>", {S("<a href='x'>")}},
        {"it's", {S("it's")}},
        {"naïve ünïcode ✓", {S("naïve ünïcode ✓")}},
        {"backslash", {S("a\\b"), S("\\")}},
        {"separators", {S(";"), S(","), S("a;b")}},
        {"list", {L(1), F(2.5), S("three"), S("four five"), L(-6)}},
        {"dictionary", {atom_obj(d)}},
        {"atomarray", {atom_obj(array)}},
        {"string", {atom_obj(string)}},
    };
    // Makes the clients in the order of the table, so objects[i] goes with values[i]. Both storage
    // objects are built by it, which gives them clients of the same names, as the file needs in
    // order to find them again.
    auto build = [&](Patcher* p, const char* name) {
        Object* s = obj(make(p, "vrexstorage", {S(name)}, name));
        std::vector<Object*> objects;
        for (const Valued& v : values) objects.push_back(obj(make(p, "vrex", {S(v.client)})));
        host::run_pending();
        return std::make_pair(s, objects);
    };
    auto [s, objects] = build(top, "s");
    for (size_t i = 0; i < std::size(values); ++i) set(objects[i], values[i].value);
    tell(s, "store", {L(1)});
    tell(s, "slotname", {L(1), S("\"A\" & <B> it's ü")});
    // Slot 1 holds the table's values; slots 2 and 3 hold each client's index instead. Values that
    // ended up in the wrong slot would therefore show in the dumps. The empty name given to slot 3
    // counts as no name.
    for (size_t i = 0; i < std::size(values); ++i) set(objects[i], {L(static_cast<int64_t>(i))});
    tell(s, "store", {L(2)});
    tell(s, "lock", {L(2), L(1)});
    tell(s, "store", {L(3)});
    tell(s, "slotname", {L(3), S("")});
    // The originals go before the file is written, so the text can come only from what the slots
    // have kept.
    object_free(d);
    object_free(array);
    object_free(string);

    std::string text = write_xml(s);
    // Two layers of quoting meet here. The symbol say "hi" first becomes atom text, in quotes and
    // with backslashes, and then each quote becomes &quot;. The symbol &amp; likewise ends as
    // &amp;amp; between escaped quotes, and must not come back as a bare ampersand. An apostrophe
    // is left as it is in both layers.
    for (const char* escaped :
         {"<slot number = \"1\" name = \"&quot;A&quot; &amp; &lt;B&gt; it's ü\">",
          "<vrex name = \"say &quot;hi&quot;\" value = \"&quot;say \\&quot;hi\\&quot;&quot;\" />",
          "<vrex name = \"it's\" value = \"it's\" />",
          "<vrex name = \"a&amp;b\" value = \"a&amp;b &quot;&amp;amp;&quot;\" />",
          "<vrex name = \"&lt;tag&gt;\" value = \"&quot;&lt;a href='x'&gt;&quot;\" />",
          "<slot number = \"2\" lock = \"1\">", "<slot number = \"3\">",
          "<vrex name = \"dictionary\" type = \"dictionary\" value = \"",
          "<vrex name = \"atomarray\" type = \"atomarray\" value = \"",
          "<vrex name = \"string\" type = \"string\" value = \""})
        EXPECT_NE(text.find(escaped), std::string::npos) << escaped << " in\n" << text;

    // The file's header names the storage object s, while the reader here is called t. The name in
    // the header does not keep it from taking the file.
    auto [t, others] = build(second(), "t");
    ASSERT_TRUE(read_xml(t, text));
    EXPECT_EQ(console_of(t, Level::Error), Lines{});
    Lines written = dump(s);
    EXPECT_EQ(dump(t), written);
    // Each value's own line, so a difference names its kind.
    for (const Valued& v : values) {
        std::string line = std::string(v.client) + " 1: ";
        auto own = [&](const Lines& all) {
            // Searching backwards from position 0 can match only at the start of the line, which
            // makes this a test for the prefix "client 1: ".
            for (const std::string& l : all)
                if (l.rfind(line, 0) == 0) return l;
            return std::string("(none)");
        };
        EXPECT_EQ(own(dump(t)), own(written));
        EXPECT_NE(own(written), "(none)") << v.client;
    }
    // With the 21 values of the table this is 3 + 1 + 63 = 67 lines. It guards against two dumps
    // that agree only because both lack something, and it shows that the empty name of slot 3 left
    // no "name" line.
    EXPECT_EQ(written.size(), 3 + 1 + 3 * std::size(values))
        << "three slots, one name, every value";
}

// Every kind of value, name, lock, level and client state, byte for byte:
// the fixture's clients (a level sub::deeper whose client is gone, the
// autovrex group's n one level up, no patcher element of its own) and a
// client of every kind of value.
TEST_F(XmlFile, EveryKindOfValueIsWrittenByteForByte) {
    // The round trip above would miss a change made to writer and reader alike, so the bytes
    // themselves are fixed here. Floats keep their point even when whole, as in "3." and "-0.",
    // which is what sets them apart from the long 3.
    Clients c = clients(top, "s");
    Dictionary* d = dictionary_new();
    dictionary_appendlong(d, gensym("k"), 1);
    dictionary_appendsym(d, gensym("say"), gensym("\"hi\" & <bye>"));
    AtomArray* array = atomarray_new(std::vector<Atom>{L(1), F(2.5), S("three")});
    String* string = string_new("a \"string\" & <more>");
    const Valued values[] = {
        {"long", {L(std::numeric_limits<int64_t>::min())}},
        {"floats", {F(0.1), F(3.0), F(-0.0), F(1e-300)}},
        {"symbols", {S("say \"hi\""), S("a&b"), S("<tag>"), S("it's"), S(""), S("12")}},
        {"naïve ✓", {S("naïve ünïcode ✓")}},
        {"dictionary", {atom_obj(d)}},
        {"atomarray", {atom_obj(array)}},
        {"string", {atom_obj(string)}},
        {"without value", {}},
    };
    for (const Valued& v : values) make(top, "vrex", {S(v.client)});
    host::run_pending();
    std::vector<Object*> objects;
    for (const Valued& v : values)
        objects.push_back(jbox_get_object(jpatcher_resolvebox(top, gensym(v.client))));
    set(c.a, {L(1)});
    set(c.b, {S("b"), L(2)});
    set(c.c, {L(3)});
    set(c.n, {L(4)});
    // The client "without value" has no atoms and is left alone; its line in the file then has an
    // empty value attribute.
    for (size_t i = 0; i < std::size(values); ++i)
        if (!values[i].value.empty()) set(objects[i], values[i].value);
    tell(c.s, "store", {L(1)});
    tell(c.s, "slotname", {L(1), S("\"A\" & <B> it's ü")});
    tell(c.s, "lock", {L(1), L(1)});
    set(c.a, {F(0.5), F(1.5)});
    // Between the two stores only a has changed, so the file repeats the same client lines in slot
    // 1 and slot 3 and the expected text can share them.
    tell(c.s, "store", {L(3)});
    tell(c.s, "priority", {S("sub"), L(1)});
    tell(c.s, "active", {S("sub::b"), L(0)});
    tell(c.s, "activewritemode", {L(1)});
    // c was stored in both slots before its box went. The filter is on unless a test turns it off,
    // so neither slot mentions c or its level.
    host::box_free(c.c_box);
    host::run_pending();
    object_free(d);
    object_free(array);
    object_free(string);

    // Each client's line: the slots hold the same values but a's.
    const std::string kinds =
        "\t\t<vrex name = \"n\" value = \"4\" />\n"
        "\t\t<vrex name = \"long\" value = \"-9223372036854775808\" />\n"
        "\t\t<vrex name = \"floats\" value = \"0.1 3. -0. 1e-300\" />\n"
        "\t\t<vrex name = \"symbols\" value = \"&quot;say \\&quot;hi\\&quot;&quot; a&amp;b "
        "&lt;tag&gt; it's &quot;&quot; &quot;12&quot;\" />\n"
        "\t\t<vrex name = \"naïve ✓\" value = \"&quot;naïve ünïcode ✓&quot;\" />\n"
        "\t\t<vrex name = \"dictionary\" type = \"dictionary\" "
        "value = \"eyJrIjoxLCJzYXkiOiJcImhpXCIgJiA8YnllPiJ9\" />\n"
        "\t\t<vrex name = \"atomarray\" type = \"atomarray\" value = \"WzEsMi41LCJ0aHJlZSJd\" />\n"
        "\t\t<vrex name = \"string\" type = \"string\" value = \"YSAic3RyaW5nIiAmIDxtb3JlPg==\" />\n"
        "\t\t<vrex name = \"without value\" value = \"\" />\n"
        // sub last by its priority; sub::deeper holds no client line, so it is left out.
        "\t\t<patcher name = \"sub\">\n"
        "\t\t\t<vrex name = \"b\" value = \"b 2\" />\n"
        "\t\t</patcher>\n";
    EXPECT_EQ(write_xml(c.s),
              "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n"
              "\n"
              "<vrexstorage name = \"s\">\n"
              "\t<slot number = \"1\" lock = \"1\" name = \"&quot;A&quot; &amp; &lt;B&gt; it's ü\">\n"
              "\t\t<vrex name = \"a\" value = \"1\" />\n" +
                  kinds +
                  "\t</slot>\n"
                  "\t<slot number = \"3\">\n"
                  "\t\t<vrex name = \"a\" value = \"0.5 1.5\" />\n" +
                  kinds +
                  "\t</slot>\n"
                  "\t<clientstate>\n"
                  "\t\t<path name = \"sub::b\" active = \"0\" />\n"
                  "\t</clientstate>\n"
                  "</vrexstorage>\n"
                  "\n");
    EXPECT_EQ(last_reply(c.s), "write out.xml 1");
}

// A line has one type for its whole value, so of a dictionary followed by 5 only the dictionary
// reaches the file. What comes back is the dictionary alone, without the 5.
TEST_F(XmlFile, ATypedValueKeepsOnlyItsObject) {
    Clients c = clients(top, "s");
    tell(c.s, "store", {L(1)});
    Dictionary* d = dictionary_new();
    dictionary_appendlong(d, gensym("k"), 1);
    tell(c.s, "setstoredvalue", {S("a"), L(1), atom_obj(d), L(5)});
    // Taken while d still exists; the expected line is built from it after d has been freed.
    std::string blob = blob_of(d);
    object_free(d);
    std::string text = write_xml(c.s);
    Clients t = clients(second(), "t");
    ASSERT_TRUE(read_xml(t.s, text));
    Lines entries = dump(t.s);
    EXPECT_NE(std::find(entries.begin(), entries.end(), "a 1: <dictionary " + blob + ">"),
              entries.end())
        << ::testing::PrintToString(entries);
}

TEST_F(XmlFile, ActiveWriteModeSaysWhoWritesAndWhoReadsTheClientState) {
    const std::string state =
        "\t<clientstate>\n\t\t<path name = \"sub::b\" active = \"0\" />\n\t</clientstate>\n";
    const struct {
        int64_t mode;
        bool written;
        // The four modes cover each combination: 0 neither writes nor reads the state, 1 does
        // both, 2 only reads it and 3 only writes it.
        bool applied;
    } modes[] = {{0, false, false}, {1, true, true}, {2, false, true}, {3, true, false}};
    Clients c = clients(top, "s");
    Clients t = clients(second(), "t");
    tell(c.s, "active", {S("sub::b"), L(0)});
    for (const auto& m : modes) {
        SCOPED_TRACE("activewritemode " + std::to_string(m.mode));
        tell(c.s, "activewritemode", {L(m.mode)});
        std::string text = write_xml(c.s);
        EXPECT_EQ(text, document(m.written ? state : "")) << "written";

        tell(t.s, "activewritemode", {L(m.mode)});
        // Before each read the states are the opposite of what the file gives: a is off and sub::b
        // on. An applied section turns a on, as it is not listed, and sub::b off, so a section
        // that is applied and one that is ignored differ in two lines.
        tell(t.s, "active", {S("a"), L(0)});
        tell(t.s, "active", {S("sub::b"), L(1)});
        // The text read is always the full section, not the one just written. Modes 0 and 2 write
        // none, and reading would have nothing to show if it depended on that.
        ASSERT_TRUE(read_xml(t.s, document(state, "t")));
        EXPECT_EQ(active_states(t.s), m.applied ? (Lines{"a 1", "g 1", "n 1", "sub 1", "sub::b 0",
                                                         "sub::deeper 1", "sub::deeper::c 1"})
                                                : (Lines{"a 0", "g 1", "n 1", "sub 1", "sub::b 1",
                                                         "sub::deeper 1", "sub::deeper::c 1"}))
            << "applied";
    }
}

// The first path line of a section makes every client active, and each line is then applied in
// file order. That is why an empty section changes nothing, why an unknown name still has an
// effect, and why c can be on again after its level was switched off: any number other than 0,
// here 7, means on.
TEST_F(XmlFile, AClientStateSectionFirstMakesEveryClientActive) {
    const struct {
        const char* what;
        std::string section;
        Lines states;
    } cases[] = {
        {"an empty section changes nothing",
         "\t<clientstate>\n\t</clientstate>\n",
         {"a 0", "g 1", "n 1", "sub 1", "sub::b 0", "sub::deeper 1", "sub::deeper::c 1"}},
        {"clients not listed become active",
         "\t<clientstate>\n\t\t<path name = \"sub::deeper::c\" active = \"0\" "
         "/>\n\t</clientstate>\n",
         {"a 1", "g 1", "n 1", "sub 1", "sub::b 1", "sub::deeper 1", "sub::deeper::c 0"}},
        {"a level gives its state to everything below it",
         "\t<clientstate>\n\t\t<path name = \"sub\" active = \"0\" />\n\t</clientstate>\n",
         {"a 1", "g 1", "n 1", "sub 0", "sub::b 0", "sub::deeper 0", "sub::deeper::c 0"}},
        {"an unknown name only makes every client active",
         "\t<clientstate>\n\t\t<path name = \"nobody\" active = \"0\" />\n\t</clientstate>\n",
         {"a 1", "g 1", "n 1", "sub 1", "sub::b 1", "sub::deeper 1", "sub::deeper::c 1"}},
        {"a second section starts again",
         "\t<clientstate>\n\t\t<path name = \"a\" active = \"0\" />\n\t</clientstate>\n"
         "\t<clientstate>\n\t\t<path name = \"n\" active = \"0\" />\n\t</clientstate>\n",
         {"a 1", "g 1", "n 0", "sub 1", "sub::b 1", "sub::deeper 1", "sub::deeper::c 1"}},
        {"within one section every line counts",
         "\t<clientstate>\n\t\t<path name = \"a\" active = \"0\" />\n"
         "\t\t<path name = \"sub::deeper\" active = \"0\" />\n"
         "\t\t<path name = \"sub::deeper::c\" active = \"7\" />\n\t</clientstate>\n",
         {"a 0", "g 1", "n 1", "sub 1", "sub::b 1", "sub::deeper 0", "sub::deeper::c 1"}},
    };
    Clients c = clients(top, "s");
    tell(c.s, "activewritemode", {L(1)});
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // Only a and sub::b are set back before each read; other states carry over from the case
        // before. The cases with a path line do not notice, but the empty section leaves
        // everything as it finds it, so that case has to stay first.
        tell(c.s, "active", {S("a"), L(0)});
        tell(c.s, "active", {S("sub::b"), L(0)});
        ASSERT_TRUE(read_xml(c.s, document(k.section)));
        EXPECT_EQ(active_states(c.s), k.states);
    }
}

// Each case reads a file of its own into the fixture's storage object and
// shows what the slot store holds afterwards and what was posted.
TEST_F(XmlFile, TheReaderTakesWhatItRecognisesAndSkipsTheRest) {
    // Encodes three bytes as four digits; missing bytes count as zero and their digits become "=".
    // The text "k" is byte 107, which gives digits 26 and 48 and so "aw==". The casts to unsigned
    // char keep bytes above 127 from spreading their sign over the other bits.
    auto base64 = [](const std::string& text) {
        static const char digits[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        for (size_t i = 0; i < text.size(); i += 3) {
            uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(text[i])) << 16;
            if (i + 1 < text.size())
                v |= static_cast<uint32_t>(static_cast<unsigned char>(text[i + 1])) << 8;
            if (i + 2 < text.size()) v |= static_cast<unsigned char>(text[i + 2]);
            out += digits[v >> 18];
            out += digits[(v >> 12) & 63];
            out += i + 1 < text.size() ? digits[(v >> 6) & 63] : '=';
            out += i + 2 < text.size() ? digits[v & 63] : '=';
        }
        return out;
    };
    Dictionary* d = dictionary_new();
    dictionary_appendlong(d, gensym("k"), 1);
    const std::string dict_blob = blob_of(d);
    object_free(d);
    // Posted once for each slot element refused, with its values dropped. The five refused numbers
    // are 0, -3, a text that starts with a letter, an empty text, and 2147483648, one more than
    // the largest signed 32-bit number.
    const std::string bad = "bad preset slot number";
    // Several cases turn on the order of attributes, since the reader takes them as they come: a
    // slot's number has to precede its name, and a client's name and then its type have to precede
    // the value. For a slot that occurs twice, the second element has no lock attribute, and the
    // slot ends unlocked.
    const struct {
        const char* what;
        std::string body;
        Lines slots;
        Lines errors;
    } cases[] = {
        {"slot numbers that are no slot",
         "\t<slot number = \"0\">\n\t\t<vrex name = \"a\" value = \"1\" />\n\t</slot>\n"
         "\t<slot number = \"-3\" name = \"x\">\n\t\t<vrex name = \"a\" value = \"1\" "
         "/>\n\t</slot>\n"
         "\t<slot number = \"x1\">\n\t\t<vrex name = \"a\" value = \"1\" />\n\t</slot>\n"
         "\t<slot number = \"\">\n\t\t<vrex name = \"a\" value = \"1\" />\n\t</slot>\n"
         "\t<slot number = \"2147483648\">\n\t\t<vrex name = \"a\" value = \"1\" />\n\t</slot>\n",
         {},
         {bad, bad, bad, bad, bad}},
        {"blanks and a sign before the digits, anything after them",
         "\t<slot number = \" 7th\">\n\t\t<vrex name = \"a\" value = \"1\" />\n\t</slot>\n"
         "\t<slot number = \"+2\">\n\t\t<vrex name = \"a\" value = \"2\" />\n\t</slot>\n",
         {"a 2: 2", "a 7: 1", "slot 2", "slot 7"},
         {}},
        {"a name before the number is not taken",
         "\t<slot name = \"early\" number = \"3\" lock = \"1\">\n\t</slot>\n",
         {"slot 3 locked"},
         {}},
        {"lock texts: a number other than 0 locks, other text does not",
         "\t<slot number = \"1\" lock = \"2\">\n\t</slot>\n"
         "\t<slot number = \"2\" lock = \"yes\">\n\t</slot>\n"
         "\t<slot number = \"3\" lock = \"0\" name = \"\">\n\t</slot>\n",
         {"slot 1 locked", "slot 2", "slot 3"},
         {}},
        {"a slot twice: both elements' values, the later name and lock",
         "\t<slot number = \"4\" lock = \"1\" name = \"first\">\n"
         "\t\t<vrex name = \"a\" value = \"1\" />\n\t</slot>\n"
         "\t<slot number = \"4\" name = \"second\">\n"
         "\t\t<vrex name = \"a\" value = \"2\" />\n"
         "\t\t<patcher name = \"sub\">\n\t\t\t<vrex name = \"b\" value = \"3\" />\n"
         "\t\t</patcher>\n\t</slot>\n",
         {"a 4: 1", "a 4: 2", "name 4 second", "slot 4", "sub::b 4: 3"},
         {}},
        {"an empty slot keeps its name and lock",
         "\t<slot number = \"6\" lock = \"1\" name = \"quiet\">\n\t</slot>\n",
         {"name 6 quiet", "slot 6 locked"},
         {}},
        {"unknown clients and levels, and clients at the wrong level, are dropped",
         "\t<slot number = \"1\">\n"
         "\t\t<vrex name = \"zz\" value = \"1\" />\n"
         "\t\t<vrex name = \"b\" value = \"1\" />\n"
         "\t\t<vrex name = \"sub\" value = \"1\" />\n"
         "\t\t<patcher name = \"nope\">\n\t\t\t<vrex name = \"b\" value = \"1\" />\n"
         "\t\t</patcher>\n"
         "\t\t<patcher name = \"a\">\n\t\t\t<vrex name = \"b\" value = \"1\" />\n"
         "\t\t</patcher>\n"
         "\t\t<patcher name = \"sub\">\n\t\t\t<vrex name = \"c\" value = \"1\" />\n"
         "\t\t\t<patcher name = \"deeper\">\n\t\t\t\t<vrex name = \"c\" value = \"5\" />\n"
         "\t\t\t</patcher>\n\t\t</patcher>\n"
         "\t</slot>\n",
         {"slot 1", "sub::deeper::c 1: 5"},
         {}},
        {"an autovrex group's member is found at the level above the group",
         "\t<slot number = \"1\">\n\t\t<vrex name = \"n\" value = \"9\" />\n\t</slot>\n",
         {"n 1: 9", "slot 1"},
         {}},
        {"other elements take no level, but what they hold is read",
         "\t<extra>\n\t<slot number = \"8\">\n\t\t<unknown>\n"
         "\t\t\t<vrex name = \"a\" value = \"5\" />\n\t\t</unknown>\n\t</slot>\n\t</extra>\n",
         {"a 8: 5", "slot 8"},
         {}},
        {"values outside a slot, or in a client state, belong to no slot",
         "\t<vrex name = \"a\" value = \"1\" />\n"
         "\t<clientstate>\n\t\t<vrex name = \"a\" value = \"1\" />\n\t</clientstate>\n",
         {},
         {}},
        {"a value is read as atoms; malformed text ends it",
         "\t<slot number = \"1\">\n"
         "\t\t<vrex name = \"a\" value = \" 1 2.5  &quot;x y&quot; three \" />\n"
         "\t\t<patcher name = \"sub\">\n"
         "\t\t\t<vrex name = \"b\" value = \"4 &quot;open\" />\n"
         "\t\t</patcher>\n\t</slot>\n",
         {"a 1: 1 2.5 \"x y\" three", "slot 1", "sub::b 1: 4"},
         {}},
        {"a type before the value decodes it; after it the text is plain",
         "\t<slot number = \"1\">\n"
         "\t\t<vrex name = \"a\" type = \"dictionary\" value = \"" +
             base64(dict_blob) +
             "\" />\n"
             "\t\t<vrex name = \"n\" value = \"" +
             base64(dict_blob) +
             "\" type = \"dictionary\" />\n"
             "\t</slot>\n",
         {"a 1: <dictionary " + dict_blob + ">", "n 1: " + base64(dict_blob), "slot 1"},
         {}},
        {"a type before the client's name is not taken",
         "\t<slot number = \"1\">\n"
         "\t\t<vrex type = \"dictionary\" name = \"a\" value = \"" +
             base64(dict_blob) +
             "\" />\n"
             "\t</slot>\n",
         {"a 1: " + base64(dict_blob), "slot 1"},
         {}},
        {"an unknown or empty type is plain text",
         "\t<slot number = \"1\">\n"
         "\t\t<vrex name = \"a\" type = \"table\" value = \"1 2\" />\n"
         "\t\t<vrex name = \"n\" type = \"\" value = \"3\" />\n"
         "\t</slot>\n",
         {"a 1: 1 2", "n 1: 3", "slot 1"},
         {}},
        {"a typed value that does not decode gives no entry",
         "\t<slot number = \"1\">\n"
         "\t\t<vrex name = \"a\" type = \"dictionary\" value = \"!!!!\" />\n"
         "\t\t<vrex name = \"n\" type = \"dictionary\" value = \"" +
             base64("not json") +
             "\" />\n"
             "\t</slot>\n",
         {"slot 1"},
         {}},
    };
    // One storage object serves every case, though each expected dump lists only its own file's
    // slots: a file that is read replaces the presets held before, it does not add to them.
    Clients c = clients(top, "s");
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // Drops what earlier cases posted, so the errors compared below come from this file alone.
        clear_captured();
        ASSERT_TRUE(read_xml(c.s, document(k.body)));
        EXPECT_EQ(dump(c.s), k.slots);
        EXPECT_EQ(console_of(c.s, Level::Error), k.errors);
    }
}

// The file's slots, values and client state before its error never reach
// the object: its slots, names, locks and active states stay as they were.
TEST_F(XmlFile, AFileThatFailsToParseChangesNothing) {
    // This text ends with slot 2 still open. By then the parser has passed a complete slot, a
    // client state and a name, all different from what the object holds, so anything applied too
    // early would show.
    const std::string good =
        "\t<slot number = \"1\" lock = \"1\" name = \"kept\">\n"
        "\t\t<vrex name = \"a\" value = \"1\" />\n\t</slot>\n"
        "\t<clientstate>\n\t\t<path name = \"a\" active = \"0\" />\n\t</clientstate>\n"
        "\t<slot number = \"2\" name = \"open\">\n"
        "\t\t<vrex name = \"a\" value = \"2\" />\n";
    // The error is at the second "<", six characters after the start of "<vrex <", where an
    // attribute name or the tag's end would have to follow.
    const std::string broken = document(good + "\t\t<vrex <\n");
    // Put together by hand because document() would add the root's end tag. The text has no bad
    // byte, so the parser fails only at its very end, and the expected offset is the size of the
    // text.
    const std::string cut = kDeclaration + std::string("<vrexstorage name = \"s\">\n") + good;
    const std::string control = document(good + "\t\t<vrex name = \"n\" value = \"&#1;\" />\n");
    // The byte 0xff occurs nowhere in valid UTF-8, so the parser stops exactly there.
    const std::string stray = document(good + "\t\t<vrex name = \"n\" value = \"\xff\" />\n");
    const struct {
        const char* what;
        std::string text;
        size_t offset;  // where the parser stopped
        const char* message;
    } cases[] = {
        {"a broken tag", broken, broken.find("<vrex <") + 6, "not well-formed (invalid token)"},
        {"the file ends inside an element", cut, cut.size(), "no element found"},
        {"a reference to a control character", control, control.find("&#1;"),
         "reference to invalid character number"},
        {"a byte that is not UTF-8", stray, stray.find('\xff'), "not well-formed (invalid token)"},
    };
    Clients c = clients(top, "s");
    // In mode 1 a file's client state is applied. Without it the states would stay the same for
    // any file, and comparing them would prove nothing.
    tell(c.s, "activewritemode", {L(1)});
    set(c.a, {L(5)});
    tell(c.s, "store", {L(1)});
    tell(c.s, "slotname", {L(1), S("one")});
    set(c.a, {L(6)});
    tell(c.s, "store", {L(2)});
    tell(c.s, "lock", {L(2), L(1)});
    tell(c.s, "active", {S("sub::b"), L(0)});
    const Lines slots = dump(c.s);
    // The dump is checked once against its full text, so the comparisons in the loop rest on known
    // presets. The number n reports 0 without being set, while sub::b and sub::deeper::c have no
    // value and give no line.
    ASSERT_EQ(slots, (Lines{"a 1: 5", "a 2: 6", "n 1: 0", "n 2: 0", "name 1 one", "slot 1",
                            "slot 2 locked"}));
    const Lines states = active_states(c.s);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        clear_captured();
        EXPECT_FALSE(read_xml(c.s, k.text));
        EXPECT_EQ(console_of(c.s, Level::Error),
                  Lines{"error reading file at byte offset " + std::to_string(k.offset) + " / " +
                        k.message});
        EXPECT_EQ(dump(c.s), slots);
        EXPECT_EQ(active_states(c.s), states);
        // After a failed read the reader's own state has to be back at rest, with depth 0, slot -1
        // and no levels. The next case reads into the same object and would otherwise start inside
        // the broken file's elements.
        EXPECT_EQ(storage(c.s)->xml.depth, 0);
        EXPECT_EQ(storage(c.s)->xml.slot, -1);
        EXPECT_TRUE(storage(c.s)->xml.levels.empty()) << "the element stack is released";
    }
}

TEST_F(XmlFile, ElementsBeyondTheStacksDepthAreIgnoredWithWhatTheyHold) {
    // Wraps the text in the given number of clientstate elements. They count as levels, and they
    // let a path line inside them take effect, which shows how deep the reader still listens.
    auto nested = [](size_t levels, const std::string& inside) {
        std::string open, close;
        for (size_t i = 0; i < levels; ++i) {
            open += "<clientstate>";
            close += "</clientstate>";
        }
        return open + inside + close;
    };
    // Levels 1 and 2 are the slot and sub; 509 more fill the stack to 511.
    std::string deep = nested(509, "<path name = \"a\" active = \"0\" />" +
                                       nested(1, "<path name = \"n\" active = \"0\" />") +
                                       nested(100000, "<slot number = \"5\" />"));
    // Inside the 511 filled levels the path for a is the 512th and is read. The path for n has one
    // more element around it, is the 513th and is ignored, as is slot 5 below 100000 more. The
    // lines for b and for a in the slot come after all this, so they land correctly only if
    // ignored end tags do not lower the depth.
    std::string body = "\t<slot number = \"1\">\n\t\t<patcher name = \"sub\">\n" + deep +
                       "\n\t\t\t<vrex name = \"b\" value = \"2\" />\n\t\t</patcher>\n"
                       "\t\t<vrex name = \"a\" value = \"3\" />\n\t</slot>\n"
                       "\t<slot number = \"4\" name = \"after\">\n\t</slot>\n";
    Clients c = clients(top, "s");
    // Needed for the path lines to have any effect: a ending up off and n staying on is how the
    // test tells the last level read from the first one ignored.
    tell(c.s, "activewritemode", {L(1)});
    ASSERT_TRUE(read_xml(c.s, document(body)));
    EXPECT_EQ(dump(c.s), (Lines{"a 1: 3", "name 4 after", "slot 1", "slot 4", "sub::b 1: 2"}))
        << "the stack unwound to sub's level and then to the slot's";
    // The 512th level was read, the 513th not.
    EXPECT_EQ(active_states(c.s), (Lines{"a 0", "g 1", "n 1", "sub 1", "sub::b 1", "sub::deeper 1",
                                         "sub::deeper::c 1"}));
    EXPECT_EQ(console_of(c.s, Level::Error), Lines{});
}

}  // namespace
}  // namespace vrex::test
