// The preset file tools: any bytes, as a file named .json and as one named
// .xml, each read the way "zolt presets" reads a file (its names gathered,
// a patch of clients made for them, the file read by the storage object
// there, what it holds asked through its messages). What its storage object
// writes in either format, when the write is not refused, the tools read
// back, and a JSON file written holds all that the object held.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "zolt/cli/presets_compare.h"
#include "zolt/cli/presets_load.h"
#include "zolt/zolt.h"

using namespace zolt;

namespace {

std::string g_dir;

bool write_file(const std::string& path, std::string_view data) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    return std::fclose(f) == 0 && ok;
}

void read_as(const std::string& name, std::string_view text) {
    const std::string path = g_dir + "/" + name;
    if (!write_file(path, text)) std::abort();
    cli::LoadedFile in;
    std::string error;
    if (!cli::load_preset_file(path, in, error)) return;
    for (cli::PresetFormat format : {cli::PresetFormat::Json, cli::PresetFormat::Xml}) {
        const std::string out =
            g_dir + (format == cli::PresetFormat::Xml ? "/out.xml" : "/out.json");
        std::vector<std::string> console;
        // A write may be refused (a text the format can't carry); then nothing to read.
        if (!in.patch->write(out, format, console)) continue;
        cli::LoadedFile back;
        if (!cli::load_preset_file(out, back, error)) std::abort();
        std::filesystem::remove(out);
        if (format != cli::PresetFormat::Json) continue;
        // A storage object without a name writes the one it took; a client
        // without a value in a slot gets an empty one, and so JSON keeps no
        // slot only when there are no clients.
        cli::Holding held = in.holding;
        if (held.name.empty()) held.name = back.holding.name;
        if (held.clients.empty()) held.slots.clear();
        for (const std::string& client : held.clients)
            for (const cli::HeldSlot& slot : held.slots)
                held.values[client].try_emplace(slot.number, cli::HeldValue{"empty", ""});
        std::vector<std::string> lost = cli::differences(held, "read", back.holding, "written");
        for (const std::string& l : lost) std::fprintf(stderr, "%s\n", l.c_str());
        if (!lost.empty()) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        char tmpl[] = "/tmp/zolt_preset_tool_fuzz_XXXXXX";
        const char* dir = mkdtemp(tmpl);
        if (!dir) return false;
        g_dir = dir;
        std::atexit([] { std::filesystem::remove_all(g_dir); });
        host::init();
        host::module_path_add(ZOLT_FUZZ_MODULE_DIR);
        host::path_set_default(g_dir);
        // The tools keep what the object says; nothing else is printed.
        host::set_console_sink([](Object*, host::ConsoleLevel, const std::string&) {});
        host::set_output_sink([](Object*, long, Symbol*, Atoms) {});
        return true;
    }();
    if (!ready) std::abort();
    std::string_view text(reinterpret_cast<const char*>(data), size);
    read_as("in.json", text);
    read_as("in.xml", text);
    return 0;
}
