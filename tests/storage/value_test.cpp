// The storage object's own value and its part in the host's parameter
// system: the current slot as value, recalls through it, the preset
// dictionary for the parameter store, values given before start-up, the
// parameter steps of notifications, of mark slots modified and of close
// protection, and a client's priority from its parameter order.
#include <cstring>
#include <string>
#include <vector>

#include "clients/items.h"
#include "storage/storage.h"
#include "tests/storage/fixture.h"
#include "zolt/params.h"

namespace vrex::test {
namespace {

using Lines = std::vector<std::string>;

// Answers of the private value methods, called as the host calls them.
std::vector<Atom> value_of(Object* x) {
    std::vector<Atom> out;
    EXPECT_EQ(object_getvalueof(x, out), ERR_NONE);
    return out;
}

std::vector<Atom> value_ext(Object* x, Object* requester) {
    std::vector<Atom> out;
    intptr_t r = -1;
    EXPECT_EQ(object_method_checked(x, gensym("getvalueof_ext"), &r, &out, requester), ERR_NONE);
    EXPECT_EQ(r, ERR_NONE);
    return out;
}

void set_ext(Object* x, std::vector<Atom> value) {
    intptr_t r = -1;
    EXPECT_EQ(object_method_checked(x, gensym("setvalueof_ext"), &r, Atoms(value)), ERR_NONE);
}

std::string dict_text(Dictionary* d) {
    if (!d) return "(none)";
    String* s = object_method_obj<String>(d, gensym("serializeblob"));
    std::string text = s ? string_getptr(s) : "?";
    if (s) object_free(s);
    return text;
}

// A dictionary read from its JSON text; the caller owns it.
Dictionary* presets(const char* json) {
    Dictionary* d = dictionary_new();
    EXPECT_EQ(
        object_method_imp(d, gensym("deserializeblob"), static_cast<int64_t>(strlen(json)), json),
        ERR_NONE);
    return d;
}

void set_item12(Object* x, int64_t v) {
    Atom a = atom_long(v);
    ASSERT_EQ(object_parameter_setinfo(x, PARAM_INFO_RESTORED, Atoms(&a, 1)), ERR_NONE);
}

// A storage object s that is a parameter (savemode 0, so nothing asks at the
// end), with the vrex client a; slots 1 to 3 hold a = 10, 20, 30.
class Value : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        s = make(top, "vrexstorage", {S("s"), S("@parameter_enable"), L(1), S("@savemode"), L(0)},
                 "s");
        a = obj(make(top, "vrex", {S("a")}, "a"));
        host::run_pending();
        for (int64_t slot : {1, 2, 3}) {
            object_setvalueof(a, std::vector<Atom>{L(slot * 10)});
            send(obj(s), "store", {L(slot)});
        }
        clear_captured();
    }
    Object* store() { return host::param_store(top); }
    Dictionary* dictionary_for_store() {
        std::vector<Atom> v = value_ext(obj(s), store());
        EXPECT_EQ(v.size(), 1u);
        return v.empty() ? nullptr : as_dictionary(atom_getobj(&v[0]));
    }
    Lines slot_list() {
        clear_captured();
        send(obj(s), "getslotlist");
        return replies_of(obj(s));
    }
    Box* s = nullptr;
    Object* a = nullptr;
};

TEST_F(Value, TheValueIsTheCurrentSlot) {
    Box* fresh = make(top, "vrexstorage", {S("fresh"), S("@savemode"), L(0)}, "fresh");
    host::run_pending();
    EXPECT_EQ(atom_gettext(value_of(obj(fresh))), "-1");
    struct Step {
        std::vector<Atom> recall;
        const char* value;
    } steps[] = {{{L(2)}, "2"}, {{L(1), L(3), F(0.25)}, "1 3 0.25"}, {{L(3)}, "3"}};
    for (const Step& step : steps) {
        send(obj(s), "recall", step.recall);
        EXPECT_EQ(atom_gettext(value_of(obj(s))), step.value);
    }
    // For anyone but the parameter store the _ext form is the same value.
    EXPECT_EQ(atom_gettext(value_ext(obj(s), nullptr)), "3");
    EXPECT_EQ(atom_gettext(value_ext(obj(s), a)), "3");
}

TEST_F(Value, ARecallThroughTheValueIsARecallMessage) {
    const std::vector<std::vector<Atom>> cases = {
        {L(3)}, {L(1), L(2), F(0.5)}, {F(1.5)}, {L(2), L(9)}};
    // From the same state each time: a at 0 after a recall of slot 1.
    auto reset = [&] {
        object_setvalueof(a, std::vector<Atom>{L(0)});
        send(obj(s), "recall", {L(1)});
        object_setvalueof(a, std::vector<Atom>{L(0)});
        clear_captured();
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(atom_gettext(args));
        reset();
        send(obj(s), "recall", args);
        Lines by_message = all_replies();
        std::string current = atom_gettext(value_of(obj(s)));
        EXPECT_FALSE(by_message.empty());

        reset();
        EXPECT_EQ(object_setvalueof(obj(s), args), ERR_NONE);
        EXPECT_EQ(all_replies(), by_message);
        EXPECT_EQ(atom_gettext(value_of(obj(s))), current);
    }
}

// ---- the preset dictionary for the parameter store ------------------------------

TEST_F(Value, TheStoreGetsTheSameDictionaryUntilTheSlotsChange) {
    Dictionary* first = dictionary_for_store();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, storage(s)->last_dictionary);
    EXPECT_NE(dict_text(first).find("\"3\""), std::string::npos) << dict_text(first);
    EXPECT_EQ(dictionary_for_store(), first);

    send(obj(s), "store", {L(4)});
    Dictionary* second = dictionary_for_store();
    EXPECT_NE(second, first);
    EXPECT_NE(dict_text(second).find("\"4\""), std::string::npos) << dict_text(second);

    // Not a parameter: the current slot, as for anyone.
    object_attr_setlong(obj(s), gensym("parameter_enable"), 0);
    EXPECT_EQ(atom_gettext(value_ext(obj(s), store())), "4");
}

// The dictionary given to the store holds what the slots hold, also after a
// write or a read has cleared the modified flag and after a slot was named.
TEST_F(Value, TheDictionaryFollowsTheSlotsAcrossWritesAndReads) {
    write_file(
        "one.json",
        R"({"vrexstorage": {"name": "s", "slots": {"1": {"number": 1, "data": {"a": 11}}}}})");
    send(obj(s), "read", {S("one.json")});
    host::run_pending();
    EXPECT_NE(dict_text(dictionary_for_store()).find("11"), std::string::npos);

    object_setvalueof(a, std::vector<Atom>{L(55)});
    send(obj(s), "store", {L(5)});
    send(obj(s), "write", {S("two.json")});
    host::run_pending();
    ASSERT_FALSE(storage(s)->modified);
    EXPECT_NE(dict_text(dictionary_for_store()).find("55"), std::string::npos);

    send(obj(s), "slotname", {L(5), S("loud")});
    EXPECT_NE(dict_text(dictionary_for_store()).find("loud"), std::string::npos);

    write_file("three.xml", R"(<?xml version="1.0" encoding="UTF-8"?>
<vrexstorage name = "s"><slot number = "9"><vrex name = "a" value = "99" /></slot></vrexstorage>)");
    send(obj(s), "read", {S("three.xml")});
    host::run_pending();
    ASSERT_EQ(slot_list(), Lines{"slotlist 9"});
    std::string text = dict_text(dictionary_for_store());
    EXPECT_NE(text.find("99"), std::string::npos) << text;
    EXPECT_EQ(text.find("55"), std::string::npos) << text;
}

// ---- values given to the object ---------------------------------------------------

TEST_F(Value, SetvalueofExtLoadsDictionariesAndRecallsAnythingElse) {
    set_ext(obj(s), {});
    set_ext(obj(s), {S("")});
    EXPECT_EQ(slot_list(), Lines{"slotlist 1 2 3"});

    Dictionary* d = presets(
        R"({"vrexstorage": {"name": "s", "slots": {"7": {"number": 7, "data": {"a": 70}}}}})");
    send(obj(s), "lock", {L(2), L(1)});
    send(obj(s), "recall", {L(3)});
    set_ext(obj(s), {atom_obj(d)});
    EXPECT_EQ(slot_list(), Lines{"slotlist 2 7"});
    EXPECT_EQ(atom_gettext(value_of(obj(s))), "-1");
    clear_captured();
    set_ext(obj(s), {L(7)});
    EXPECT_EQ(replies_of(a), Lines{"int 70"});

    // A dictionary is no slot number: while s is no parameter it recalls nothing.
    object_setvalueof(a, std::vector<Atom>{L(1)});
    send(obj(s), "store", {L(0)});
    object_setvalueof(a, std::vector<Atom>{L(2)});
    object_attr_setlong(obj(s), gensym("parameter_enable"), 0);
    clear_captured();
    set_ext(obj(s), {atom_obj(d)});
    object_setvalueof(obj(s), std::vector<Atom>{atom_obj(d)});
    EXPECT_EQ(all_replies(), Lines{});
    EXPECT_EQ(slot_list(), Lines{"slotlist 0 2 7"});
    object_free(d);
}

// A storage object made as a patch file's load makes it keeps what it is
// given until its start-up, the last value given winning; the host's
// restoring store then stands in for the preset file.
TEST_F(Value, AValueGivenBeforeStartUpIsAppliedAtItsEnd) {
    write_file(
        "p.json",
        R"({"vrexstorage": {"name": "p", "slots": {"2": {"number": 2, "data": {"b": 2}}}}})");
    Box* p = make(top, "vrexstorage", {S("p"), S("@parameter_enable"), L(1)}, "p", true);
    make(top, "vrex", {S("b")}, "b", true);
    ASSERT_TRUE(storage(p)->initialising);
    EXPECT_EQ(atom_gettext(value_ext(obj(p), store())), "\"\"");
    Dictionary* early =
        presets(R"({"vrexstorage": {"slots": {"5": {"number": 5, "data": {"b": 5}}}}})");
    Dictionary* late =
        presets(R"({"vrexstorage": {"slots": {"6": {"number": 6, "data": {"b": 6}}}}})");
    set_ext(obj(p), {atom_obj(early)});
    set_ext(obj(p), {atom_obj(late)});
    object_free(early);
    object_free(late);
    set_item12(obj(p), 1);
    clear_captured();
    host::patcher_loadbang(top);
    host::run_pending();
    EXPECT_EQ(replies_of(obj(p)), Lines{}) << "no preset file is read";
    send(obj(p), "getslotlist");
    EXPECT_EQ(replies_of(obj(p)), Lines{"slotlist 6"});

    // Atoms given early are a recall after the start-up load.
    write_file(
        "q.json",
        R"({"vrexstorage": {"name": "q", "slots": {"2": {"number": 2, "data": {"c": 2}}}}})");
    Patcher* other = host::patcher_new(gensym("other"));
    Box* q = make(other, "vrexstorage", {S("q"), S("@savemode"), L(0)}, "q", true);
    Object* c = obj(make(other, "vrex", {S("c")}, "c", true));
    set_ext(obj(q), {L(9)});
    set_ext(obj(q), {L(2)});
    clear_captured();
    host::patcher_loadbang(other);
    host::run_pending();
    EXPECT_EQ(replies_of(obj(q)), (Lines{"read q.json 1", "recall 2"}));
    EXPECT_EQ(replies_of(c), Lines{"int 2"});
    host::patcher_free(other);
}

// ---- the parameter steps -------------------------------------------------------------

TEST_F(Value, TheHostsRestoringDisablesTheFileSettings) {
    auto disabled = [&] {
        return std::to_string(object_attr_getdisabled(obj(s), gensym("savemode"))) +
               std::to_string(object_attr_getdisabled(obj(s), gensym("autorestore")));
    };
    EXPECT_EQ(disabled(), "00");
    set_item12(obj(s), 1);
    EXPECT_EQ(disabled(), "11");
    set_item12(obj(s), 0);
    EXPECT_EQ(disabled(), "00");

    // Becoming a parameter again reads the item; stopping enables them.
    set_item12(obj(s), 1);
    object_attr_setlong(obj(s), gensym("parameter_enable"), 0);
    EXPECT_EQ(disabled(), "00");
    EXPECT_EQ(atom_gettext(
                  object_attr_getdecoration(obj(s), gensym("paraminitmode"), gensym("invisible"))),
              "1");
    storage(s)->modified = 0;
    object_attr_setlong(obj(s), gensym("dirty"), 1);
    jpatcher_set_dirty(top, false);
    object_attr_setlong(obj(s), gensym("parameter_enable"), 1);
    EXPECT_EQ(disabled(), "11");
    EXPECT_EQ(atom_gettext(
                  object_attr_getdecoration(obj(s), gensym("paraminitmode"), gensym("invisible"))),
              "0");
    std::vector<Atom> item14;
    object_parameter_getinfo(obj(s), 14, item14);
    EXPECT_EQ(atom_gettext(item14), "0");
    EXPECT_TRUE(storage(s)->modified);
    EXPECT_TRUE(jpatcher_get_dirty(top));
}

TEST_F(Value, SlotChangesReachTheParameterSystem) {
    // While the store restores s, a slot change makes the saved patch out of date.
    jpatcher_set_dirty(top, false);
    send(obj(s), "store", {L(4)});
    EXPECT_FALSE(jpatcher_get_dirty(top));
    set_item12(obj(s), 1);
    send(obj(s), "store", {L(4)});
    EXPECT_TRUE(jpatcher_get_dirty(top));

    // With paraminitmode on, the presets as they are become the initial value.
    std::vector<Atom> initial;
    object_parameter_getinitial(obj(s), initial);
    EXPECT_TRUE(initial.empty());
    object_attr_setlong(obj(s), gensym("paraminitmode"), 1);
    object_parameter_getinitial(obj(s), initial);
    ASSERT_EQ(initial.size(), 1u);
    EXPECT_NE(dict_text(as_dictionary(atom_getobj(&initial[0]))).find("\"4\""), std::string::npos);
    object_free(atom_getobj(&initial[0]));
    send(obj(s), "store", {L(8)});
    object_parameter_getinitial(obj(s), initial);
    EXPECT_NE(dict_text(as_dictionary(atom_getobj(&initial[0]))).find("\"8\""), std::string::npos);
    object_free(atom_getobj(&initial[0]));

    object_attr_setlong(obj(s), gensym("paraminitmode"), 0);
    send(obj(s), "store", {L(9)});
    object_parameter_getinitial(obj(s), initial);
    EXPECT_EQ(dict_text(as_dictionary(atom_getobj(&initial[0]))).find("\"9\""), std::string::npos);
    object_free(atom_getobj(&initial[0]));
}

TEST_F(Value, ClosingAsksNothingWhileTheStoreRestoresThePresets) {
    object_attr_setlong(obj(s), gensym("savemode"), 1);
    send(obj(s), "store", {L(4)});
    jpatcher_set_dirty(top, false);
    clear_captured();
    set_item12(obj(s), 1);
    EXPECT_EQ(object_method_imp(obj(s), gensym("forbidclose")), 0);
    EXPECT_EQ(replies_of(obj(s)), Lines{}) << "no write";
    object_method_imp(obj(s), gensym("close_canceled"));

    // Without it the presets are protected as ever.
    set_item12(obj(s), 0);
    EXPECT_EQ(object_method_imp(obj(s), gensym("forbidclose")), 1);
    EXPECT_EQ(replies_of(obj(s)), Lines{"write <none> 0"});
    object_method_imp(obj(s), gensym("close_canceled"));
    object_attr_setlong(obj(s), gensym("savemode"), 0);
}

// In the host's device environment a client that is a parameter takes its
// parameter order as its priority.
TEST_F(Value, AParameterClientsOrderIsItsPriorityInADevice) {
    for (bool device : {false, true}) {
        SCOPED_TRACE(device);
        host::patcher_free(top);
        top = host::patcher_new(gensym("top"));
        host::param_set_device(top, device);
        Box* outer = make(top, "vrexstorage", {S("outer"), S("@savemode"), L(0)}, "outer");
        make(named_subpatcher(top, "sub"), "vrexstorage",
             {S("inner"), S("@parameter_enable"), L(1), S("@parameter_order"), L(4), S("@savemode"),
              L(0)},
             "inner");
        host::run_pending();
        Item* r = record(outer, "sub::inner");
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->priority, device ? 4 : 0);
    }
}

TEST_F(Value, TheClassIsAMappableParameterClass) {
    ParameterMapping m;
    ASSERT_TRUE(class_parameter_getmappable(obj(s)->o_class, &m));
    EXPECT_EQ(m.flags, 0x1000);
}

}  // namespace
}  // namespace vrex::test
