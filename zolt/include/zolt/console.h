// The console: lines tagged with the object that posts them.
#pragma once

#include <functional>
#include <string>

#include "zolt/object.h"

namespace zolt {

// Any thread. printf-style; each call prints one line.
void object_post(Object* x, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void object_error(Object* x, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void object_warn(Object* x, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// A console error that no object owns.
void error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void post(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace zolt

namespace zolt::host {

enum class ConsoleLevel { Post, Warning, Error };
// Receives every console line (object null for plain lines); any thread.
using ConsoleSink = std::function<void(Object* x, ConsoleLevel level, const std::string& text)>;
// Receives every outlet message: object, outlet index, selector, atoms; any thread.
using OutputSink = std::function<void(Object* x, long outlet, Symbol* s, Atoms args)>;
// Replace the sinks; answer the previous ones. The default sinks print in the
// zolt command's output format to standard output.
ConsoleSink set_console_sink(ConsoleSink sink);
OutputSink set_output_sink(OutputSink sink);
// Sinks are called under one lock, so lines from several threads never interleave.

}  // namespace zolt::host
