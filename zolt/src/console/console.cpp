// The console and the output sink.
#include "zolt/console.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "internal/internal.h"
#include "internal/object_internal.h"
#include "zolt/patcher.h"
#include "zolt/sched.h"

namespace zolt {

namespace {

// One lock for both sinks, so lines of several threads never interleave.
std::recursive_mutex g_sink_mutex;

void print_console(Object* x, host::ConsoleLevel level, const std::string& text) {
    std::printf("%s\n", host::console_text(x, level, text).c_str());
    std::fflush(stdout);
}

void print_output(Object* x, long, Symbol* s, Atoms args) {
    std::printf("%s\n", host::output_text(x, s, args).c_str());
    std::fflush(stdout);
}

host::ConsoleSink& console_sink() {
    static auto* s = new host::ConsoleSink(print_console);
    return *s;
}

host::OutputSink& output_sink() {
    static auto* s = new host::OutputSink(print_output);
    return *s;
}

std::string vformat(const char* fmt, va_list ap) {
    va_list copy;
    va_copy(copy, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n < 0) return fmt;
    std::string out(static_cast<size_t>(n), '\0');
    std::vsnprintf(out.data(), out.size() + 1, fmt, ap);
    return out;
}

// A line emitted off the main thread waits here for the main thread, which
// names the object (patch data is main-thread state) and hands the line to
// its sink. The objects a line names are held until it is printed.
struct Line {
    Object* x;
    bool output;
    long outlet;
    Symbol* s;
    std::vector<Atom> args;
    host::ConsoleLevel level;
    std::string text;
    std::function<void(Object*)> call;  // an event of the host's user (emit_in_order)
};
std::mutex g_lines_mutex;
std::deque<Line> g_lines;
bool g_flush_queued = false;
std::atomic<bool> g_have_lines{false};  // g_lines is not empty: the main thread's cheap check

// The objects of lines printed from inside another call (an object's own
// handler emitting a line prints the lines queued before it): dropping the
// last reference there would free an object under its own feet, so they are
// released by the next pump instead.
std::mutex g_held_mutex;
std::vector<Object*> g_held;

void release_held(Object*, Symbol*, Atoms) {
    std::vector<Object*> held;
    {
        std::lock_guard<std::mutex> lk(g_held_mutex);
        held.swap(g_held);
    }
    for (Object* o : held) object_free(o);
}

void release(Line& l, bool later) {
    std::vector<Object*> objects;
    if (l.x) objects.push_back(l.x);
    for (const Atom& a : l.args)
        if (a.a_type == AtomType::Obj && a.a_w.w_obj) objects.push_back(a.a_w.w_obj);
    if (!later) {
        for (Object* o : objects) object_free(o);
        return;
    }
    if (objects.empty()) return;
    bool first;
    {
        std::lock_guard<std::mutex> lk(g_held_mutex);
        first = g_held.empty();
        g_held.insert(g_held.end(), objects.begin(), objects.end());
    }
    if (first) defer_low(nullptr, release_held, nullptr, {});
}

void emit_now(const Line& l) {
    std::lock_guard<std::recursive_mutex> lk(g_sink_mutex);
    if (l.call) {
        l.call(l.x);
    } else if (l.output) {
        if (output_sink()) output_sink()(l.x, l.outlet, l.s, l.args);
    } else if (console_sink()) {
        console_sink()(l.x, l.level, l.text);
    }
}

// Main thread: prints what other threads emitted, in order. `nested`: from
// inside another call, not from the pump.
void print_queued(bool nested) {
    while (g_have_lines.load(std::memory_order_acquire)) {
        Line l;
        {
            std::lock_guard<std::mutex> lk(g_lines_mutex);
            if (g_lines.empty()) break;
            l = std::move(g_lines.front());
            g_lines.pop_front();
            g_have_lines.store(!g_lines.empty(), std::memory_order_release);
            g_flush_queued = !g_lines.empty() && g_flush_queued;
        }
        emit_now(l);
        release(l, nested);
    }
}

void flush_lines(Object*, Symbol*, Atoms) {
    print_queued(false);
}

// Another thread's line, queued for the main thread.
void queue_line(Line l) {
    // Only what is still alive is named; an object already being freed shows
    // as nothing rather than as freed memory.
    if (l.x && !detail::try_retain(l.x)) l.x = nullptr;
    for (Atom& a : l.args)
        if (a.a_type == AtomType::Obj && a.a_w.w_obj && !detail::try_retain(a.a_w.w_obj))
            a.a_w.w_obj = nullptr;
    bool queue_flush;
    try {
        std::lock_guard<std::mutex> lk(g_lines_mutex);
        g_lines.push_back(std::move(l));
        g_have_lines.store(true, std::memory_order_release);
        queue_flush = !g_flush_queued;
        g_flush_queued = true;
    } catch (const std::bad_alloc&) {
        release(l, false);
        return;
    }
    if (queue_flush) defer(nullptr, flush_lines, nullptr, {});
}

}  // namespace

namespace detail {

void emit_output(Object* x, long outlet, Symbol* s, Atoms args) {
    if (!systhread_ismainthread()) {
        queue_line(Line{x, true, outlet, s, std::vector<Atom>(args.begin(), args.end()),
                        host::ConsoleLevel::Post, {}, {}});
        return;
    }
    print_queued(true);
    std::lock_guard<std::recursive_mutex> lk(g_sink_mutex);
    if (output_sink()) output_sink()(x, outlet, s, args);
}

void emit_console(Object* x, host::ConsoleLevel level, const std::string& text) {
    if (!systhread_ismainthread()) {
        queue_line(Line{x, false, 0, nullptr, {}, level, text, {}});
        return;
    }
    print_queued(true);
    std::lock_guard<std::recursive_mutex> lk(g_sink_mutex);
    if (console_sink()) console_sink()(x, level, text);
}

}  // namespace detail

std::string host::console_text(Object* x, ConsoleLevel level, const std::string& text) {
    std::string line;
    if (x) line = object_display_name(x) + ": ";
    if (level == ConsoleLevel::Error) line += "error: ";
    if (level == ConsoleLevel::Warning) line += "warning: ";
    line += text;
    return line;
}

std::string host::output_text(Object* x, Symbol* s, Atoms args) {
    // An object already being freed when its line was emitted has no name left.
    std::string line = x ? object_display_name(x) : std::string("?");
    line += ": ";
    if (s) {
        // The selector is an atom like the others: "a b" prints quoted.
        Atom sel = atom_sym(s);
        line += atom_gettext(Atoms(&sel, 1));
    }
    if (!args.empty()) {
        line += ' ';
        line += atom_gettext(args);
    }
    return line;
}

void host::emit_in_order(Object* x, std::function<void(Object* x)> print) {
    if (!print) return;
    if (!systhread_ismainthread()) {
        queue_line(Line{x, false, 0, nullptr, {}, host::ConsoleLevel::Post, {}, std::move(print)});
        return;
    }
    print_queued(true);
    std::lock_guard<std::recursive_mutex> lk(g_sink_mutex);
    print(x);
}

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
