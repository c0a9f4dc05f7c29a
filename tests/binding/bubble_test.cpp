// Announcements: what a family object's offer carries to the storage objects
// of its patcher and of every enclosing one.
#include "clients/binding/bubble.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clients/binding/layer.h"
#include "clients/binding/vocab.h"
#include "zolt/zolt.h"

namespace vrex {
namespace {

using namespace zolt;

// Stands in for a storage object: records the names of every offer it gets.
struct Taker : Object {
    std::vector<std::vector<Symbol*>> offers;
};

int64_t taker_offer(Taker* x, Patcher**, Symbol** names, int64_t n, int64_t) {
    x->offers.emplace_back(names, names + n);
    return 1;
}

// Stands in for a family object living in patcher `p` under `name`.
struct Offerer : Object {
    Patcher* p = nullptr;
    Symbol* name = nullptr;
};

Patcher* offerer_getp(Offerer* x) {
    return x->p;
}
Symbol* offerer_getn(Offerer* x) {
    return x->name;
}

Class* g_offerer = nullptr;

class Bubble : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        host::init();
        vrex_layer_init();
        if (g_offerer) return;
        Class* t = class_new<Taker>(
            "vrexstorage",
            +[](Symbol*, Atoms) -> Object* {
                return object_alloc(class_findbyname(ns_box(), gensym("vrexstorage")));
            },
            static_cast<void (*)(Taker*)>(nullptr));
        class_addmethod(t, "vrex_new", taker_offer, ArgKind::Cant);
        class_register(ns_box(), t);
        g_offerer = class_new<Offerer>("bubble_test_offerer", static_cast<Object* (*)()>(nullptr),
                                       static_cast<void (*)(Offerer*)>(nullptr));
        class_addmethod(g_offerer, "getp", offerer_getp, ArgKind::Cant);
        class_addmethod(g_offerer, "getn", offerer_getn, ArgKind::Cant);
        class_register(ns_nobox(), g_offerer);
    }
    void SetUp() override {
        top = host::patcher_new(gensym("top"));
        Box* b = host::patcher_newbox(top, gensym("vrexstorage"), {});
        ASSERT_NE(b, nullptr);
        taker = static_cast<Taker*>(jbox_get_object(b));
        offerer = static_cast<Offerer*>(object_alloc(g_offerer));
        offerer->name = gensym("k");
    }
    void TearDown() override {
        object_free(offerer);
        host::patcher_free(top);
    }
    // The patcher inside a new subpatcher box of `top` titled `title`.
    Patcher* titled_sub(const char* title) {
        Box* b = host::patcher_newbox(top, gensym("patcher"), {});
        long i = 0;
        Patcher* sub = b ? object_subpatcher(jbox_get_object(b), &i) : nullptr;
        if (sub) object_attr_setsym(sub, com->s_title, gensym(title));
        return sub;
    }

    Patcher* top = nullptr;
    Taker* taker = nullptr;
    Offerer* offerer = nullptr;
};

// A level whose title the host refuses as a scripting name goes into the
// offer as "<<top>>", never as null, and marks nothing changed, however
// often it is offered.
TEST_F(Bubble, OffersNeverCarryANullNameNorDirtyForNothing) {
    struct Case {
        const char* title;
        const char* level;
        bool dirty;
    } cases[] = {
        {"my sub", "my sub", true},
        {"a::b", "<<top>>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        offerer->p = titled_sub(c.title);
        ASSERT_NE(offerer->p, nullptr);
        jpatcher_set_dirty(top, false);
        taker->offers.clear();
        bubble_now(offerer, nullptr);
        bubble_now(offerer, nullptr);
        ASSERT_EQ(taker->offers.size(), 2u);
        for (const std::vector<Symbol*>& names : taker->offers) {
            ASSERT_EQ(names.size(), 3u);
            for (Symbol* s : names) ASSERT_NE(s, nullptr);
            EXPECT_EQ(names[0], gensym("k"));
            EXPECT_EQ(std::string(names[1]->s_name), c.level);
            EXPECT_EQ(names[2], fam.top);
        }
        EXPECT_EQ(jpatcher_get_dirty(top), c.dirty);
        jpatcher_set_dirty(top, false);
        bubble_now(offerer, nullptr);
        EXPECT_FALSE(jpatcher_get_dirty(top)) << "an offer that renames nothing changes nothing";
    }
}

}  // namespace
}  // namespace vrex
