// The requests of "zolt serve"'s page, as its server hands them to the main
// thread: each line of the input is one request body, carried out on a patch
// with a storage object whose two windows are open, and the page's state is
// drawn after each, as the server does. Every request gets a reply that is a
// JSON object with a status the page knows. Script lines ("op": "line") are
// left out: they are the script reader's, which other targets and tests
// cover, and could write files anywhere.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "zolt/cli/serve/actions.h"
#include "zolt/cli/serve/json.h"
#include "zolt/cli/session.h"
#include "zolt/zolt.h"

namespace {

using namespace zolt;

std::string g_patch;

bool write_patch() {
    char tmpl[] = "/tmp/zolt_page_request_fuzz_XXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (!dir) return false;
    g_patch = std::string(dir) + "/mixer.ztt";
    static const char patch[] = R"({"patcher": {"title": "mixer", "boxes": [
        {"class": "vrexstorage", "varname": "s", "args": ["s", "@savemode", 0]},
        {"class": "vrex", "varname": "level", "args": ["level", "@initial", 10]},
        {"class": "vrex", "varname": "label", "args": ["label", "@initial", "intro"]},
        {"class": "patcher", "varname": "band", "patcher": {"title": "band", "boxes": [
          {"class": "vrex", "varname": "drums", "args": ["drums", "@initial", 1, 2, 3]},
          {"class": "autovrex", "varname": "g", "args": ["g"]},
          {"class": "number", "varname": "n"}]}}]}})";
    FILE* f = std::fopen(g_patch.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(patch, 1, sizeof patch - 1, f) == sizeof patch - 1;
    ok = std::fclose(f) == 0 && ok;
    host::path_set_default(dir);
    std::atexit([] { std::filesystem::remove_all(std::filesystem::path(g_patch).parent_path()); });
    return ok;
}

bool is_script_line(std::string_view request) {
    rapidjson::Document d;
    d.Parse<rapidjson::kParseIterativeFlag>(request.data(), request.size());
    if (d.HasParseError() || !d.IsObject()) return false;
    return d.HasMember("op") && d["op"].IsString() && std::string_view(d["op"].GetString()) == "line";
}

void check_reply(const cli::serve::Reply& r) {
    switch (r.status) {
        case 200: case 400: case 404: case 409: case 422:
            break;
        default:
            std::abort();
    }
    rapidjson::Document d;
    d.Parse(r.body.data(), r.body.size());
    if (d.HasParseError() || !d.IsObject()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        host::init();
        host::module_path_add(ZOLT_FUZZ_MODULE_DIR);
        host::set_console_sink([](Object*, host::ConsoleLevel, const std::string&) {});
        host::set_output_sink([](Object*, long, Symbol*, Atoms) {});
        return write_patch();
    }();
    if (!ready) std::abort();

    cli::Session session;
    std::string error;
    if (!session.load(g_patch, error)) std::abort();
    for (const char* line : {"s clientwindow", "s storagewindow", "s store 1", "level 20",
                             "s store 2 verse", "s lock 2 1"})
        if (!session.run_line(line, error)) std::abort();

    cli::serve::Board board;
    cli::serve::RowVersions versions;
    cli::serve::PageActions actions(session, board, versions);
    cli::serve::render_state(session.patcher(), versions);
    std::string_view text(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string request(text.substr(start, end - start));
        start = end + 1;
        if (is_script_line(request)) continue;
        check_reply(actions.handle(request));
        host::run_pending();
        cli::serve::render_state(session.patcher(), versions);
    }
    session.close();
    return 0;
}
