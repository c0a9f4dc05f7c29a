#include "serve.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "../line_editor.h"
#include "../output.h"
#include "../script.h"
#include "../session.h"
#include "../terminal_dialogs.h"
#include "actions.h"
#include "board.h"
#include "checks.h"
#include "mailbox.h"
#include "render.h"
#include "web_server.h"
#include "zolt/files.h"
#include "zolt/sched.h"

namespace zolt::cli {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int exit_ok = 0;
constexpr int exit_failed = 1;
constexpr int exit_usage = 2;

// The main loop's pace: it wakes at once for a request, and at least this
// often to pick up what the scheduler thread changed; the state is drawn at
// most once per `draw_gap` (more when drawing takes long), and at least once
// per `idle_draw` when nothing seemed to happen.
constexpr auto tick = 10ms;
constexpr auto draw_gap = 15ms;
constexpr auto idle_draw = 100ms;

// The signal may arrive on any thread (the server's too): a lock-free atomic,
// which a signal handler may set.
std::atomic<int> g_stop{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void on_stop_signal(int) {
    // A second Ctrl-C while the patch is being freed (a question waiting on
    // the terminal) ends the command at once.
    if (g_stop.exchange(1)) std::_Exit(130);
}

struct Options {
    std::string patch;
    std::vector<std::string> scripts;
    std::string host = "127.0.0.1";
    int port = default_serve_port;
};

bool port_of(const std::string& text, int& port) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    port = std::stoi(text);
    return port <= 65535;
}

// "--NAME VALUE" or "--NAME=VALUE" at args[*i].
bool option(const std::string& name, const std::vector<std::string>& args, size_t* i,
            std::string& value, bool* missing) {
    const std::string& arg = args[*i];
    if (arg == name) {
        *missing = *i + 1 == args.size();
        if (*missing) return false;
        value = args[++*i];
        return true;
    }
    if (!arg.starts_with(name + "=")) return false;
    value = arg.substr(name.size() + 1);
    return true;
}

bool parse(const std::vector<std::string>& args, Options& out) {
    std::vector<std::string> files;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string value;
        bool missing = false;
        if (option("--port", args, &i, value, &missing)) {
            if (!port_of(value, out.port)) return false;
            continue;
        }
        if (option("--host", args, &i, value, &missing)) {
            if (value.empty()) return false;
            out.host = value;
            continue;
        }
        if (missing || (args[i].starts_with("--") && args[i] != "-")) return false;
        files.push_back(args[i]);
    }
    if (files.empty()) return false;
    out.patch = files[0];
    out.scripts.assign(files.begin() + 1, files.end());
    return true;
}

// The page's files, beside the command: DIR/bin/zolt reads DIR/share/zolt/web.
bool read_page(serve::PageFiles& page, std::string& error) {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    fs::path dir = (exe.parent_path() / ".." / "share" / "zolt" / "web").lexically_normal();
    auto read = [&](const char* name, std::string& out) {
        std::ifstream in(dir / name, std::ios::binary);
        if (!in) return false;
        std::ostringstream text;
        text << in.rdbuf();
        out = text.str();
        return !out.empty();
    };
    if (ec || !read("index.html", page.html) || !read("page.js", page.script) ||
        !read("page.css", page.style)) {
        error = "zolt serve: can't read the page's files in " + dir.string();
        return false;
    }
    return true;
}

void on_signals() {
    struct sigaction stop {};
    stop.sa_handler = on_stop_signal;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);
    // A page that goes away while it is written to is no reason to stop.
    std::signal(SIGPIPE, SIG_IGN);
}

// Until Ctrl-C: the page's requests, the host's queues, and the state drawn
// for the page whenever something may have changed.
void serve_loop(Session& session, serve::Mailbox& mailbox, serve::Board& board) {
    serve::RowVersions versions;
    serve::PageActions actions(session, board, versions);
    auto handle = [&](const std::string& request) { return actions.handle(request); };
    Clock::time_point last_draw{}, next_draw{};
    bool changed = true;
    while (!g_stop) {
        mailbox.wait(Clock::now() + tick);
        if (mailbox.serve(handle) > 0) changed = true;
        if (host::run_pending() > 0) changed = true;
        Clock::time_point now = Clock::now();
        if (now >= next_draw && (changed || now - last_draw >= idle_draw)) {
            board.publish_state(serve::render_state(session.patcher(), versions));
            Clock::time_point drawn = Clock::now();
            next_draw = drawn + std::max<Clock::duration>(draw_gap, 2 * (drawn - now));
            last_draw = drawn;
            changed = false;
        }
        board.flush();
    }
}

}  // namespace

int serve_command(const std::vector<std::string>& args) {
    Options options;
    if (!parse(args, options)) {
        print_error("usage: zolt serve PATCH [SCRIPT ...] [--port N] [--host ADDR]");
        return exit_usage;
    }
    serve::ServerSettings settings;
    settings.host = options.host;
    settings.port = options.port;
    settings.token = serve::new_token();
    std::string error;
    if (settings.token.empty()) {
        print_error("zolt serve: can't read the system's random source for the page's token");
        return exit_failed;
    }
    if (!read_page(settings.page, error)) {
        print_error(error);
        return exit_failed;
    }

    std::error_code ec;
    fs::path folder = fs::absolute(options.patch, ec).parent_path();
    host::path_set_default(ec ? std::string(".") : folder.string());
    // What the patch prints from its loading on is shown on the page too.
    serve::Board board;
    serve::Mailbox mailbox;
    set_event_tap([&board](std::string_view line) { board.add_line("event", std::string(line)); });
    struct Untap {
        ~Untap() { set_event_tap({}); }
    } untap;
    Session session;
    if (!session.load(options.patch, error)) {
        print_error(error);
        return exit_failed;
    }
    serve::WebServer server(board, mailbox);
    if (!server.start(settings, error)) {
        print_error("zolt serve: " + error);
        return exit_failed;
    }
    on_signals();
    if (!serve::is_loopback(options.host))
        print_error("zolt serve: warning: serving on " + options.host +
                    ": anyone who can reach that address and has the page's address can "
                    "change the patch");
    print_text("zolt serve: http://" + serve::host_and_port(options.host, server.port()) +
               "/?token=" + settings.token);
    print_text("zolt serve: Ctrl-C stops serving and frees the patch");

    int code = exit_ok;
    for (const std::string& script : options.scripts) {
        if (g_stop || run_script(session, script, {})) continue;
        code = exit_failed;
        break;
    }
    if (code == exit_ok) serve_loop(session, mailbox, board);

    mailbox.close();
    board.close();
    server.stop();
    // What the objects ask while the patch is freed (unsaved presets) is asked
    // on the terminal, as in the REPL; without one it counts as cancelled.
    if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) {
        LineEditor editor("", [](std::string_view) { return Completion{}; });
        host::dialog_set_asker([&editor](const host::DialogQuestion& q, host::DialogAnswer* a) {
            ask_on_terminal(editor, q, a);
        });
        session.close();
        host::dialog_set_asker(nullptr);
    } else {
        session.close();
    }
    if (code == exit_ok) print_text("zolt serve: stopped");
    return code;
}

}  // namespace zolt::cli
