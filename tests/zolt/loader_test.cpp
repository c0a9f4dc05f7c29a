// The module loader: one load and one ext_main per module, however it is
// reached, and the failures it reports.
#include <unistd.h>

#include "patch_test_support.h"

using namespace zolt;
using namespace patchtest;

namespace {

const std::string kModule = std::string(ZOLT_TEST_BINARY_DIR) + "/test_modules/zolt_testmodule.so";

class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override { setup_classes(); }
    // How often the test module's ext_main ran: its class answers it.
    static intptr_t ext_main_calls() {
        Object* x = object_new_typed(ns_box(), gensym("zolt_testmod"), {});
        if (!x) return -1;
        intptr_t n = object_method_imp(x, gensym("calls"));
        object_free(x);
        return n;
    }
    TempDir dir;
};

TEST_F(LoaderTest, ModuleLoadsOnceThroughEveryRoute) {
    // A folder where the module stands under its class's name, as the build links them.
    std::string alias = dir.path + "/zolt_testmod.so";
    ASSERT_EQ(symlink(kModule.c_str(), alias.c_str()), 0);
    host::module_path_add(dir.path);

    // A patch that needs the class brings the module in.
    std::string main = dir.write(
        "main.ztt", R"({"patcher": {"boxes": [{"class": "zolt_testmod", "varname": "m"}]}})");
    std::string error;
    Patcher* p = host::patcher_load(main, error);
    ASSERT_NE(p, nullptr) << error;
    EXPECT_NE(jpatcher_resolveobj(p, gensym("m")), nullptr);
    host::patcher_free(p);
    EXPECT_TRUE(class_findbyname(ns_box(), gensym("zolt_testmod")));

    for (const std::string& file : {kModule, alias}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(host::module_load(file, error), ERR_NONE) << error;
    }
    EXPECT_TRUE(host::module_load_for(ns_box(), gensym("zolt_testmod")));
    EXPECT_EQ(ext_main_calls(), 1);
}

TEST_F(LoaderTest, ModuleNotNamedAfterItsClassIsStillFound) {
    std::string other = dir.path + "/some_family.so";
    ASSERT_EQ(symlink(kModule.c_str(), other.c_str()), 0);
    host::module_path_add(dir.path);
    EXPECT_TRUE(host::module_load_for(ns_box(), gensym("zolt_testmod")));
    EXPECT_EQ(ext_main_calls(), 1);
}

TEST_F(LoaderTest, FailuresSayWhy) {
    std::string text = dir.write("notamodule.so", "plain text");
    std::string library = std::string(ZOLT_TEST_BINARY_DIR) + "/lib/libzolt.so";
    struct Case {
        std::string file;
        const char* says;
    } cases[] = {
        {dir.path + "/absent.so", "absent.so"},
        {text, "notamodule.so"},
        {library, "ext_main"},  // a library, but no module
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.file);
        std::string error;
        EXPECT_EQ(host::module_load(k.file, error), ERR_GENERIC);
        EXPECT_NE(error.find(k.says), std::string::npos) << error;
    }
}

TEST_F(LoaderTest, ClassesNoModuleProvidesAreNotFound) {
    host::module_path_add(dir.path);
    dir.write("broken.so", "not a library");
    Capture cap;
    for (const char* name : {"ptest_nowhere", "../zolt_testmod", "", ".hidden"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(host::module_load_for(ns_box(), gensym(name)));
    }
    // The broken module was tried once, and said so once.
    EXPECT_EQ(cap.console.size(), 1u);
}

}  // namespace
