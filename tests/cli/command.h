// Running the real zolt command from a test: with pipes, or on a terminal of
// its own (a pseudo-terminal) that the test types into.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace clitest {

// The zolt command of this build.
std::string zolt();

// A scratch folder, removed with everything in it.
struct Scratch {
    std::string path;
    Scratch();
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    std::string write(const std::string& name, const std::string& text) const;
    std::string read(const std::string& name) const;  // "" when there is none
    bool has(const std::string& name) const;
};

struct Ran {
    int exit = -1;  // the exit code, or -1 when it did not exit normally
    std::string out;
    std::string err;
};

// Runs zolt with `args` in `folder`, standard input from `input`.
Ran run(const std::vector<std::string>& args, const std::string& folder,
        const std::string& input = "");

// zolt on a pseudo-terminal of its own, with the environment given (TERM,
// HOME and XDG_STATE_HOME among it).
class Terminal {
public:
    Terminal(const std::vector<std::string>& args, const std::string& folder,
             const std::vector<std::string>& env);
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Types the keys as a user would (escape sequences included).
    void type(const std::string& keys);
    // Reads what the terminal shows until `text` has come `times` times in
    // all (escape sequences and carriage returns taken out); false when it
    // does not within `wait`.
    bool shows(const std::string& text, int times = 1,
               std::chrono::milliseconds wait = std::chrono::seconds(10));
    // As `shows`, for `text` as the last thing shown (a prompt).
    bool shows_last(const std::string& text,
                    std::chrono::milliseconds wait = std::chrono::seconds(10));
    // Waits for the command to end; its exit code, or -1.
    int wait_exit(std::chrono::milliseconds wait = std::chrono::seconds(10));
    // All it showed so far, as `shows` sees it.
    const std::string& seen() const { return seen_; }

private:
    void read_some(std::chrono::milliseconds wait);

    pid_t pid_ = -1;
    int fd_ = -1;
    std::string raw_;
    std::string seen_;
};

}  // namespace clitest
