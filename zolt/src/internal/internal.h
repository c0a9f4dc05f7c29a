// Shared inside libzolt only.
#pragma once

#include "zolt/console.h"
#include "zolt/object.h"

namespace zolt::detail {

// Hands one outlet message to the output sink.
void emit_output(Object* x, long outlet, Symbol* s, Atoms args);
// Hands one console line to the console sink.
void emit_console(Object* x, host::ConsoleLevel level, const std::string& text);

// Every listener of `x` stops listening to it, hearing nothing.
void drop_listeners(Object* x);

}  // namespace zolt::detail
