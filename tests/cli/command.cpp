/*
 * Starts the zolt binary as a child process and gathers what it prints, either over pipes until
 * both output streams end, or on a pseudo-terminal that a test types into and polls. The pipe path
 * forks, feeds the input, drains both outputs and then reaps the child. The terminal path appends
 * raw bytes to one buffer and rebuilds the readable text from it after each read; the waiting
 * methods check that text against a deadline. In both, a child that can't start the program ends
 * with 127.
 */
#include "command.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace clitest {

namespace fs = std::filesystem;

namespace {

// `program` and `args` outlive what it answers.
std::vector<char*> argv_of(std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(program.data());
    // execv wants non-const pointers. They point into the caller's strings, without a copy.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

int exit_code(int status) {
    // A child ended by a signal has no exit code and gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What a terminal shows of `raw`, as text: control sequences, carriage
// returns and bells taken out.
std::string shown(const std::string& raw) {
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '\x1b') {
            if (i + 1 < raw.size() && raw[i + 1] == '[') {
                // Skips parameters up to the final byte (0x40 to 0x7e), which the outer loop then
                // steps over: in "\x1b[1;32mok" the scan stops at 'm' and "ok" is kept.
                i += 2;
                while (i < raw.size() && (raw[i] < 0x40 || raw[i] > 0x7e)) ++i;
            } else {
                // Any other escape is taken as two bytes long, so the one after it goes too.
                ++i;
            }
        } else if (c != '\r' && c != '\a') {
            out += c;
        }
    }
    return out;
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // Steps one character at a time, so overlapping matches count: "aa" comes twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

std::string zolt() {
    return std::string(ZOLT_TEST_BINARY_DIR) + "/bin/zolt";
}

Scratch::Scratch() {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/zolt_cli_XXXXXX";
    path = mkdtemp(tmpl);
}

Scratch::~Scratch() {
    fs::remove_all(path);
}

std::string Scratch::write(const std::string& name, const std::string& text) const {
    std::string file = path + "/" + name;
    std::ofstream(file, std::ios::binary) << text;
    return file;
}

std::string Scratch::read(const std::string& name) const {
    std::ifstream in(path + "/" + name, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

bool Scratch::has(const std::string& name) const {
    return fs::exists(path + "/" + name);
}

Ran run(const std::vector<std::string>& args, const std::string& folder, const std::string& input) {
    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err)) return {};
    std::string program = zolt();
    std::vector<char*> argv = argv_of(program, args);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // The child must drop its copy of the input's write end as well, or it would never see its
        // own input end.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        if (chdir(folder.c_str()) == 0) execv(argv[0], argv.data());
        // _exit skips the exit handlers and stream buffers copied from the test process by fork.
        _exit(127);
    }
    // While the parent held these write ends, its reads would never reach end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // Small inputs only: written whole before the output is read.
    [[maybe_unused]] ssize_t written = write(in[1], input.data(), input.size());
    close(in[1]);
    Ran ran;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* into[2] = {&ran.out, &ran.err};
    int open_fds = 2;
    // Both outputs are drained together: reading one to its end first could block for good if the
    // child filled the other pipe.
    while (open_fds > 0) {
        if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !fds[i].revents) continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                into[i]->append(buf, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                // poll ignores a negative descriptor, so a finished stream stays in the array
                // without waking it.
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ran.exit = exit_code(status);
    return ran;
}

Terminal::Terminal(const std::vector<std::string>& args, const std::string& folder,
                   const std::vector<std::string>& env) {
    std::string program = zolt();
    std::vector<char*> argv = argv_of(program, args);
    std::vector<char*> envp;
    // This is the child's whole environment; nothing of the test's own is passed on.
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    winsize size{24, 100, 0, 0};
    pid_ = forkpty(&fd_, nullptr, nullptr, &size);
    if (pid_ == 0) {
        if (chdir(folder.c_str()) == 0) execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
}

Terminal::~Terminal() {
    // A result of 0 means still running. After wait_exit has reaped the child pid_ is -1, so no
    // signal can reach a process that reused the number.
    if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
}

void Terminal::type(const std::string& keys) {
    // A key at a time, as typed: the line editor reads them so too.
    for (char c : keys) {
        if (write(fd_, &c, 1) != 1) return;
        read_some(std::chrono::milliseconds(2));
    }
}

void Terminal::read_some(std::chrono::milliseconds wait) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return;
    char buf[4096];
    ssize_t n = read(fd_, buf, sizeof buf);
    if (n <= 0) return;
    raw_.append(buf, static_cast<size_t>(n));
    // Rebuilt from all raw bytes, since an escape sequence may be split between two reads.
    seen_ = shown(raw_);
}

bool Terminal::shows(const std::string& text, int times, std::chrono::milliseconds wait) {
    auto until = std::chrono::steady_clock::now() + wait;
    // Counts over everything shown since the start, so `times` includes matches that earlier calls
    // already waited for.
    while (count(seen_, text) < static_cast<size_t>(times)) {
        if (std::chrono::steady_clock::now() > until) return false;
        read_some(std::chrono::milliseconds(50));
    }
    return true;
}

bool Terminal::shows_last(const std::string& text, std::chrono::milliseconds wait) {
    auto until = std::chrono::steady_clock::now() + wait;
    while (!seen_.ends_with(text)) {
        if (std::chrono::steady_clock::now() > until) return false;
        read_some(std::chrono::milliseconds(50));
    }
    return true;
}

int Terminal::wait_exit(std::chrono::milliseconds wait) {
    auto until = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < until) {
        // Reading while waiting keeps the child from blocking on a full terminal buffer before it
        // can exit.
        read_some(std::chrono::milliseconds(20));
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            // Picks up output the child wrote just before it ended.
            for (int i = 0; i < 5; ++i) read_some(std::chrono::milliseconds(5));
            return exit_code(status);
        }
    }
    return -1;
}

}  // namespace clitest
