/*
 * Every line passes through write_text, which writes prefix, text and newline and then flushes
 * under print_mutex, so lines from different threads never mix. Event lines also take tap_mutex
 * first, in print_event, and take print_mutex inside it; no function here locks them the other way
 * round. Host console and outlet messages join the event path once install_sinks has run. A failed
 * write to standard output is only remembered, and finish_output hands it back at the end.
 */
#include "output.h"

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "zolt/atom.h"
#include "zolt/console.h"
#include "zolt/patcher.h"

namespace zolt::cli {

namespace {

std::mutex& print_mutex() {
    static std::mutex m;
    return m;
}

// Keeps the tap's lines in the order printed.
std::mutex& tap_mutex() {
    static std::mutex m;
    return m;
}

std::string& event_indent() {
    static std::string indent;
    return indent;
}

std::function<void(std::string_view)>& event_tap() {
    static std::function<void(std::string_view)> tap;
    return tap;
}

// The errno of the first failed write to standard output; under print_mutex.
int stdout_error = 0;

// Under print_mutex.
void flush(FILE* stream) {
    // The stream's error flag stays set, so a write that failed earlier is noticed even when this
    // flush succeeds.
    if (std::fflush(stream) == 0 && !std::ferror(stream)) return;
    // EIO stands in when errno is 0, since 0 would read as success in finish_output.
    if (stream == stdout && stdout_error == 0) stdout_error = errno != 0 ? errno : EIO;
}

void write_text(FILE* stream, std::string_view prefix, std::string_view line, bool newline) {
    std::lock_guard<std::mutex> lock(print_mutex());
    std::fwrite(prefix.data(), 1, prefix.size(), stream);
    std::fwrite(line.data(), 1, line.size(), stream);
    if (newline) std::fputc('\n', stream);
    flush(stream);
}

void write_line(FILE* stream, std::string_view prefix, std::string_view line) {
    write_text(stream, prefix, line, true);
}

void console_line(Object* x, host::ConsoleLevel level, const std::string& text) {
    print_event(host::console_text(x, level, text));
}

void output_line(Object* x, long, Symbol* s, Atoms args) {
    print_event(host::output_text(x, s, args));
}

}  // namespace

void print_event(std::string_view line) {
    // Held until the tap returns, which gives the tap the printed order. The tap must not call
    // print_event, as this mutex can't be locked twice by one thread.
    std::lock_guard<std::mutex> lock(tap_mutex());
    write_line(stdout, event_indent(), line);
    if (event_tap()) event_tap()(line);
}

void print_text(std::string_view line) {
    write_line(stdout, {}, line);
}

void print_error(std::string_view line) {
    write_line(stderr, {}, line);
}

void print_prompt(std::string_view prompt) {
    write_text(stdout, {}, prompt, false);
}

void set_event_indent(std::string indent) {
    event_indent() = std::move(indent);
}

void set_event_tap(std::function<void(std::string_view line)> tap) {
    std::lock_guard<std::mutex> lock(tap_mutex());
    event_tap() = std::move(tap);
}

void install_sinks() {
    host::set_console_sink(console_line);
    host::set_output_sink(output_line);
}

int finish_output() {
    std::lock_guard<std::mutex> lock(print_mutex());
    flush(stdout);
    return stdout_error;
}

}  // namespace zolt::cli
