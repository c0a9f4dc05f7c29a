// Interpolation modes: "interp" and "getinterp", and what each mode sends a
// client during a recall between two slots.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "clients/items.h"
#include "storage/storage.h"
#include "tests/storage/fixture.h"

namespace vrex::test {
namespace {

using Lines = std::vector<std::string>;

// A storage object s with the clients a (a number) and l (a list) and a
// subpatcher node sub holding the client c. Slot 1 holds a = 0, l = 0 x 4;
// slot 2 holds a = 10, l = 10 20 y 7 8.
class Interp : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        s = make(top, "vrexstorage", {S("s")}, "s");
        a = obj(make(top, "vrex", {S("a")}, "a"));
        l = obj(make(top, "vrex", {S("l")}, "l"));
        Patcher* sub = named_subpatcher(top, "sub");
        make(sub, "vrex", {S("c")}, "c");
        host::run_pending();
        store(1, {L(0)}, {L(0), S("x"), L(4)});
        store(2, {L(10)}, {L(10), L(20), S("y"), L(7), L(8)});
        clear_captured();
    }

    Storage* storage() { return static_cast<Storage*>(obj(s)); }
    Item* record(const char* name) {
        Object* r = nullptr;
        hashtab_lookup(storage()->name_table, gensym(name), &r);
        return static_cast<Item*>(r);
    }
    void store(int64_t slot, std::vector<Atom> a_value, std::vector<Atom> l_value) {
        object_setvalueof(a, a_value);
        object_setvalueof(l, l_value);
        send(obj(s), "store", {L(slot)});
    }
    // Sends the message to s and answers its replies.
    Lines run(const char* selector, std::vector<Atom> args) {
        clear_captured();
        send(obj(s), selector, std::move(args));
        host::run_pending();
        return replies_of(obj(s));
    }
    // Recalls slots 1 and 2 at `p` and answers what the client `o` printed.
    Lines recall_at(Object* o, double p, int64_t from = 1, int64_t to = 2) {
        clear_captured();
        send(obj(s), "recall", {L(from), L(to), F(p)});
        return replies_of(o);
    }
    // A table box named `name` holding `values`.
    void table(const char* name, std::vector<Atom> values) {
        Object* t = obj(make(top, "table", {S(name)}));
        if (!values.empty()) send(t, "list", std::move(values));
    }

    Box* s = nullptr;
    Object* a = nullptr;
    Object* l = nullptr;
};

// Each step starts from the setting the step before left.
TEST_F(Interp, InterpSetsModeArgumentAndTableAsGetinterpReports) {
    struct Step {
        std::vector<Atom> args;  // after the client name
        int mode;
        double arg;
        const char* table;
        const char* reply;
    } steps[] = {
        {{S("thresh")}, 2, 0.5, "", "interp a thresh 0.5"},
        {{S("ithresh"), F(0.75)}, 3, 0.75, "", "interp a ithresh 0.75"},
        {{S("pow"), F(2.0)}, 4, 2.0, "", "interp a pow 2."},
        {{S("exp")}, 5, 1.0, "", "interp a exp 1."},
        {{S("thresh"), F(-0.3)}, 2, 0.5, "", "interp a thresh 0.5"},  // negative: the default
        {{S("table"), S("curve")}, 6, 0.5, "curve", "interp a table curve"},
        {{S("table"), F(0.3)}, 6, 0.3, "curve", "interp a table curve"},
        {{S("table")}, 6, 0.3, "", "interp a table \"\""},
        {{L(9)}, 6, 0.3, "", "interp a table \"\""},
        {{L(-2)}, 0, 0.3, "", "interp a off"},
        {{F(4.75)}, 4, 1.0, "", "interp a pow 1."},
        {{S("wobbly")}, 1, 1.0, "", "interp a linear"},
        {{S("linear"), L(3)}, 1, 3.0, "", "interp a linear"},
        {{}, 0, 3.0, "", "interp a off"},  // no mode at all
    };
    Item* r = record("a");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(run("getinterp", {S("a")}), Lines{"interp a linear"}) << "a new client";
    EXPECT_EQ(r->interp_arg, 0.0);
    for (const Step& k : steps) {
        SCOPED_TRACE("interp a " + atom_gettext(k.args));
        std::vector<Atom> args{S("a")};
        args.insert(args.end(), k.args.begin(), k.args.end());
        EXPECT_EQ(run("interp", args), Lines{}) << "interp replies nothing";
        EXPECT_EQ(r->interp_mode, k.mode);
        EXPECT_EQ(r->interp_arg, k.arg);
        EXPECT_EQ(text_of(r->interp_table), k.table);
        EXPECT_EQ(run("getinterp", {S("a")}), Lines{k.reply});
    }
}

TEST_F(Interp, ClientsAreFoundByNameOrAliasAndPatcherNodesAreOnlyReported) {
    run("alias", {S("l"), S("ell")});
    run("interp", {S("ell"), S("thresh")});
    EXPECT_EQ(record("l")->interp_mode, 2);
    EXPECT_EQ(run("getinterp", {S("ell")}), Lines{"interp ell thresh 0.5"}) << "the name as asked";

    Item* node = record("sub");
    ASSERT_NE(node, nullptr);
    ASSERT_NE(node->children, nullptr);
    run("interp", {S("sub"), S("pow"), F(3.0)});
    EXPECT_EQ(node->interp_mode, 1);
    EXPECT_EQ(record("sub::c")->interp_mode, 1) << "nothing below the node either";
    EXPECT_EQ(run("getinterp", {S("sub")}), Lines{"interp sub linear"});

    for (std::vector<Atom> args : {std::vector<Atom>{S("nobody"), S("thresh")},
                                   {S(""), S("thresh")},
                                   {L(1), S("thresh")},
                                   {}}) {
        SCOPED_TRACE(args.empty() ? "no arguments" : atom_gettext(args));
        EXPECT_EQ(run("interp", args), Lines{});
        EXPECT_EQ(run("getinterp", args), Lines{});
    }
    EXPECT_EQ(record("a")->interp_mode, 1);
}

TEST_F(Interp, InterpMarksThePatchChangedOnlyWithDirtyOn) {
    for (uint8_t dirty : {0, 1}) {
        SCOPED_TRACE(int(dirty));
        storage()->dirty = dirty;
        jpatcher_set_dirty(top, false);
        run("interp", {S("a"), S("thresh")});
        EXPECT_EQ(jpatcher_get_dirty(top), dirty != 0);
        jpatcher_set_dirty(top, false);
        run("interp", {S("nobody"), S("thresh")});
        EXPECT_FALSE(jpatcher_get_dirty(top));
    }
}

TEST_F(Interp, MessagesBeforeStartUpAreHandledAfterIt) {
    Patcher* other = host::patcher_new(gensym("other"));
    Box* early = make(other, "vrexstorage", {S("early")}, "early");
    make(other, "vrex", {S("k")}, "k");
    send(obj(early), "interp", {S("k"), S("pow"), F(2.0)});
    send(obj(early), "getinterp", {S("k")});
    EXPECT_EQ(replies_of(obj(early)), Lines{});
    host::run_pending();
    EXPECT_EQ(replies_of(obj(early)), (Lines{"read early.json 0", "interp k pow 2."}));
    host::patcher_free(other);
}

TEST_F(Interp, EachModeShapesTheValueBetweenTwoSlots) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::vector<Atom> setting;  // after the client name
        double p;
        const char* a;
        const char* l;
    } cases[] = {
        // Numbers mix into floats; A's symbols pass; A's number facing B's
        // symbol stays; B's extra elements are dropped.
        {{S("linear")}, 0.25, "float 2.5", "list 2.5 x 4."},
        {{S("pow"), F(2.0)}, 0.5, "float 2.5", "list 2.5 x 4."},
        {{S("exp"), F(2.0)}, 0.5, "float 2.5", "list 2.5 x 4."},
        {{S("pow")}, 0.25, "float 2.5", "list 2.5 x 4."},
        {{S("pow"), F(0.5)}, 0.25, "float 5.", "list 5. x 4."},
        // Whole entries as stored.
        {{S("thresh")}, 0.5, "int 10", "list 10 20 y 7 8"},
        {{S("thresh")}, 0.25, "int 0", "list 0 x 4"},
        {{S("thresh"), F(0.2)}, 0.25, "int 10", "list 10 20 y 7 8"},
        {{S("thresh")}, nan, "int 0", "list 0 x 4"},
        {{S("ithresh")}, 0.25, "int 10", "list 10 20 y 7 8"},
        {{S("ithresh")}, 0.5, "int 0", "list 0 x 4"},
        {{S("ithresh")}, nan, "int 10", "list 10 20 y 7 8"},
        {{S("off")}, 0.5, "int 0", "list 0 x 4"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(atom_gettext(k.setting) + " at " + std::to_string(k.p));
        for (const char* name : {"a", "l"}) {
            std::vector<Atom> args{S(name)};
            args.insert(args.end(), k.setting.begin(), k.setting.end());
            run("interp", args);
        }
        EXPECT_EQ(recall_at(a, k.p), Lines{k.a});
        EXPECT_EQ(replies_of(l), Lines{k.l});
    }
}

// (b - a) * w + a: equal ends give that end exactly, and the results print
// as the shortest decimals of that order of operations.
TEST_F(Interp, TheMixIsTheDifferenceScaledPlusA) {
    store(3, {F(0.1)}, {L(0)});
    store(4, {F(0.3)}, {L(0)});
    store(5, {F(0.1)}, {L(0)});
    EXPECT_EQ(recall_at(a, 0.3, 3, 5), Lines{"float 0.1"});
    EXPECT_EQ(recall_at(a, 0.25, 3, 4), Lines{"float 0.15"});
    EXPECT_EQ(recall_at(a, 0.3, 3, 4), Lines{"float 0.16"});
}

TEST_F(Interp, TableModeReadsItsWeightAsPercentagesFromTheNamedTable) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<Atom> flat(128, L(100));
    struct Case {
        const char* name;
        std::vector<Atom> values;
        double p;
        const char* a;
    } cases[] = {
        {"flat", flat, 0.1, "float 10."},
        {"flat", flat, 0.5, "float 10."},
        {"flat", flat, 0.99, "float 10."},
        {"ramp", {L(0), L(50), L(100)}, 0.25, "float 2.5"},
        {"ramp", {L(0), L(50), L(100)}, 0.75, "float 7.5"},
        {"above", {L(0), L(300)}, 0.5, "float 10."},
        {"below", {L(0), L(-300)}, 0.5, "float 0."},
        // Positions and sizes where entry i + 1 does not exist.
        {"single", {L(40)}, 0.25, "float 4."},
        {"single", {L(40)}, 0.9, "float 4."},
        {"nan", {L(50), L(100)}, nan, "float 0."},
        // The difference of two entries is 32-bit: here it wraps to -1.
        {"wide",
         {L(std::numeric_limits<int32_t>::min()), L(std::numeric_limits<int32_t>::max())},
         0.75,
         "float 0."},
        // Entries beyond 32 bits saturate.
        {"huge", {L(4294967346)}, 0.5, "float 10."},
        // No table, or no entries: A's entry as stored.
        {"empty", {}, 0.5, "int 0"},
        {"nobody", {}, 0.5, "int 0"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.name) + " at " + std::to_string(k.p));
        std::vector<int64_t> existing;
        if (std::string(k.name) != "nobody" && table_get(gensym(k.name), &existing) != ERR_NONE)
            table(k.name, k.values);
        run("interp", {S("a"), S("table"), S(k.name)});
        EXPECT_EQ(recall_at(a, k.p), Lines{k.a});
    }
    run("interp", {S("a"), S("table")});
    EXPECT_EQ(recall_at(a, 0.5), Lines{"int 0"}) << "no table name";
}

// An interpolated recall leaves the last value to the client's own change
// report, which changemode compares with.
TEST_F(Interp, ChangemodeSkipsAnInterpolatedValueEqualToTheLastOne) {
    run("changemode", {L(1)});
    run("interp", {S("l"), S("off")});
    for (std::vector<Atom> setting :
         {std::vector<Atom>{S("linear")}, {S("thresh")}, {S("table"), S("half")}}) {
        SCOPED_TRACE(atom_gettext(setting));
        if (setting.size() > 1) table("half", {L(50), L(50)});
        std::vector<Atom> args{S("a")};
        args.insert(args.end(), setting.begin(), setting.end());
        run("interp", args);
        run("recall", {L(1)});  // clears the force-send flag
        Lines first = recall_at(a, 0.6);
        EXPECT_EQ(first.size(), 1u);
        EXPECT_EQ(recall_at(a, 0.6), Lines{}) << "the client holds it already";
        object_setvalueof(a, std::vector<Atom>{L(3)});
        EXPECT_EQ(recall_at(a, 0.6), first);
    }
}

}  // namespace
}  // namespace vrex::test
