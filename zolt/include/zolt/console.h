// The console: lines tagged with the object that posts them.
#pragma once

#include <functional>
#include <string>

#include "zolt/object.h"

namespace zolt {

// Any thread. printf-style; each call is one line (see the sinks below).
void object_post(Object* x, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void object_error(Object* x, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void object_warn(Object* x, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// A console error that no object owns.
void error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void post(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace zolt

namespace zolt::host {

enum class ConsoleLevel { Post, Warning, Error };
// Sinks receive every console line (object null for plain lines) and every
// outlet message (object, outlet index, selector, atoms), always on the main
// thread, one at a time, in the order they were emitted. A line emitted on
// another thread waits (its object held) until the main thread pumps its
// queues or emits a line itself, so a sink may look at patch data to name
// the object; an object that was already being freed arrives as null.
using ConsoleSink = std::function<void(Object* x, ConsoleLevel level, const std::string& text)>;
using OutputSink = std::function<void(Object* x, long outlet, Symbol* s, Atoms args)>;
// Main thread. Replace the sinks; answer the previous ones. The default sinks
// print in the zolt command's output format to standard output.
ConsoleSink set_console_sink(ConsoleSink sink);
OutputSink set_output_sink(OutputSink sink);
// Main thread. A console line and an outlet message in the zolt command's
// output format: "NAME: error: TEXT", "NAME: SELECTOR ATOM ...", NAME the
// object's box path (object_display_name).
std::string console_text(Object* x, ConsoleLevel level, const std::string& text);
std::string output_text(Object* x, Symbol* s, Atoms args);
// Any thread. Runs `print` on the main thread in order with the sinks' lines
// (at once when called there), with `x` held (or null) as for a line: for a
// host's user that prints events of its own, such as notifications it hears.
void emit_in_order(Object* x, std::function<void(Object* x)> print);

}  // namespace zolt::host
