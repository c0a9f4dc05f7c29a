// The vrex_obex record: its naming task gives the pending name to the owner
// once the owner's box exists, and gives up after its retries.
#include "clients/binding/obex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clients/binding/layer.h"
#include "clients/binding/vocab.h"
#include "zolt/zolt.h"

namespace vrex {
namespace {

using namespace zolt;

// A family-like owner whose "name" setter records every name it is given.
struct Owner : Object {
    // The value behind the "name" attribute: the name set last, or null after a call without
    // arguments.
    Symbol* name = nullptr;
    // Holds each call in order, repeats and nulls included, so a test can tell one merged call
    // from two.
    std::vector<Symbol*> given;
};

// Shared by all tests in the process. owner_new allocates from it, so it must be set before a box
// of this class is made.
Class* g_owner_class = nullptr;

Object* owner_new(Symbol*, Atoms) {
    return object_alloc(g_owner_class);
}

Err owner_set_name(Owner* x, Attr*, Atoms args) {
    x->name = args.empty() ? nullptr : atom_getsym(&args[0]);
    x->given.push_back(x->name);
    return ERR_NONE;
}

class ObexRecord : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        host::init();
        vrex_layer_init();
        // The suite setup can run again in one process (--gtest_repeat), and the class is to be
        // registered once.
        if (g_owner_class) return;
        g_owner_class = class_new<Owner>("obex_test_owner", owner_new, nullptr);
        class_addattr(g_owner_class,
                      attr_member_new<&Owner::name>("name", 0, owner_set_name));
        class_register(ns_box(), g_owner_class);
    }
    void SetUp() override {
        // The sink captures the fixture by `this`, so TearDown has to put the old one back before
        // the fixture is destroyed.
        old_console = host::set_console_sink(
            [this](Object* x, host::ConsoleLevel level, const std::string& text) {
                if (level == host::ConsoleLevel::Error) errors.push_back({x, text});
            });
        top = host::patcher_new(gensym("top"));
    }
    void TearDown() override {
        host::patcher_free(top);
        // Drains what the test left queued, so the next test's pending() checks see only its own
        // task. The sink is restored after this, so late messages still land in this fixture.
        host::run_pending();
        host::set_console_sink(old_console);
    }
    static void pump_until_idle() {
        // The limit of 100 passes keeps a task that always requeues itself from hanging the test.
        for (int pass = 0; pass < 100 && host::pending(); ++pass) host::run_pending();
    }

    struct ErrorLine {
        Object* x;
        std::string text;
    };
    std::vector<ErrorLine> errors;
    host::ConsoleSink old_console;
    Patcher* top = nullptr;
};

TEST_F(ObexRecord, NamingTaskGivesThePendingNameOnceTheBoxExists) {
    Box* b = host::patcher_newbox(top, gensym("obex_test_owner"), {});
    auto* owner = static_cast<Owner*>(jbox_get_object(b));
    Obex* r = obex_attach(owner, gensym("k"));
    ASSERT_NE(r, nullptr);
    // The second call hands back the first record but replaces its waiting name, which is why "k2"
    // arrives below and "k" never does.
    EXPECT_EQ(obex_attach(owner, gensym("k2")), r) << "one record per owner";
    EXPECT_TRUE(owner->given.empty()) << "the name waits for the task";

    pump_until_idle();
    ASSERT_EQ(owner->given.size(), 1u) << "two requests before the task ran merge";
    EXPECT_EQ(owner->given[0], gensym("k2"));
    EXPECT_EQ(r->box, b);
    EXPECT_EQ(r->pending_name, fam.empty);
    EXPECT_TRUE(errors.empty());
}

TEST_F(ObexRecord, OwnerWithoutBoxGivesUpAfterItsRetries) {
    Object* loose = object_new_typed(ns_box(), gensym("obex_test_owner"), {});
    ASSERT_NE(loose, nullptr);
    obex_attach(loose, gensym("k"));

    // Each pump runs the task once: the first look and nine retries stay
    // quiet, the tenth retry gives up.
    for (int run = 0; run < kObexRetries; ++run) host::run_pending();
    EXPECT_TRUE(errors.empty());
    // One more run is still queued here, which pins the limit from below; the run after it pins it
    // from above.
    EXPECT_TRUE(host::pending());
    host::run_pending();
    EXPECT_FALSE(host::pending()) << "the retries end";
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].x, nullptr) << "a console error no object owns";
    EXPECT_EQ(errors[0].text,
              "error resolving object to box. unable to link object to vrex system");
    EXPECT_TRUE(static_cast<Owner*>(loose)->given.empty());
    // No patcher holds this object, so freeing `top` would not release it.
    object_free(loose);
}

TEST_F(ObexRecord, FreeingTheOwnerCancelsTheNamingTask) {
    Box* b = host::patcher_newbox(top, gensym("obex_test_owner"), {});
    obex_attach(jbox_get_object(b), gensym("k"));
    // Freed before any pump, while the naming task is still queued.
    host::box_free(b);
    EXPECT_FALSE(host::pending());
}

}  // namespace
}  // namespace vrex
