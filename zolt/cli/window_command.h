// "!window PATH KIND ...": a window of an object, printed or used as a person would.
#pragma once

#include <string>

#include "zolt/object.h"

namespace zolt::cli {

// Main thread. `x` is the object at `path`; its window of KIND (the first of
// `args`) is the one its private "KINDwindow_get" answers. False with `error`
// set when the window isn't open or the action can't be done.
bool window_command(Object* x, const std::string& path, Atoms args, std::string& error);

}  // namespace zolt::cli
