// "zolt serve PATCH [SCRIPT ...]": runs the patch as "zolt run" does, then
// keeps it running and serves its windows as a live, editable web page.
#pragma once

#include <string>
#include <vector>

namespace zolt::cli {

// The port "zolt serve" listens on unless told otherwise.
inline constexpr int default_serve_port = 8642;

// Main thread. `args` are the words after "serve": PATCH, the scripts and
// the options "--port N" and "--host ADDR". Serves until Ctrl-C (or SIGTERM),
// then frees the patch as quitting does. The exit code: 0, 1 when the patch,
// a script or the address fails, 2 for arguments it can't use.
int serve_command(const std::vector<std::string>& args);

}  // namespace zolt::cli
