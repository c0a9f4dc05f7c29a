// Shared inside libzolt only.
#pragma once

#include "zolt/console.h"
#include "zolt/object.h"

namespace zolt::detail {

// Hands one outlet message to the output sink.
void emit_output(Object* x, long outlet, Symbol* s, Atoms args);
// Hands one console line to the console sink.
void emit_console(Object* x, host::ConsoleLevel level, const std::string& text);

}  // namespace zolt::detail
