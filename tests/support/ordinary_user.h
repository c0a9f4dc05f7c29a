// Running a piece of a test as an ordinary user: tests and CI run as root,
// who may write files the system refuses to anyone else.
#pragma once

#include <functional>
#include <string>

namespace testsupport {

// Runs `work` as an ordinary user and answers what it answered. As root it
// runs in a child process that drops to the user "nobody" (uid 65534 when
// there is no such user); the answer comes back through a pipe, or is
// "child failed: ..." when the child could not drop its rights or did not
// end normally. Run by any other user, `work` runs here and now. The child
// is a copy of this process with only the calling thread: `work` must not
// wait for other threads.
std::string as_ordinary_user(const std::function<std::string()>& work);

}  // namespace testsupport
