// The zolt command: runs patch files with message scripts, a REPL and the demo.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "demo.h"
#include "output.h"
#include "presets.h"
#include "repl.h"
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
    "usage: zolt [--modules DIR]... [--path DIR]... [COMMAND]\n"
    "  run PATCH [SCRIPT ...]  load PATCH, run each SCRIPT (\"-\" is standard input), quit\n"
    "  repl PATCH              load PATCH and read script lines; on a terminal with line\n"
    "                          editing, history and Tab completion\n"
    "  serve PATCH [SCRIPT ...]  run PATCH and its scripts, then serve its windows as a web page\n"
    "                          on 127.0.0.1 port 8642 (--port N, 0: any free port; --host ADDR) until Ctrl-C\n"
    "  demo                    the walk-through that plain \"zolt\" runs (no COMMAND)\n"
    "  presets ...             check, convert and compare preset files (zolt presets --help)\n"
    "  --modules DIR           search DIR for modules too (may be repeated)\n"
    "  --path DIR              look for files in DIR too, after PATCH's folder (may be repeated)\n"
    "  --help, --version       print this, or the version";

// The command as it was typed, for the commands the demo suggests.
std::string command_name = "zolt";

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

// Loads the patch and runs `work` in its session; the patch is freed after.
int with_patch(const std::string& patch, const std::function<int(zolt::cli::Session&)>& work) {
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
    return work(session);
}

int run(const std::string& patch, const std::vector<std::string>& scripts,
        const zolt::cli::ScriptMode& mode) {
    return with_patch(patch, [&](zolt::cli::Session& session) {
        for (const std::string& script : scripts) {
            if (!zolt::cli::run_script(session, script, mode)) return exit_failed;
        }
        return exit_ok;
    });
}

int repl(const std::string& patch) {
    if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) {
        return with_patch(patch, [](zolt::cli::Session& session) {
            zolt::cli::run_repl(session);
            return exit_ok;
        });
    }
    zolt::cli::ScriptMode mode;
    mode.stop_on_error = false;
    mode.prompt = isatty(STDIN_FILENO) != 0;
    return run(patch, {"-"}, mode);
}

int run_demo() {
    // The build copies examples/ there.
    std::string dir = beside_command(fs::path("share") / "zolt" / "examples");
    if (dir.empty()) {
        print_error("zolt: can't find the demo's files (the command can't tell where it is)");
        return exit_failed;
    }
    std::string error;
    std::string folder = zolt::cli::demo_folder(dir, error);
    if (folder.empty()) {
        print_error(error);
        return exit_failed;
    }
    zolt::cli::set_event_indent("    ");
    zolt::cli::demo_print_intro(dir, folder);
    zolt::cli::ScriptMode mode;
    mode.narrate = true;
    int code = run(folder + "/demo.ztt", {folder + "/demo.zts"}, mode);
    if (code == exit_ok) zolt::cli::demo_print_end(dir, folder, command_name);
    return code;
}

int dispatch(const std::vector<std::string>& words) {
    if (words.empty() || (words[0] == "demo" && words.size() == 1)) return run_demo();
    if (words[0] == "run" && words.size() >= 2) {
        return run(words[1], std::vector<std::string>(words.begin() + 2, words.end()), {});
    }
    if (words[0] == "repl" && words.size() == 2) return repl(words[1]);
    if (words[0] == "serve")
        return zolt::cli::serve_command(std::vector<std::string>(words.begin() + 1, words.end()));
    if (words[0] == "presets")
        return zolt::cli::presets_main(std::vector<std::string>(words.begin() + 1, words.end()));
    if (words.size() == 1 && (words[0] == "help" || words[0] == "--help" || words[0] == "-h")) {
        print_text(usage);
        return exit_ok;
    }
    if (words.size() == 1 && words[0] == "--version") {
        print_text("zolt " ZOLT_VERSION);
        return exit_ok;
    }
    print_error(usage);
    return exit_usage;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 0) command_name = argv[0];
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
