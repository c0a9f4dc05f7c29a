// The storage module as the host meets it: its resource, its identity in the
// family, its notifications and the shared binding class.
#include <elf.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

#include "storage/messages.h"
#include "tests/storage/fixture.h"

namespace vrex::test {
namespace {

using Module = HostFixture;

std::string module_file(const char* name) {
    return std::string(ZOLT_TEST_MODULE_DIR) + "/" + name;
}

// The bytes of the section named `name` in the ELF file `bytes`; nullopt when
// the file has no such section.
std::optional<std::string> elf_section(const std::string& bytes, const std::string& name) {
    if (bytes.size() < sizeof(Elf64_Ehdr)) return std::nullopt;
    Elf64_Ehdr header;
    std::memcpy(&header, bytes.data(), sizeof header);
    auto section = [&](size_t index) {
        Elf64_Shdr s;
        std::memcpy(&s, bytes.data() + header.e_shoff + index * header.e_shentsize, sizeof s);
        return s;
    };
    if (header.e_shoff + size_t(header.e_shnum) * header.e_shentsize > bytes.size())
        return std::nullopt;
    Elf64_Shdr names = section(header.e_shstrndx);
    for (size_t i = 0; i < header.e_shnum; ++i) {
        Elf64_Shdr s = section(i);
        if (names.sh_offset + s.sh_name >= bytes.size() || s.sh_offset + s.sh_size > bytes.size())
            continue;
        if (bytes.compare(names.sh_offset + s.sh_name, name.size() + 1, name.c_str(),
                          name.size() + 1) == 0)
            return bytes.substr(s.sh_offset, s.sh_size);
    }
    return std::nullopt;
}

TEST(ModuleFile, CarriesItsPropertiesResourceByteForByte) {
    std::ifstream in(module_file("vrexstorage.so"), std::ios::binary);
    ASSERT_TRUE(in) << module_file("vrexstorage.so");
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::optional<std::string> resource = elf_section(bytes, "Q42OBJECTPROPERTIES");
    ASSERT_TRUE(resource.has_value());
    EXPECT_EQ(*resource, "{\r\n  \"q42factoryexternal\" : \"yes\"\r\n}\r\n")
        << "the text alone, without a terminating zero";
}

TEST_F(Module, StorageObjectAnswersTheFamilyProtocol) {
    Object* x = obj(make(top, "vrexstorage", {S("s"), S("@greedy"), L(1)}));
    EXPECT_TRUE(object_method_imp(x, gensym("isvrexstorage")));
    EXPECT_EQ(object_method_obj<Patcher>(x, gensym("getp")), top);
    EXPECT_EQ(object_method_obj<Symbol>(x, gensym("getn")), gensym("s"));
    EXPECT_EQ(object_method_imp(x, gensym("isgreedy")), 1);
    send(x, "greedy", {L(2)});
    EXPECT_EQ(object_method_imp(x, gensym("isgreedy")), 0) << "only greedy 1 is greedy";
}

TEST_F(Module, AssistNamesTheInletAndTheOutlet) {
    Object* x = obj(make(top, "vrexstorage", {S("s")}));
    char text[kAssistTextSize] = "";
    object_method_imp(x, gensym("assist"), static_cast<void*>(nullptr), ASSIST_INLET, 0, text);
    EXPECT_STREQ(text, "int, float, messages");
    object_method_imp(x, gensym("assist"), static_cast<void*>(nullptr), ASSIST_OUTLET, 0, text);
    EXPECT_STREQ(text, "dumpout");
}

TEST_F(Module, SlotModifiedIsFollowedByTheChangeNotification) {
    Object* x = obj(make(top, "vrexstorage", {S("s")}));
    host::run_pending();
    Probe* heard = listen(x);
    object_notify(x, gensym("slot_modified"), nullptr);
    EXPECT_EQ(heard->heard, (std::vector<std::string>{"slot_modified", "modified"}));
    // Its box forwards the notification with the box as sender; that one is not answered.
    EXPECT_EQ(std::count(heard->heard.begin(), heard->heard.end(), "modified"), 1);
}

// Whichever family module loads first registers "vrex_obex"; the other one
// takes that class. Each order needs a fresh process.
void load_in_order(const char* first, const char* second) {
    host::init();
    host::module_path_add(ZOLT_TEST_MODULE_DIR);
    std::string error;
    if (host::module_load(module_file(first), error) != ERR_NONE) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::_Exit(2);
    }
    Class* shared = class_findbyname(ns_nobox(), gensym("vrex_obex"));
    if (!shared || host::module_load(module_file(second), error) != ERR_NONE) std::_Exit(3);
    if (class_findbyname(ns_nobox(), gensym("vrex_obex")) != shared) std::_Exit(4);

    // Both modules' objects work with the shared class: a vrex object is named
    // through its record, and a storage object starts.
    Patcher* p = host::patcher_new(gensym("p"));
    Box* v = host::patcher_newbox(p, gensym("vrex"), std::vector<Atom>{S("k")});
    Box* s = host::patcher_newbox(p, gensym("vrexstorage"), std::vector<Atom>{S("s")});
    host::run_pending();
    if (jbox_get_varname(v) != gensym("k") || jbox_get_varname(s) != gensym("s")) std::_Exit(5);
    Object* record = nullptr;
    object_obex_lookup(jbox_get_object(v), gensym("vrex_obex"), &record);
    if (!record || record->o_class != shared) std::_Exit(6);
    host::patcher_free(p);
    std::_Exit(0);
}

TEST(ModuleOrder, TheSecondFamilyModuleReusesTheSharedClass) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(load_in_order("vrexfamily.so", "vrexstorage.so"), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(load_in_order("vrexstorage.so", "vrexfamily.so"), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vrex::test
