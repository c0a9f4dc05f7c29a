// The console and the output sink.
#include "zolt/console.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "internal.h"
#include "zolt/patcher.h"

namespace zolt {

namespace {

// One lock for both sinks, so lines of several threads never interleave.
std::recursive_mutex g_sink_mutex;

// Default console sink. `x` is null for error() and post(), which leaves out the name prefix; a
// warning "low" on an object shown as "osc" prints "osc: warning: low".
void print_console(Object* x, host::ConsoleLevel level, const std::string& text) {
    std::string line;
    if (x) line = host::object_display_name(x) + ": ";
    if (level == host::ConsoleLevel::Error) line += "error: ";
    if (level == host::ConsoleLevel::Warning) line += "warning: ";
    line += text;
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// The outlet number is dropped; the space comes only with arguments, so a bare selector leaves no
// trailing blank.
void print_output(Object* x, long, Symbol* s, Atoms args) {
    std::string line = host::object_display_name(x);
    line += ": ";
    if (s) line += s->s_name;
    if (!args.empty()) {
        line += ' ';
        line += atom_gettext(args);
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

host::ConsoleSink& console_sink() {
    // Never deleted, so code that prints from a static destructor still finds a live sink.
    static auto* s = new host::ConsoleSink(print_console);
    return *s;
}

host::OutputSink& output_sink() {
    static auto* s = new host::OutputSink(print_output);
    return *s;
}

std::string vformat(const char* fmt, va_list ap) {
    va_list copy;
    // Measuring consumes a va_list, so the first pass runs on a copy and leaves `ap` for the
    // second.
    va_copy(copy, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    // A negative count means formatting failed; the raw format is shown instead.
    if (n < 0) return fmt;
    std::string out(static_cast<size_t>(n), '\0');
    // The extra byte is the NUL, which lands on the string's own terminator: for "ab", n is 2 and
    // 3 is passed.
    std::vsnprintf(out.data(), out.size() + 1, fmt, ap);
    return out;
}

}  // namespace

namespace detail {

void emit_output(Object* x, long outlet, Symbol* s, Atoms args) {
    // Held during the sink call; being recursive, it lets a sink emit another line from the same
    // thread.
    std::lock_guard<std::recursive_mutex> lk(g_sink_mutex);
    if (output_sink()) output_sink()(x, outlet, s, args);
}

void emit_console(Object* x, host::ConsoleLevel level, const std::string& text) {
    std::lock_guard<std::recursive_mutex> lk(g_sink_mutex);
    if (console_sink()) console_sink()(x, level, text);
}

}  // namespace detail

// va_start must run in the variadic function itself, hence a macro; it relies on that function's
// parameter being called `fmt`.
#define ZOLT_CONSOLE(obj, level)                           \
    va_list ap;                                            \
    va_start(ap, fmt);                                     \
    std::string text = vformat(fmt, ap);                   \
    va_end(ap);                                            \
    detail::emit_console(obj, host::ConsoleLevel::level, text)

void object_post(Object* x, const char* fmt, ...) { ZOLT_CONSOLE(x, Post); }
void object_error(Object* x, const char* fmt, ...) { ZOLT_CONSOLE(x, Error); }
void object_warn(Object* x, const char* fmt, ...) { ZOLT_CONSOLE(x, Warning); }
void error(const char* fmt, ...) { ZOLT_CONSOLE(nullptr, Error); }
void post(const char* fmt, ...) { ZOLT_CONSOLE(nullptr, Post); }

#undef ZOLT_CONSOLE

namespace host {

ConsoleSink set_console_sink(ConsoleSink sink) {
    std::lock_guard<std::recursive_mutex> lk(g_sink_mutex);
    // An empty sink silences the console. The moved-from slot is refilled under the same lock, so
    // no emitter sees it.
    ConsoleSink old = std::move(console_sink());
    console_sink() = std::move(sink);
    return old;
}

OutputSink set_output_sink(OutputSink sink) {
    std::lock_guard<std::recursive_mutex> lk(g_sink_mutex);
    OutputSink old = std::move(output_sink());
    output_sink() = std::move(sink);
    return old;
}

}  // namespace host

}  // namespace zolt
