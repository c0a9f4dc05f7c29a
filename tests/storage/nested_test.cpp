// A storage object as a client of another: the outer one stores the inner
// one's current slot as its value, and recalls and interpolates it through
// that value.
#include <string>
#include <vector>

#include "tests/storage/fixture.h"

namespace vrex::test {
namespace {

using Lines = std::vector<std::string>;

// outer at the top; sub holds inner and its client k. inner's slot 3 holds
// k = 10, slot 7 k = 20; outer's slot 1 holds inner at 3, slot 2 at 7.
class Nested : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        outer = make(top, "vrexstorage", {S("outer"), S("@savemode"), L(0)}, "outer");
        Patcher* sub = named_subpatcher(top, "sub");
        inner = make(sub, "vrexstorage", {S("inner"), S("@savemode"), L(0)}, "inner");
        k = obj(make(sub, "vrex", {S("k")}, "k"));
        host::run_pending();
        object_setvalueof(k, std::vector<Atom>{L(10)});
        send(obj(inner), "store", {L(3)});
        object_setvalueof(k, std::vector<Atom>{L(20)});
        send(obj(inner), "store", {L(7)});
        send(obj(inner), "recall", {L(3)});
        send(obj(outer), "store", {L(1)});
        send(obj(inner), "recall", {L(7)});
        send(obj(outer), "store", {L(2)});
        clear_captured();
    }
    Lines run(Box* to, const char* selector, std::vector<Atom> args) {
        clear_captured();
        send(obj(to), selector, std::move(args));
        return replies_of(obj(to));
    }
    Box* outer = nullptr;
    Box* inner = nullptr;
    Object* k = nullptr;
};

TEST_F(Nested, TheOuterStoresTheInnersCurrentSlot) {
    EXPECT_EQ(run(outer, "getstoredvalue", {S("sub::inner"), L(1)}), Lines{"sub::inner 3"});
    EXPECT_EQ(run(outer, "getstoredvalue", {S("sub::inner"), L(2)}), Lines{"sub::inner 7"});
    send(obj(inner), "recall", {L(3), L(7), F(0.5)});
    send(obj(outer), "store", {L(5)});
    EXPECT_EQ(run(outer, "getstoredvalue", {S("sub::inner"), L(5)}), Lines{"sub::inner 3 7 0.5"});
}

TEST_F(Nested, APlainRecallRecallsTheInnersSlot) {
    clear_captured();
    send(obj(outer), "recall", {L(1)});
    EXPECT_EQ(replies_of(obj(inner)), Lines{"recall 3"});
    EXPECT_EQ(replies_of(k), Lines{"int 10"});
    send(obj(outer), "recall", {L(2)});
    EXPECT_EQ(replies_of(obj(inner)), (Lines{"recall 3", "recall 7"}));
}

// Each step's setting for inner, then what a recall of 1 and 2 at 0.5 tells it.
TEST_F(Nested, AnInterpolationTellsTheInnerTheSlotsAndTheShapedPosition) {
    make(top, "table", {S("shape")});
    struct Step {
        std::vector<Atom> interp;  // after the client's name
        const char* told;          // inner's reply
    } steps[] = {
        {{S("linear")}, "recall 3 7 0.5"},
        {{S("pow"), F(2)}, "recall 3 7 0.25"},
        {{S("exp"), F(3)}, "recall 3 7 0.125"},
        {{S("pow"), F(2)}, "recall 3 7 0.25"},
        // A table that exists keeps the exponent; its contents play no part.
        {{S("table"), S("shape")}, "recall 3 7 0.25"},
        {{S("table"), S("missing")}, "recall 3"},
        {{S("thresh"), F(0.4)}, "recall 7"},
        {{S("ithresh"), F(0.4)}, "recall 3"},
        {{S("off")}, "recall 3"},
    };
    for (const Step& step : steps) {
        std::vector<Atom> args{S("sub::inner")};
        args.insert(args.end(), step.interp.begin(), step.interp.end());
        SCOPED_TRACE(atom_gettext(args));
        send(obj(outer), "interp", args);
        EXPECT_EQ(run(outer, "recall", {L(1), L(2), F(0.5)}), Lines{"recall 1 2 0.5"});
        EXPECT_EQ(replies_of(obj(inner)), Lines{step.told});
    }
    send(obj(outer), "interp", {S("sub::inner"), S("linear")});
    clear_captured();
    send(obj(outer), "recall", {L(1), L(2), F(0.5)});
    EXPECT_EQ(replies_of(k), Lines{"float 15."});
}

}  // namespace
}  // namespace vrex::test
