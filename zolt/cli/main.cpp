// The zolt command: runs patch files with message scripts, a REPL and the demo.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "output.h"
#include "script.h"
#include "serve/serve.h"
#include "session.h"
#include "zolt/files.h"
#include "zolt/patcher.h"
#include "zolt/sched.h"

namespace {

namespace fs = std::filesystem;
using zolt::cli::print_error;
using zolt::cli::print_text;

constexpr int exit_ok = 0;
constexpr int exit_failed = 1;
constexpr int exit_usage = 2;

const char* const usage =
    "usage: zolt [--modules DIR]... [--path DIR]... [run PATCH [SCRIPT ...] | repl PATCH |\n"
    "            serve PATCH [SCRIPT ...] [--port N] [--host ADDR] | demo]\n"
    "  run PATCH [SCRIPT ...]  load PATCH, run each SCRIPT (\"-\" is standard input), quit\n"
    "  repl PATCH              load PATCH and read script lines interactively\n"
    "  serve PATCH [SCRIPT ...]  run PATCH and its scripts, then serve its windows as a web page\n"
    "                          on 127.0.0.1 port 8642 (--port 0: any free port) until Ctrl-C\n"
    "  demo                    the walk-through that plain \"zolt\" runs\n"
    "  --modules DIR           search DIR for modules too (may be repeated)\n"
    "  --path DIR              look for files in DIR too, after PATCH's folder (may be repeated)";

struct Options {
    std::vector<std::string> module_dirs;
    std::vector<std::string> file_dirs;  // the search path after the patch's folder
    std::vector<std::string> words;      // the command and its arguments
};

// "--NAME DIR" or "--NAME=DIR" at argv[*i] adds DIR to `dirs`; whether
// the argument was that option (false as well for one missing its DIR, which
// `*missing` tells).
bool folder_option(const std::string& name, int argc, char** argv, int* i,
                   std::vector<std::string>& dirs, bool* missing) {
    std::string arg = argv[*i];
    if (arg == name) {
        *missing = *i + 1 == argc;
        if (*missing) return false;
        dirs.push_back(argv[++*i]);
        return true;
    }
    if (!arg.starts_with(name + "=")) return false;
    dirs.push_back(arg.substr(name.size() + 1));
    return true;
}

bool parse_options(int argc, char** argv, Options& out) {
    for (int i = 1; i < argc; ++i) {
        bool missing = false;
        if (folder_option("--modules", argc, argv, &i, out.module_dirs, &missing) ||
            folder_option("--path", argc, argv, &i, out.file_dirs, &missing))
            continue;
        if (missing) return false;
        out.words.push_back(argv[i]);
    }
    return true;
}

// A folder beside the command's own: DIR/bin/zolt finds DIR/RELATIVE, in
// the build tree as in an installed or relocated copy. "" when the command
// can't tell where it is.
std::string beside_command(const fs::path& relative) {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return (exe.parent_path() / ".." / relative).lexically_normal().string();
}

// The user's folders first, then the modules beside the executable
// (an installed or relocated build), then the build's own module folder.
void add_module_dirs(const std::vector<std::string>& user_dirs) {
    std::vector<std::string> dirs = user_dirs;
    std::error_code ec;
    if (std::string beside = beside_command("modules"); !beside.empty()) dirs.push_back(beside);
    dirs.push_back(ZOLT_DEFAULT_MODULE_DIR);
    std::vector<std::string> added;
    for (const std::string& dir : dirs) {
        std::string key = fs::weakly_canonical(dir, ec).string();
        if (ec) key = dir;
        if (std::find(added.begin(), added.end(), key) != added.end()) continue;
        added.push_back(key);
        zolt::host::module_path_add(dir);
    }
}

int run(const std::string& patch, const std::vector<std::string>& scripts,
        const zolt::cli::ScriptMode& mode) {
    // Files are looked for beside the patch first: its folder is the default one.
    std::error_code ec;
    fs::path folder = fs::absolute(patch, ec).parent_path();
    zolt::host::path_set_default(ec ? std::string(".") : folder.string());
    zolt::cli::Session session;
    std::string error;
    if (!session.load(patch, error)) {
        print_error(error);
        return exit_failed;
    }
    for (const std::string& script : scripts) {
        if (!zolt::cli::run_script(session, script, mode)) return exit_failed;
    }
    return exit_ok;
}

int run_demo() {
    // The build copies examples/ there.
    std::string dir = beside_command(fs::path("share") / "zolt" / "examples");
    if (dir.empty()) {
        print_error("zolt: can't find the demo's files (the command can't tell where it is)");
        return exit_failed;
    }
    zolt::cli::set_event_indent("    ");
    print_text("zolt: a headless patching host. This walk-through loads " + dir +
               "/demo.ztt and runs demo.zts;");
    print_text(
        "lines starting with \">\" are script lines, the indented lines what the patch printed.");
    print_text("");
    zolt::cli::ScriptMode mode;
    mode.narrate = true;
    return run(dir + "/demo.ztt", {dir + "/demo.zts"}, mode);
}

int dispatch(const std::vector<std::string>& words) {
    if (words.empty() || (words[0] == "demo" && words.size() == 1)) return run_demo();
    if (words[0] == "run" && words.size() >= 2) {
        return run(words[1], std::vector<std::string>(words.begin() + 2, words.end()), {});
    }
    if (words[0] == "repl" && words.size() == 2) {
        zolt::cli::ScriptMode mode;
        mode.stop_on_error = false;
        mode.prompt = isatty(STDIN_FILENO) != 0;
        return run(words[1], {"-"}, mode);
    }
    if (words[0] == "serve")
        return zolt::cli::serve_command(std::vector<std::string>(words.begin() + 1, words.end()));
    if (words[0] == "help" || words[0] == "--help" || words[0] == "-h") {
        print_text(usage);
        return exit_ok;
    }
    print_error(usage);
    return exit_usage;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse_options(argc, argv, options)) {
        print_error(usage);
        return exit_usage;
    }
    zolt::host::init();
    zolt::cli::install_sinks();
    add_module_dirs(options.module_dirs);
    for (const std::string& dir : options.file_dirs) zolt::host::path_add(dir);
    int code = dispatch(options.words);
    zolt::host::scheduler_stop();
    if (int err = zolt::cli::finish_output()) {
        print_error(std::string("zolt: can't write to standard output (") + std::strerror(err) +
                    ")");
        if (code == exit_ok) code = exit_failed;
    }
    return code;
}
