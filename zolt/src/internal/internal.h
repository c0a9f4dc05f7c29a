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

// Drops the caller's reference and frees `x` when it was the last one; when
// others hold `x` too, keeps the caller's reference instead (to be dropped
// with object_free) and answers false. One step, so no other thread can take
// a reference in between.
bool free_unless_held(Object* x);

}  // namespace zolt::detail
