// What the zolt command prints: one line per event on standard output,
// flushed at once, never interleaved between threads.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace zolt::cli {

// Any thread. An event line (outlet message, console line, notification),
// after the event indent.
void print_event(std::string_view line);
// Any thread. A line of the command's own text (narration, echoed commands).
void print_text(std::string_view line);
// Any thread. A line on standard error.
void print_error(std::string_view line);
// Main thread. The prompt of an interactive session, without a newline.
void print_prompt(std::string_view prompt);
// Main thread, before anything is printed. Indents event lines (the demo's
// walk-through sets it so events stand out below the commands).
void set_event_indent(std::string indent);
// Main thread, before other threads print. Every event line also goes to
// `tap` (empty: nowhere), in the order printed: what "zolt serve" shows on
// its page. `tap` may be called on any thread that prints.
void set_event_tap(std::function<void(std::string_view line)> tap);
// Main thread. Routes the host's console and outlet messages to print_event
// in the command's format.
void install_sinks();
// Main thread, at the end. Flushes standard output; answers 0 when all that
// was printed there got there, else the errno of the first write that failed
// (a failed write doesn't stop the run: the command reports it at its end).
int finish_output();

}  // namespace zolt::cli
