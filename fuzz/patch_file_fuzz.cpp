// Patch files: any bytes either load or fail with a message naming the file
// and a line; a patch that loads saves and loads again.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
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

bool write_file(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = [] {
        host::set_console_sink([](Object*, host::ConsoleLevel, const std::string&) {});
        host::set_output_sink([](Object*, long, Symbol*, Atoms) {});
        return true;
    }();
    (void)quiet;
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
    const std::string saved = temp_path("saved.ztt");
    if (host::patcher_save(p, saved) != ERR_NONE) std::abort();
    host::patcher_free(p);
    host::run_pending();

    Patcher* again = host::patcher_load(saved, err);
    if (!again) std::abort();  // what we wrote must read back
    host::patcher_free(again);
    host::run_pending();
    return 0;
}
