// Patch files: any bytes either load or fail with a message naming the file
// and a line; a patch that loads saves and loads again, and saving what
// loaded back writes the same file (numbers keep their bits and kinds).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "zolt/zolt.h"

using namespace zolt;

namespace {

std::string temp_path(const char* name) {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/zolt_fuzz_XXXXXX";
        const char* d = mkdtemp(tmpl);
        if (!d) std::abort();
        return std::string(d);
    }();
    return dir + "/" + name;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool write_file(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Each input sees the same folder: a voice file for bpatcher and poly~
    // boxes, and no files of earlier inputs.
    static bool ready = [] {
        host::set_console_sink([](Object*, host::ConsoleLevel, const std::string&) {});
        host::set_output_sink([](Object*, long, Symbol*, Atoms) {});
        static const char voice[] =
            R"({"patcher": {"boxes": [{"class": "number", "varname": "v"}]}})";
        return write_file(temp_path("voice.ztt"), reinterpret_cast<const uint8_t*>(voice),
                          sizeof voice - 1);
    }();
    if (!ready) std::abort();
    const std::string saved = temp_path("saved.ztt");
    const std::string resaved = temp_path("resaved.ztt");
    unlink(saved.c_str());
    unlink(resaved.c_str());
    const std::string path = temp_path("in.ztt");
    if (!write_file(path, data, size)) std::abort();

    std::string err;
    Patcher* p = host::patcher_load(path, err);
    if (!p) {
        // Every failure names the file and a line.
        if (err.rfind(path + ": line ", 0) != 0) std::abort();
        return 0;
    }
    host::run_pending();
    if (host::patcher_save(p, saved) != ERR_NONE) std::abort();
    host::patcher_free(p);
    host::run_pending();

    Patcher* again = host::patcher_load(saved, err);
    if (!again) std::abort();  // what we wrote must read back
    host::run_pending();
    if (host::patcher_save(again, resaved) != ERR_NONE) std::abort();
    if (read_file(resaved) != read_file(saved)) std::abort();
    host::patcher_free(again);
    host::run_pending();
    return 0;
}
