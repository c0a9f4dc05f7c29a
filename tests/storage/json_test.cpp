// The JSON preset file and the state saved with the box: the dictionary the
// writer makes ("writejson"), what the reader ("read") makes of it and of
// files made elsewhere, what "appendtodictionary" adds to the box, and its
// restore at start-up.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "clients/items.h"
#include "slots/slot.h"
#include "storage/storage.h"
#include "tests/storage/fixture.h"

namespace vrex::test {
namespace {

using Level = host::ConsoleLevel;
using Lines = std::vector<std::string>;

// Finds the record kept for a value whose client does not exist. The placeholders table itself may
// be null, so it is tested before the lookup; no table and no such name both answer null, which
// lets a test compare the answer with nullptr after a client has adopted the record.
Item* placeholder(Box* s, const char* name) {
    Object* r = nullptr;
    Hashtab* table = storage(s)->placeholders;
    if (table) hashtab_lookup(table, gensym(name), &r);
    return static_cast<Item*>(r);
}

// Declared ahead because the two functions call each other: an object atom's text may hold further
// atoms, and those may hold further objects, to whatever depth the value has.
std::string describe(Atoms atoms);

// Keys as they are, atoms in the atom text form; dictionaries as {KEY: ATOMS;
// ...}, atom arrays as [ATOMS], string objects as str(TEXT): every kind and
// what each object holds shows.
std::string describe_object(Object* o) {
    // The separator goes before each key but the first, so a dictionary with k = 1 and t = x y
    // reads "{k: 1; t: x y}". A key whose value is empty leaves nothing after its colon and space,
    // which is why expected texts hold pieces such as "{z: ; a: 1".
    if (Dictionary* d = as_dictionary(o)) {
        std::string out = "{";
        std::vector<Symbol*> keys;
        dictionary_getkeys(d, keys);
        for (size_t i = 0; i < keys.size(); ++i) {
            Atoms value;
            dictionary_getatoms(d, keys[i], &value);
            out += (i ? "; " : "") + std::string(keys[i]->s_name) + ": " + describe(value);
        }
        // The key list is handed back to the dictionary that gave it, after the loop has copied
        // the names into the text.
        dictionary_freekeys(d, keys);
        return out + "}";
    }
    if (AtomArray* a = as_atomarray(o)) return "[" + describe(atomarray_getatoms(a)) + "]";
    if (String* s = as_string(o)) return "str(" + std::string(string_getptr(s)) + ")";
    return "(object)";
}

// Joins the atoms with single spaces. Each atom is turned into text on its own, so that an object
// atom can go through describe_object while numbers and symbols keep the host's text form. An
// empty list gives an empty string.
std::string describe(Atoms atoms) {
    std::string out;
    for (const Atom& a : atoms) {
        if (!out.empty()) out += " ";
        out +=
            a.a_type == AtomType::Obj ? describe_object(a.a_w.w_obj) : atom_gettext(Atoms(&a, 1));
    }
    return out;
}

// A record's entries, "SLOT:VALUE", in the order of its store.
Lines entries_of(Item* r) {
    // A null record gives an empty list, the same answer as a record without entries. A test that
    // has to tell the two apart checks the pointer first, as the placeholder tests do.
    Lines out;
    if (r)
        for (const Slot& e : r->slots)
            out.push_back(std::to_string(e.number) + ":" + describe(slot_entry_atoms(&e)));
    return out;
}

// Looks in the name table alone: a value that waits in a placeholder does not show here, and an
// unknown name gives an empty list.
Lines entries(Box* s, const char* name) {
    return entries_of(record(s, name));
}

// The used slots: "N", then " locked", then its name in the atom text form.
Lines slots_of(Box* s) {
    Lines out;
    for (auto [slot, flags] : storage(s)->slot_maps.used_slots()) {
        std::string line = std::to_string(slot);
        // Bit 16 of the flags is what shows as locked; the other bits are left out of the line, so
        // two slots that differ in those alone compare equal.
        if (flags & 16) line += " locked";
        Symbol* name = storage(s)->slot_maps.name(slot);
        // A slot without a name and a slot named with the empty symbol give the same line, so
        // storing an empty name needs no case of its own when two objects are compared.
        if (name && name->s_name[0]) {
            Atom a = atom_sym(name);
            line += " " + atom_gettext(Atoms(&a, 1));
        }
        out.push_back(line);
    }
    return out;
}

// Files named without a folder are written and found in the test's own folder.
class JsonFixture : public FolderFixture {
protected:
    // A storage object named `name`; savemode 0, so that freeing it asks nothing.
    Box* storage_box(Patcher* p, const char* name, std::vector<Atom> attrs = {}) {
        // The caller's attributes come after the default savemode, so a test can still pass a
        // setting of its own in attrs.
        std::vector<Atom> args{S(name), S("@savemode"), L(0)};
        args.insert(args.end(), attrs.begin(), attrs.end());
        return make(p, "vrexstorage", args, name);
    }
    // The object and its box get the same name, so one path such as sub::b serves both as the
    // client name in messages and as the box path for jpatcher_resolvebox.
    Object* vrex(Patcher* p, const char* name) { return obj(make(p, "vrex", {S(name)}, name)); }

    // The file as the host's dictionary reader gives it, described; "(none)"
    // when it can't be read.
    std::string file_dictionary(const char* name) {
        // The text is finished before the dictionary is freed, because describe reads the atoms
        // and nested objects straight out of it.
        Dictionary* d = nullptr;
        if (dictionary_read(name, host::path_of_folder(dir), &d) != ERR_NONE)
            return "(none)";
        Atom a = atom_obj(d);
        std::string out = describe(Atoms(&a, 1));
        object_free(d);
        return out;
    }
    // Sends the message and answers the replies it gave.
    Lines run(Box* s, const char* selector, std::vector<Atom> args = {}) {
        // Counts the replies captured so far and answers those that come after them, so earlier
        // replies stay captured and need no clearing. With 3 replies before and 4 after, the
        // answer is the fourth alone. The pending work is run before the second count, so deferred
        // replies are part of the answer.
        size_t before = replies_of(obj(s)).size();
        send(obj(s), selector, std::move(args));
        host::run_pending();
        Lines all = replies_of(obj(s));
        return Lines(all.begin() + static_cast<long>(before), all.end());
    }
    // These pile up until clear_captured is called, so a test compares the errors since its set-up
    // and not those of the last message.
    Lines errors(Box* s) { return console_of(obj(s), Level::Error); }
};

// A storage object s with clients at every kind of level: a and z at the
// top, b in the subpatcher sub, the number n through the autovrex group g,
// and m, whose box is gone.
class JsonPresets : public JsonFixture {
protected:
    // Leaves slot 1 in use through the value 7 of m alone: the other clients have no value when
    // the slot is stored and get no entry in it. Tests that start with slot 1 among the used slots
    // rely on this.
    void SetUp() override {
        JsonFixture::SetUp();
        s = storage_box(top, "s");
        a = vrex(top, "a");
        z = vrex(top, "z");
        b = vrex(named_subpatcher(top, "sub"), "b");
        n = obj(make(top, "number", {}, "n"));
        make(top, "autovrex", {S("g")}, "g");
        Box* m_box = make(top, "vrex", {S("m")}, "m");
        // The start-up has to run before the store, since messages sent to a storage object before
        // it are held back until then, and by that time the box of m would be gone.
        host::run_pending();
        object_setvalueof(obj(m_box), std::vector<Atom>{L(7)});
        send(obj(s), "store", {L(1)});
        host::box_free(m_box);
        // Lets the storage object take in that the box of m is gone, so the tests start with m as
        // a missing client that still has a stored value.
        host::run_pending();
        // Drops what the start-up and the store printed, so the tests compare replies and errors
        // from an empty start.
        clear_captured();
    }

    Box* s = nullptr;
    Object* a = nullptr;
    Object* z = nullptr;
    Object* b = nullptr;
    Object* n = nullptr;
};

// ---- the writer ---------------------------------------------------------------------

TEST_F(JsonPresets, TheWrittenFileHoldsThePresetDictionary) {
    // Without this the file would have no clientstate part, since the mode starts at 0.
    send(obj(s), "activewritemode", {L(1)});
    object_setvalueof(a, std::vector<Atom>{L(1)});
    object_setvalueof(b, std::vector<Atom>{S("x"), F(2.5)});
    object_setvalueof(n, std::vector<Atom>{L(4)});
    send(obj(s), "store", {L(0)});
    send(obj(s), "store", {L(1)});
    send(obj(s), "slotname", {L(1), S("first")});
    send(obj(s), "lock", {L(1), L(1)});
    // The value of a changes between the two stores while b and n keep theirs, so the slots must
    // differ in a alone: 1 in slot 1 and 2 in slot 2.
    object_setvalueof(a, std::vector<Atom>{L(2)});
    send(obj(s), "store", {L(2)});
    // The data order follows from these two: z at -1, then a and n at 0 in their own order, then
    // the level sub at 2, which takes sub::b along with it.
    send(obj(s), "priority", {S("z"), L(-1)});
    send(obj(s), "priority", {S("sub"), L(2)});
    send(obj(s), "active", {S("sub::b"), L(0)});
    host::run_pending();

    EXPECT_EQ(run(s, "writejson", {S("p.json")}), Lines{"write p.json 1"});
    // Slot 0 is not written; data goes by priority, z first and the
    // subpatcher last; z has no value (an empty list); the missing m is
    // filtered out; b is inactive.
    EXPECT_EQ(file_dictionary("p.json"),
              "{vrexstorage: {name: s; slots: {"
              "1: {number: 1; lock: 1; name: first; data: {z: ; a: 1; n: 4; sub::b: x 2.5}}; "
              "2: {number: 2; data: {z: ; a: 2; n: 4; sub::b: x 2.5}}}; "
              "clientstate: {active: {sub::b: 0}}}}");
}

// Goes through the modes 0 to 3 with a switched off and expects the client state for 1 and 3. The
// loop leaves the mode at 3, so the checks after it depend on the clients' states and no longer on
// the mode.
TEST_F(JsonPresets, ClientStateIsWrittenOnlyWhenActivewritemodeAsksAndAClientIsInactive) {
    send(obj(s), "active", {S("a"), L(0)});
    for (int64_t mode : {0, 1, 2, 3}) {
        send(obj(s), "activewritemode", {L(mode)});
        run(s, "writejson", {S("p.json")});
        bool written =
            file_dictionary("p.json").find("clientstate: {active: {a: 0}}") != std::string::npos;
        EXPECT_EQ(written, mode == 1 || mode == 3) << "activewritemode " << mode;
    }
    send(obj(s), "active", {S("a"), L(1)});
    run(s, "writejson", {S("p.json")});
    EXPECT_EQ(file_dictionary("p.json").find("clientstate"), std::string::npos)
        << "no client is inactive";

    // Switching sub off takes sub::b with it, and the second message switches sub::b on again. The
    // file must list the level before the client: a reader that applies "sub: 0" last would switch
    // sub::b off again.
    send(obj(s), "active", {S("sub"), L(0)});
    send(obj(s), "active", {S("sub::b"), L(1)});
    run(s, "writejson", {S("p.json")});
    EXPECT_NE(file_dictionary("p.json").find("clientstate: {active: {sub: 0; sub::b: 1}}"),
              std::string::npos)
        << "a client that is on below a level that is off follows the level";
}

TEST_F(JsonPresets, AUsedSlotWithoutAnyValueHasNoDataAndIsNotReadBack) {
    // Every client of slot 1 is missing now; with writefilter on, none is written.
    for (const char* path : {"a", "z", "n", "sub::b"})
        host::box_free(jpatcher_resolvebox(top, gensym(path)));
    // The storage object has to notice the removed boxes before the write; otherwise their records
    // would not yet count as missing when the filter is applied.
    host::run_pending();
    // Gives the slot something besides values to write, so the file shows a slot with a number and
    // a name but no data key.
    send(obj(s), "slotname", {L(1), S("kept?")});
    EXPECT_EQ(run(s, "writejson", {S("p.json")}), Lines{"write p.json 1"});
    EXPECT_EQ(file_dictionary("p.json"),
              "{vrexstorage: {name: s; slots: {1: {number: 1; name: kept?}}}}");
    // The write and the read both succeed, yet slot 1 is gone afterwards: the read replaces the
    // slots the object had, and the slot in the file has no value to bring it back.
    EXPECT_EQ(run(s, "read", {S("p.json")}), Lines{"read p.json 1"});
    EXPECT_EQ(slots_of(s), Lines{}) << "a slot comes back only through a value, its name with it";
}

// ---- round trips ----------------------------------------------------------------------

// What a client may hold, each in a slot of its own.
std::vector<std::vector<Atom>> tricky_values() {
    // Nested objects belong to the object that holds them: free_values frees the top-level atoms'
    // objects and no deeper, so dictionaries go with their parent and the atom arrays carry the
    // flag that frees their children.
    Dictionary* nested = dictionary_new();
    dictionary_appendatoms(nested, gensym("x"), std::vector<Atom>{L(1), L(2)});
    Dictionary* d = dictionary_new();
    dictionary_appendlong(d, gensym("k"), 1);
    dictionary_appenddictionary(d, gensym("nested"), nested);
    dictionary_appendstring(d, gensym("text"), "a \"string\"");
    // An ordinary dictionary whose key looks like a marker for a string object; it has to come
    // back as a dictionary with that key.
    Dictionary* wrapped = dictionary_new();
    dictionary_appendsym(wrapped, gensym("#string"), gensym("not a string object"));
    AtomArray* inner = atomarray_new(std::vector<Atom>{L(2)});
    atomarray_flags(inner, ATOMARRAY_FLAG_FREECHILDREN);
    AtomArray* array = atomarray_new(std::vector<Atom>{L(1), atom_obj(inner), S("s")});
    atomarray_flags(array, ATOMARRAY_FLAG_FREECHILDREN);
    AtomArray* empty_array = atomarray_new({});
    // A dictionary as the first of several atoms. It is the twentieth value, and the round trip
    // test looks it up by that position as slot 20, so new values must not be put before it.
    Dictionary* first = dictionary_new();
    dictionary_appendlong(first, gensym("k"), 2);
    // The caller frees the objects of the values.
    return {
        {L(1)},
        {L(std::numeric_limits<int64_t>::max())},
        {L(std::numeric_limits<int64_t>::min())},
        {F(0.1)},
        {F(1e-300)},
        {F(-0.0)},
        {F(3.0)},
        {F(-1.7976931348623157e308)},
        {S("say \"hi\"")},
        {S("ünï€ 日本")},
        {S("")},
        {S("12")},
        {S("back\\slash; comma,")},
        {L(1), F(2.5), S("three"), S("")},
        {atom_obj(d)},
        {atom_obj(wrapped)},
        {atom_obj(array)},
        {atom_obj(empty_array)},
        {atom_obj(string_new("text \"q\" ü"))},
        {atom_obj(first), L(3), S("more")},
    };
}

// Frees the objects but leaves the atoms in place, so afterwards the vectors may be counted but
// their object atoms must not be read. The tests call this once the storage object has been given
// the values, and later use nothing but the size.
void free_values(std::vector<std::vector<Atom>>& values) {
    for (auto& v : values)
        for (Atom& a : v)
            if (a.a_type == AtomType::Obj) object_free(a.a_w.w_obj);
}

// Two patches with clients of the same names at every level; only the first
// has only_here.
class JsonRoundTrip : public JsonFixture {
protected:
    // Both storage objects are called s, which keeps the name entry of their files equal when the
    // dictionaries are compared. One run of the pending work starts both.
    void SetUp() override {
        JsonFixture::SetUp();
        other = host::patcher_new(gensym("other"));
        s1 = build(top, true);
        s2 = build(other, false);
        host::run_pending();
    }
    // The base fixture knows only the top patcher, so the second one is freed here.
    void TearDown() override {
        host::patcher_free(other);
        JsonFixture::TearDown();
    }
    // Builds one client of each sort: top-level names with quotes, spaces and non-ASCII letters,
    // one and two levels of subpatcher, and a number reached through an autovrex group. The write
    // mode of 1 makes the files carry client state.
    Box* build(Patcher* p, bool first) {
        Box* s = storage_box(p, "s", {S("@activewritemode"), L(1)});
        for (const char* name : kTopClients) vrex(p, name);
        Patcher* sub = named_subpatcher(p, "sub");
        vrex(sub, "b");
        vrex(named_subpatcher(sub, "deeper"), "c");
        make(p, "number", {}, "n");
        make(p, "autovrex", {S("g")}, "g");
        if (first) vrex(p, "only_here");
        return s;
    }
    // Takes the path in the same form as a client name, for example sub::deeper::c. The box has to
    // exist in p, so only_here can be asked for in the first patch alone until a test adds it to
    // the other.
    Object* client(Patcher* p, const char* path) {
        return jbox_get_object(jpatcher_resolvebox(p, gensym(path)));
    }

    // The second list holds the clients both patches have, written as full names. only_here is
    // left out on purpose, as its value ends in a placeholder and is compared separately.
    static constexpr const char* kTopClients[] = {"a", "knöb \"q\"", "two words"};
    static constexpr const char* kShared[] = {"a",      "knöb \"q\"",     "two words",
                                              "sub::b", "sub::deeper::c", "n"};
    Patcher* other = nullptr;
    Box* s1 = nullptr;
    Box* s2 = nullptr;
};

// Fills 20 slots in the first object, one for each tricky value in client a, writes them, reads
// them into the second object and compares the two. A second write, from the object that did the
// reading, must then give the same dictionary.
TEST_F(JsonRoundTrip, EverySlotNameLockValueAndClientStateComesBack) {
    object_setvalueof(client(top, "knöb \"q\""), std::vector<Atom>{S("ü")});
    object_setvalueof(client(top, "two words"), std::vector<Atom>{F(0.5), F(1.5)});
    object_setvalueof(client(top, "sub::b"), std::vector<Atom>{S("x")});
    object_setvalueof(client(top, "n"), std::vector<Atom>{L(5)});
    object_setvalueof(client(top, "only_here"), std::vector<Atom>{L(9)});
    std::vector<std::vector<Atom>> values = tricky_values();
    const char* names[] = {"\"quoted\"", "ünï", "", "a b", "semi;colon"};
    for (size_t i = 0; i < values.size(); ++i) {
        auto slot = static_cast<int64_t>(i + 1);
        // The store makes the slot with the values of the other clients; a has none of its own, so
        // its entry comes from the setstoredvalue that follows.
        send(obj(s1), "store", {L(slot)});
        std::vector<Atom> args{S("a"), L(slot)};
        args.insert(args.end(), values[i].begin(), values[i].end());
        send(obj(s1), "setstoredvalue", args);
        // The five names repeat over the 20 slots, so slots 3, 8, 13 and 18 get the empty name.
        // Locks fall on slots 1, 4, 7 and so on up to 19, which mixes locked and unlocked slots
        // with the names.
        send(obj(s1), "slotname", {L(slot), S(names[i % std::size(names)])});
        if (i % 3 == 0) send(obj(s1), "lock", {L(slot), L(1)});
    }
    free_values(values);
    // One client is switched off directly and one through its level, so the comparison of active
    // below covers both ways for the state to travel.
    send(obj(s1), "active", {S("sub::b"), L(0)});
    send(obj(s1), "active", {S("sub::deeper"), L(0)});
    // Last in both objects' data, wherever discovery put it.
    send(obj(s1), "priority", {S("only_here"), L(1)});
    host::run_pending();

    ASSERT_EQ(run(s1, "writejson", {S("p.json")}), Lines{"write p.json 1"});
    ASSERT_EQ(run(s2, "read", {S("p.json")}), Lines{"read p.json 1"});
    EXPECT_EQ(errors(s2), Lines{});
    EXPECT_EQ(slots_of(s2), slots_of(s1));
    // sub::deeper::c has no value: the file holds an empty one in each slot,
    // which reads back as an empty entry.
    Lines empty_entries;
    // Builds "1:" to "20:", an entry with a number and no atoms for each written slot.
    for (size_t i = 0; i < values.size(); ++i) empty_entries.push_back(std::to_string(i + 1) + ":");
    for (const char* name : kShared) {
        Lines expected = entries(s1, name);
        if (std::string_view(name) == "sub::deeper::c") {
            EXPECT_EQ(expected, Lines{});
            expected = empty_entries;
        }
        EXPECT_EQ(entries(s2, name), expected) << name;
        // sub::deeper::c must be inactive in the second object too, although the first object had
        // only its level switched off.
        EXPECT_EQ(record(s2, name)->active, record(s1, name)->active) << name;
    }
    EXPECT_EQ(entries(s2, "a")[19], "20:{k: 2} 3 more") << "a typed value keeps all its atoms";
    EXPECT_EQ(entries_of(placeholder(s2, "only_here")), entries(s1, "only_here"))
        << "a value for a client that is not there waits in a placeholder";

    // The second object writes what it read: the same dictionary.
    make(other, "vrex", {S("only_here")}, "only_here");
    // Starts the new client, which takes over the placeholder with its 20 values; the write below
    // would leave them out otherwise.
    host::run_pending();
    // Priorities are not part of the file, so the second object needs the same setting again.
    // Without it only_here could stand elsewhere in the data and the two dictionaries would differ
    // in order.
    send(obj(s2), "priority", {S("only_here"), L(1)});
    ASSERT_EQ(run(s2, "writejson", {S("p2.json")}), Lines{"write p2.json 1"});
    EXPECT_EQ(file_dictionary("p2.json"), file_dictionary("p.json"));
}

// The file is written from the slot store as it goes; byte for byte it is
// what the host's dictionary_write makes of the dictionary it holds, for
// every kind of value, name, lock, client without a value, missing client
// and client state.
TEST_F(JsonRoundTrip, TheFileIsTheHostsTextOfThePresetDictionaryByteForByte) {
    object_setvalueof(client(top, "only_here"), std::vector<Atom>{L(9)});
    std::vector<std::vector<Atom>> values = tricky_values();
    // An atom array between plain atoms, as opposed to one that is the whole value. With the two
    // values after it this adds slots 21 to 23 to the 20 of tricky_values.
    AtomArray* in_list = atomarray_new(std::vector<Atom>{F(0.5), S("x")});
    atomarray_flags(in_list, ATOMARRAY_FLAG_FREECHILDREN);
    values.push_back({L(1), atom_obj(in_list), S("after")});
    values.push_back({F(std::nan("")), F(-std::nan("")), F(INFINITY), F(-INFINITY)});
    values.push_back({S("tab\tline\nbell\x07 del\x7f")});
    const char* names[] = {"\"quoted\" \\", "ünï\t", "", "a b", "semi;colon"};
    for (size_t i = 0; i < values.size(); ++i) {
        auto slot = static_cast<int64_t>(i + 1);
        send(obj(s1), "store", {L(slot)});
        // Values at even indexes go to the client with quotes in its name and those at odd indexes
        // to sub::b. The nested array is at index 16, so it appears in the file under the escaped
        // name, as the layout check expects.
        std::vector<Atom> args{S(i % 2 ? "sub::b" : "knöb \"q\""), L(slot)};
        args.insert(args.end(), values[i].begin(), values[i].end());
        send(obj(s1), "setstoredvalue", args);
        send(obj(s1), "slotname", {L(slot), S(names[i % std::size(names)])});
        if (i % 3 == 0) send(obj(s1), "lock", {L(slot), L(1)});
    }
    free_values(values);
    send(obj(s1), "active", {S("sub::b"), L(0)});
    send(obj(s1), "active", {S("sub::deeper"), L(0)});
    send(obj(s1), "priority", {S("only_here"), L(-1)});
    // A missing client: left out while writefilter is on, written once it is off.
    host::box_free(jpatcher_resolvebox(top, gensym("only_here")));
    // The storage object must see that only_here is gone before the first pass, or the filter
    // would have nothing to leave out.
    host::run_pending();

    // Writes the same presets twice over the same file name. The filtered pass must not touch the
    // stored values, as the second pass expects only_here in the file again.
    for (int64_t filter : {1, 0}) {
        SCOPED_TRACE(filter ? "writefilter on" : "writefilter off");
        send(obj(s1), "writefilter", {L(filter)});
        ASSERT_EQ(run(s1, "writejson", {S("p.json")}), Lines{"write p.json 1"});
        // What the host writes of the file's dictionary, read back.
        Dictionary* d = nullptr;
        // The host's own writer supplies the expected bytes: the file is read into a dictionary,
        // written out as host.json and compared. A file that is not readable JSON stops the test
        // here, before the comparison.
        ASSERT_EQ(dictionary_read("p.json", host::path_of_folder(dir), &d), ERR_NONE);
        ASSERT_EQ(dictionary_write(d, "host.json", host::path_of_folder(dir)), ERR_NONE);
        object_free(d);
        std::string file = contents("p.json");
        EXPECT_EQ(file, contents("host.json"));
        // The layout, pinned: single-line arrays, a value of one atom array
        // wrapped once more, the non-finite numbers, escapes.
        for (const char* text :
             {"\n          \"knöb \\\"q\\\"\": [[[1, [2], \"s\"]]]",
              "[NaN, -NaN, Infinity, -Infinity]", "\"tab\\tline\\nbell\\u0007 del\x7f\"",
              "[1, [0.5, \"x\"], \"after\"]", "\"name\": \"\\\"quoted\\\" \\\\\"",
              "\"clientstate\": {\n      \"active\": {\n        \"sub::b\": 0,"})
            EXPECT_NE(file.find(text), std::string::npos) << text << " in\n" << file;
        // Checks both passes with one line: the name must be absent with the filter at 1 and
        // present with it at 0.
        EXPECT_EQ(file.find("only_here") != std::string::npos, filter == 0);
    }
}

// ---- the reader, on files made elsewhere --------------------------------------------

class JsonReader : public JsonPresets {
protected:
    // Writes the text as in.json and reads it back in through the message a user would send, so
    // the answer is the read's reply: 1 at the end for success and 0 for failure. A later call in
    // the same test overwrites the file.
    Lines read(const std::string& text) {
        write_file("in.json", text);
        return run(s, "read", {S("in.json")});
    }
};

// The outer keys 9, 1 and 3 stand for nothing: the number inside decides, giving slots 3, 2 and 3.
// The entry x is no dictionary and is passed over without an error. Slot 3 comes twice, so its
// second name replaces the first while both values of a are kept, in file order. Slot 1 from the
// set-up is gone.
TEST_F(JsonReader, SlotsGoByTheNumberInsideThemInAscendingOrder) {
    EXPECT_EQ(read(R"({"vrexstorage": {"slots": {
        "9": {"number": 3, "name": "three", "data": {"a": [[5]]}},
        "1": {"number": 2, "data": {"a": [[4]], "z": [["w"]]}},
        "x": 7,
        "3": {"number": 3, "lock": 1, "name": "again", "data": {"a": [[6]], "sub::b": [[1, 2]]}}}}})"),
              Lines{"read in.json 1"});
    EXPECT_EQ(slots_of(s), (Lines{"2", "3 locked again"})) << "not slot 9, nor 1";
    EXPECT_EQ(entries(s, "a"), (Lines{"2:4", "3:5", "3:6"})) << "a number twice adds both";
    EXPECT_EQ(entries(s, "z"), Lines{"2:w"});
    EXPECT_EQ(entries(s, "sub::b"), Lines{"3:1 2"});
    EXPECT_EQ(errors(s), Lines{});
}

// The writer wraps a value in an outer array. Here a bare number becomes one atom, a flat array a
// list of its elements, an empty array an empty entry, and a dictionary a single object atom.
TEST_F(JsonReader, ValuesNeedNotBeTheWritersAtomArrays) {
    EXPECT_EQ(read(R"({"vrexstorage": {"slots": {"1": {"number": 1, "data": {
        "a": 5, "z": ["x", 2.5], "n": [], "sub::b": {"k": [1, 2]}}}}}})"),
              Lines{"read in.json 1"});
    EXPECT_EQ(entries(s, "a"), Lines{"1:5"});
    EXPECT_EQ(entries(s, "z"), Lines{"1:x 2.5"});
    EXPECT_EQ(entries(s, "n"), Lines{"1:"}) << "no value: an empty entry";
    EXPECT_EQ(entries(s, "sub::b"), Lines{"1:{k: 1 2}"});
}

// The bad numbers are zero, a negative one, none, a symbol and 2147483648, one more than a signed
// 32-bit integer holds. Each posts its own error and the read still answers 1.
TEST_F(JsonReader, ABadSlotNumberIsPostedAndTheOtherSlotsAreRead) {
    EXPECT_EQ(read(R"({"vrexstorage": {"slots": {
        "a": {"number": 0, "data": {"a": [[1]]}},
        "b": {"number": -4, "data": {"a": [[1]]}},
        "c": {"data": {"a": [[1]]}},
        "d": {"number": "five", "data": {"a": [[1]]}},
        "e": {"number": 2147483648, "data": {"a": [[1]]}},
        "f": {"number": 4, "data": {"a": [[2]]}}}}})"),
              Lines{"read in.json 1"});
    // The count form of the constructor: five copies of the same line, one for each bad slot.
    EXPECT_EQ(errors(s), Lines(5, "bad preset slot number while parsing JSON file"));
    EXPECT_EQ(slots_of(s), Lines{"4"});
    EXPECT_EQ(entries(s, "a"), Lines{"4:2"});
}

// A slot with no data and one with empty data end the same way. The names are checked as well as
// the slots, because a name left behind would reappear as soon as something was stored under that
// number.
TEST_F(JsonReader, ASlotWithoutValuesIsNotMade) {
    EXPECT_EQ(read(R"({"vrexstorage": {"slots": {
        "5": {"number": 5, "lock": 1, "name": "lost"},
        "6": {"number": 6, "name": "lost too", "data": {}}}}})"),
              Lines{"read in.json 1"});
    EXPECT_EQ(slots_of(s), Lines{});
    EXPECT_TRUE(storage(s)->slot_maps.names().empty());
}

TEST_F(JsonReader, ADictionaryWithoutThePresetBodyChangesNothing) {
    object_setvalueof(a, std::vector<Atom>{L(1)});
    send(obj(s), "store", {L(2)});
    ASSERT_EQ(slots_of(s), (Lines{"1", "2"}));
    // One text has a different top-level key and the other has the right key with a number under
    // it. Both must be recognised before the old slots are dropped, as slots 1 and 2 have to
    // survive a read that answers 0.
    for (const char* text : {R"({"other": {"slots": {}}})", R"({"vrexstorage": 5})"}) {
        EXPECT_EQ(read(text), Lines{"read in.json 0"}) << text;
        EXPECT_EQ(slots_of(s), (Lines{"1", "2"})) << text;
        EXPECT_EQ(entries(s, "a"), Lines{"2:1"}) << text;
    }
}

TEST_F(JsonReader, ClientStateNamesClientsByFullNameOrAlias) {
    // The file below uses the alias bee where the writer would use sub::b, so the reader has to
    // try both kinds of name.
    send(obj(s), "alias", {S("sub::b"), S("bee")});
    ASSERT_EQ(storage(s)->activewritemode, 0) << "read whatever activewritemode says";
    EXPECT_EQ(read(R"({"vrexstorage": {"slots": {}, "clientstate": {"active": {
        "bee": 0, "z": 0, "n": "off", "nobody": 0}}}})"),
              Lines{"read in.json 1"});
    EXPECT_FALSE(record(s, "sub::b")->active);
    EXPECT_FALSE(record(s, "z")->active);
    EXPECT_TRUE(record(s, "n")->active) << "not a number";
    EXPECT_TRUE(record(s, "a")->active) << "not listed";

    // Has no slots key at all and still applies the client state. Naming sub switches sub::b back
    // on, while z stays off from the read before.
    read(R"({"vrexstorage": {"clientstate": {"active": {"sub": 1}}}})");
    EXPECT_TRUE(record(s, "sub::b")->active) << "a level sets the clients below it";
    EXPECT_FALSE(record(s, "z")->active) << "clients not listed keep their state";
}

// Starts from an XML file with an empty value, then takes the same presets through a JSON write
// and read. An entry without atoms is not the same as no entry: getstoredvalue answers with the
// bare name "a" both times.
TEST_F(JsonReader, AnEmptyValueIsAnEntryForItsClientOrPlaceholder) {
    write_file("in.xml",
               "<?xml version=\"1.0\"?>\n<vrexstorage name = \"s\">\n"
               "<slot number = \"1\"><vrex name = \"a\" value = \"\" /></slot>\n"
               "</vrexstorage>\n");
    ASSERT_EQ(run(s, "read", {S("in.xml")}), Lines{"read in.xml 1"});
    ASSERT_EQ(run(s, "getstoredvalue", {S("a"), L(1)}), Lines{"a"});
    ASSERT_EQ(run(s, "writejson", {S("p.json")}), Lines{"write p.json 1"});
    ASSERT_EQ(run(s, "read", {S("p.json")}), Lines{"read p.json 1"});
    EXPECT_EQ(run(s, "getstoredvalue", {S("a"), L(1)}), Lines{"a"}) << "after a round trip too";

    EXPECT_EQ(read(R"({"vrexstorage": {"slots": {"1": {"number": 1, "data": {"ghost": []}}}}})"),
              Lines{"read in.json 1"});
    EXPECT_EQ(entries_of(placeholder(s, "ghost")), Lines{"1:"});
}

TEST_F(JsonReader, AValueForNoClientWaitsForAClientOfThatName) {
    EXPECT_EQ(read(R"({"vrexstorage": {"slots": {"1": {"number": 1, "data": {
        "a": [[2]], "ghost": [[1]], "sub::far::ghost": [["x"]]}}}}})"),
              Lines{"read in.json 1"});
    // The pointer is kept to show further down that the new client takes over this very record,
    // and not a copy of it.
    Item* ghost = placeholder(s, "ghost");
    ASSERT_NE(ghost, nullptr);
    EXPECT_EQ(entries_of(ghost), Lines{"1:1"});
    EXPECT_EQ(text_of(ghost->short_name), "ghost");
    // No patcher sub or far exists here, yet the placeholder is stored under the full path, with
    // its last part as the short name.
    ASSERT_NE(placeholder(s, "sub::far::ghost"), nullptr);
    EXPECT_EQ(text_of(placeholder(s, "sub::far::ghost")->short_name), "ghost");
    EXPECT_EQ(entries_of(placeholder(s, "sub::far::ghost")), Lines{"1:x"});

    run(s, "writejson", {S("p.json")});
    EXPECT_EQ(file_dictionary("p.json").find("ghost"), std::string::npos)
        << "written only once a client of that name exists";

    Object* g = vrex(top, "ghost");
    // The record moves from one table to the other when the pending work binds the new client.
    host::run_pending();
    EXPECT_EQ(record(s, "ghost"), ghost) << "the new client adopts the placeholder";
    EXPECT_EQ(placeholder(s, "ghost"), nullptr);
    EXPECT_EQ(entries(s, "ghost"), Lines{"1:1"});
    // Makes the comparison below see what the recall sends to the client and nothing it printed
    // while it was being made.
    clear_captured();
    send(obj(s), "recall", {L(1)});
    host::run_pending();
    EXPECT_EQ(replies_of(g), Lines{"int 1"});
    run(s, "writejson", {S("p.json")});
    EXPECT_NE(file_dictionary("p.json").find("ghost: 1"), std::string::npos);
}

// An autovrex member is the client of the name too, whether its group binds
// it at run time (g, in the top patcher) or meets it when the group itself
// comes (a group made in the subpatcher q after its member).
TEST_F(JsonReader, AnAutovrexMemberAdoptsThePlaceholderOfItsName) {
    // The first pass adds a number beside the existing group g. The second makes the subpatcher q,
    // the number and then its group, so the member is there before the group. In both, the
    // placeholder is read in before the member exists.
    for (bool group_after : {false, true}) {
        const char* name = group_after ? "q::h2" : "h2";
        SCOPED_TRACE(name);
        // The name is spliced into the JSON text. The value is filed under slot 2, the number
        // inside, and not under the key 1, so the checks below ask for slot 2.
        read(std::string(R"({"vrexstorage": {"slots": {"1": {"number": 2, "data": {")") + name +
             R"(": [6]}}}}})");
        Item* ghost = placeholder(s, name);
        ASSERT_NE(ghost, nullptr);
        Patcher* p = group_after ? named_subpatcher(top, "q") : top;
        Object* member = obj(make(p, "number", {}, "h2"));
        if (group_after) make(p, "autovrex", {S("h")}, "h");
        host::run_pending();
        EXPECT_EQ(record(s, name), ghost);
        EXPECT_EQ(placeholder(s, name), nullptr);
        EXPECT_EQ(run(s, "getstoredvalue", {S(name), L(2)}), Lines{std::string(name) + " 6"});
        send(obj(s), "recall", {L(2)});
        // The value is taken from the number object itself, which shows that the recall reached
        // the member and not just its record.
        std::vector<Atom> value;
        object_getvalueof(member, value);
        EXPECT_EQ(describe(value), "6");
        run(s, "writejson", {S("p.json")});
        EXPECT_NE(file_dictionary("p.json").find(std::string(name) + ": 6"), std::string::npos);
    }
}

// The second file replaces slot 1, and the entry 1:1 of ghost has to go with it even though ghost
// is not named there. The placeholder itself stays, empty. A leftover entry would come back to
// life when a client called ghost is made and slot 1 recalled.
TEST_F(JsonReader, AReadTakesTheSlotsItReplacesFromPlaceholdersToo) {
    read(R"({"vrexstorage": {"slots": {"1": {"number": 1, "data": {"ghost": [[1]]}}}}})");
    read(R"({"vrexstorage": {"slots": {"1": {"number": 1, "data": {"a": [[2]]}}}}})");
    ASSERT_NE(placeholder(s, "ghost"), nullptr);
    EXPECT_EQ(entries_of(placeholder(s, "ghost")), Lines{}) << "slot 1 of the first file is gone";
    Object* g = vrex(top, "ghost");
    host::run_pending();
    clear_captured();
    send(obj(s), "recall", {L(1)});
    EXPECT_EQ(replies_of(g), Lines{}) << "the adopting client brings back nothing of it";
}

// ---- the state saved with the box ------------------------------------------------------

class BoxState : public JsonFixture {
protected:
    // Makes the clients but no storage object, since each test gives that object its own saved
    // dictionary and attributes.
    void SetUp() override {
        JsonFixture::SetUp();
        a = vrex(top, "a");
        Patcher* sub = named_subpatcher(top, "sub");
        vrex(sub, "b");
        vrex(named_subpatcher(sub, "deeper"), "c");
    }
    // A storage object made at run time with `saved` as its box's dictionary.
    Box* storage_with(Dictionary* saved, std::vector<Atom> attrs = {}) {
        // Returns before the start-up has run, so the caller chooses when it happens. Tests free
        // saved straight after this call, which means the restore must work from what the box
        // holds and not from the caller's pointer. Attributes in attrs come after the default
        // savemode, so a test can pass its own.
        std::vector<Atom> args{S("s"), S("@savemode"), L(0)};
        args.insert(args.end(), attrs.begin(), attrs.end());
        Box* s = host::patcher_newbox(top, gensym("vrexstorage"), args, gensym("s"), saved);
        EXPECT_NE(s, nullptr);
        return s;
    }
    // Asks the object for its state the way saving the patch does and answers it as text. The call
    // has effects of its own: it finishes a start-up that is still waiting, and with savemode 2 it
    // may write the preset file. Some tests call it for those and drop the text.
    std::string appended(Box* s) {
        Dictionary* d = dictionary_new();
        intptr_t result = -1;
        EXPECT_EQ(object_method_checked(obj(s), gensym("appendtodictionary"), &result, d),
                  ERR_NONE);
        EXPECT_EQ(result, ERR_NONE);
        Atom atom = atom_obj(d);
        std::string out = describe(Atoms(&atom, 1));
        object_free(d);
        return out;
    }
    // The new dictionary belongs to d from the append on, so freeing d is enough; the answered
    // pointer is for filling it in.
    static Dictionary* child(Dictionary* d, const char* key) {
        Dictionary* c = dictionary_new();
        dictionary_appenddictionary(d, gensym(key), c);
        return c;
    }
    // The flag makes string objects among the atoms go with the array, which in turn goes with the
    // dictionary it is appended to.
    static AtomArray* array(std::vector<Atom> atoms) {
        AtomArray* arr = atomarray_new(atoms);
        atomarray_flags(arr, ATOMARRAY_FLAG_FREECHILDREN);
        return arr;
    }

    Object* a = nullptr;
};

TEST_F(BoxState, StartUpRestoresEverySettingTheBoxSaved) {
    Dictionary* saved = dictionary_new();
    dictionary_appendsym(saved, gensym("autorestore"), gensym("presets.json"));
    Dictionary* alias = child(saved, "alias");
    dictionary_appendsym(alias, gensym("sub::b"), gensym("bee"));
    // Refused on restore even with a single colon: a ends up without an alias and one error is
    // posted.
    dictionary_appendsym(alias, gensym("a"), gensym("no:colons"));
    Dictionary* priority = child(saved, "priority");
    dictionary_appendlong(priority, gensym("a"), 3);
    dictionary_appendlong(priority, gensym("bee"), -2);  // the alias restored before
    dictionary_appendsym(priority, gensym("sub::deeper::c"), gensym("high"));
    Dictionary* interp = child(saved, "interp");
    // The mode comes first and its argument second: thresh at 0.25 here. For mode 6 the second
    // element is the table's name instead, given as a string object to show that the restore takes
    // one as well as a symbol.
    dictionary_appendatomarray(interp, gensym("a"), array({L(2), F(0.25)}));
    dictionary_appendatomarray(interp, gensym("sub::b"),
                               array({L(6), atom_obj(string_new("tbl"))}));
    Dictionary* active = child(saved, "active");
    // Names a level, so sub::deeper::c has to come out inactive too while sub::b, one level up,
    // stays active.
    dictionary_appendlong(active, gensym("sub::deeper"), 0);
    dictionary_appendatomarray(saved, gensym("subscribe"),
                               array({S("x"), atom_obj(string_new("y z"))}));
    // Must exist before the pending work runs, because the start-up load reads it then.
    write_file("presets.json",
               R"({"vrexstorage": {"slots": {"4": {"number": 4, "data": {"a": [[8]]}}}}})");

    Box* s = storage_with(saved);
    object_free(saved);
    host::run_pending();

    Storage* x = storage(s);
    EXPECT_EQ(text_of(record(s, "sub::b")->alias), "bee");
    EXPECT_EQ(record(s, "a")->alias, nullptr);
    // The comparison is with the whole list, so it also shows that the priority that is not a
    // number was passed over without an error.
    EXPECT_EQ(errors(s), Lines{"alias cannot contain separator ('::')"});
    EXPECT_EQ(record(s, "a")->priority, 3);
    EXPECT_EQ(record(s, "sub::b")->priority, -2);
    EXPECT_EQ(record(s, "sub::deeper::c")->priority, 0) << "not a number";
    EXPECT_EQ(record(s, "a")->interp_mode, 2);
    EXPECT_EQ(record(s, "a")->interp_arg, 0.25);
    EXPECT_EQ(record(s, "sub::b")->interp_mode, 6);
    EXPECT_EQ(text_of(record(s, "sub::b")->interp_table), "tbl");
    EXPECT_FALSE(record(s, "sub::deeper")->active);
    EXPECT_FALSE(record(s, "sub::deeper::c")->active);
    EXPECT_TRUE(record(s, "sub::b")->active);
    EXPECT_EQ(hashtab_getkeys(x->subscriptions),
              (std::vector<Symbol*>{gensym("x"), gensym("y z")}));
    // The saved dictionary is let go once its settings are restored, so a second start-up would
    // have nothing left to apply.
    EXPECT_EQ(x->box_dictionary, nullptr);
    // "autorestore" made the saved file the one the start-up load reads.
    EXPECT_EQ(text_of(x->default_file_name), "presets.json");
    EXPECT_EQ(replies_of(obj(s)), Lines{"read presets.json 1"});
    EXPECT_EQ(entries(s, "a"), Lines{"4:8"});
}

// With subscribemode on, sub::b is not a client until the subscription to sub is restored. Its
// saved priority can take effect only if the subscriptions come first, although subscribe stands
// after priority in the dictionary.
TEST_F(BoxState, SubscribedClientsGetTheirSavedSettings) {
    Dictionary* saved = dictionary_new();
    dictionary_appendlong(child(saved, "priority"), gensym("sub::b"), 4);
    dictionary_appendatomarray(saved, gensym("subscribe"), array({S("sub")}));
    Box* s = storage_with(saved, {S("@subscribemode"), L(1)});
    object_free(saved);
    host::run_pending();
    ASSERT_NE(record(s, "sub::b"), nullptr) << "the subscription makes it a client";
    EXPECT_EQ(record(s, "sub::b")->priority, 4);
    EXPECT_EQ(record(s, "a"), nullptr) << "not subscribed";
}

TEST_F(BoxState, AppendAddsOnlyTheEntriesThatHaveContent) {
    Box* s = storage_with(nullptr);
    host::run_pending();
    // An object with default settings adds no keys at all, not even empty dictionaries.
    EXPECT_EQ(appended(s), "{}");

    send(obj(s), "alias", {S("a"), S("ay")});
    send(obj(s), "priority", {S("sub::b"), L(2)});
    send(obj(s), "priority", {S("sub"), L(-1)});
    // Modes 4 and 6 cover both forms of the saved pair: the mode with its number, and the mode
    // with its table name.
    send(obj(s), "interp", {S("a"), L(4), F(1.5)});
    send(obj(s), "interp", {S("sub::b"), L(6), S("tbl")});
    send(obj(s), "active", {S("sub::deeper::c"), L(0)});
    send(obj(s), "subscribe", {S("x")});
    host::run_pending();
    EXPECT_EQ(
        appended(s),
        "{alias: {a: ay}; priority: {sub: -1; sub::b: 2}; "
        "interp: {a: [4 1.5]; sub::b: [6 tbl]}; active: {sub::deeper::c: 0}; subscribe: [x]}");

    // The start-up file is saved once it is not the one the object's name gives.
    ASSERT_EQ(run(s, "writejson", {S("s.json")}), Lines{"write s.json 1"});
    EXPECT_EQ(appended(s).find("autorestore"), std::string::npos) << "the name's own file";
    ASSERT_EQ(run(s, "writejson", {S("other.json")}), Lines{"write other.json 1"});
    // The 26 characters are the opening brace, the key, the file name and the separator, so this
    // also pins autorestore as the first entry.
    EXPECT_EQ(appended(s).substr(0, 26), "{autorestore: other.json; ");
    send(obj(s), "autorestore", {L(0)});
    EXPECT_EQ(appended(s).find("autorestore"), std::string::npos) << "autorestore is off";
}

TEST_F(BoxState, SavingAndLoadingThePatchKeepsTheSettings) {
    Box* s = storage_with(nullptr);
    host::run_pending();
    send(obj(s), "alias", {S("sub::b"), S("bee")});
    send(obj(s), "priority", {S("a"), L(5)});
    send(obj(s), "interp", {S("bee"), L(3), F(0.75)});
    send(obj(s), "active", {S("a"), L(0)});
    host::run_pending();
    // Goes to the default folder, which the fixture points at the test's own folder, so the patch
    // file is not left among others.
    std::string patch = (std::filesystem::path(path_folder(path_getdefault())) / "p.ztt").string();
    ASSERT_EQ(host::patcher_save(top, patch), ERR_NONE);

    std::string error;
    Patcher* loaded = host::patcher_load(patch, error);
    ASSERT_NE(loaded, nullptr) << error;
    // The loadbang and the pending work finish the start-up of the loaded storage object; its
    // records hold the saved settings only after that.
    host::patcher_loadbang(loaded);
    host::run_pending();
    Box* again = jpatcher_resolvebox(loaded, gensym("s"));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(text_of(record(again, "sub::b")->alias), "bee");
    EXPECT_EQ(record(again, "a")->priority, 5);
    EXPECT_EQ(record(again, "sub::b")->interp_mode, 3);
    EXPECT_EQ(record(again, "sub::b")->interp_arg, 0.75);
    EXPECT_FALSE(record(again, "a")->active);
    // Compares the whole saved state of the original and the reloaded object, which also covers
    // settings not looked at one by one above.
    EXPECT_EQ(appended(again), appended(s));
    host::patcher_free(loaded);
}

// Saves the patch while the restore is still waiting. Had the append not run the start-up first,
// it would have written defaults over the priority of 3 the box had saved.
TEST_F(BoxState, AppendingWhileInitialisingRunsTheStartUpOnce) {
    Dictionary* saved = dictionary_new();
    dictionary_appendlong(child(saved, "priority"), gensym("a"), 3);
    Box* s = storage_with(saved);
    object_free(saved);
    ASSERT_TRUE(storage(s)->initialising);
    EXPECT_EQ(appended(s), "{priority: {a: 3}}") << "the start-up restored it first";
    EXPECT_FALSE(storage(s)->initialising);
    // The start-up that was queued when the object was made comes up now and must find its work
    // done; a second pass would add another read reply.
    host::run_pending();
    EXPECT_EQ(replies_of(obj(s)), Lines{"read s.json 0"}) << "one start-up load: one start-up";
}

TEST_F(BoxState, SavemodeTwoWritesUnsavedPresetsWhenThePatchIsSaved) {
    Box* s = storage_with(nullptr, {S("@savemode"), L(2)});
    host::run_pending();
    object_setvalueof(a, std::vector<Atom>{L(1)});
    send(obj(s), "store", {L(1)});
    // Makes p.json the file that later automatic writes go to, and leaves nothing unsaved for the
    // first check.
    ASSERT_EQ(run(s, "writejson", {S("p.json")}), Lines{"write p.json 1"});
    size_t before = replies_of(obj(s)).size();
    appended(s);
    host::run_pending();
    EXPECT_EQ(replies_of(obj(s)).size(), before) << "nothing changed since the write: no write";

    // The new slot marks the presets as changed, and that is what makes the next append write
    // them.
    send(obj(s), "store", {L(2)});
    appended(s);
    host::run_pending();
    EXPECT_EQ(replies_of(obj(s)).back(), "write p.json 1");
    EXPECT_NE(file_dictionary("p.json").find("2: {number: 2"), std::string::npos);
    EXPECT_FALSE(storage(s)->modified);

    // Slot 3 leaves unsaved changes again, so the missing write below comes from the mode and not
    // from there being nothing to write.
    send(obj(s), "savemode", {L(1)});
    send(obj(s), "store", {L(3)});
    before = replies_of(obj(s)).size();
    appended(s);
    host::run_pending();
    EXPECT_EQ(replies_of(obj(s)).size(), before) << "savemode 1 writes on close, not here";
}

}  // namespace
}  // namespace vrex::test
