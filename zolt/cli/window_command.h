// "!window PATH KIND ...": a window of an object, printed or used as a person would.
#pragma once

#include <string>

#include "zolt/object.h"
#include "zolt/patcher.h"

namespace zolt::cli {

// An open window of an object: the object that runs it and its patcher.
struct WindowRef {
    Object* controller = nullptr;
    Patcher* patcher = nullptr;
};
enum class WindowFind { Open, Closed, None };

// Main thread. The window of `kind` ("client", "storage") of `x`, the one
// its private "KINDwindow_get" answers: Open with `out` set; Closed when
// `x` has such a window but it is not open or shows nothing; None when `x`
// has no such window. `error` says which, naming `path`.
WindowFind find_window(Object* x, const std::string& path, const std::string& kind,
                       WindowRef& out, std::string& error);

// Main thread. `x` is the object at `path`; its window of KIND (the first of
// `args`) is the one its private "KINDwindow_get" answers. False with `error`
// set when the window isn't open or the action can't be done.
bool window_command(Object* x, const std::string& path, Atoms args, std::string& error);

}  // namespace zolt::cli
