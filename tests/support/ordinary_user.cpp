/*
 * Runs a callable without root's rights and hands back its string. A root caller forks: the child
 * sheds its rights, then sends the result through a pipe. The parent reads it all, reaps the child
 * and lets the exit status decide between answer and error text.
 */
#include "tests/support/ordinary_user.h"

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace testsupport {

namespace {

bool drop_to_nobody() {
    uid_t uid = 65534;
    gid_t gid = 65534;
    if (const passwd* pw = getpwnam("nobody")) {
        uid = pw->pw_uid;
        gid = pw->pw_gid;
    }
    // The uid goes last: once it is no longer root, changing the groups would be refused.
    return setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0 && geteuid() == uid;
}

void write_all(int fd, const std::string& text) {
    for (size_t done = 0; done < text.size();) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

}  // namespace

std::string as_ordinary_user(const std::function<std::string()>& work) {
    if (geteuid() != 0) return work();
    int fds[2];
    if (pipe(fds) != 0) return "child failed: no pipe";
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return "child failed: no fork";
    }
    if (pid == 0) {
        close(fds[0]);
        if (!drop_to_nobody()) _exit(2);
        write_all(fds[1], work());
        close(fds[1]);
        // _exit skips exit handlers and stdio buffers copied from the parent, which would
        // otherwise run or flush twice.
        _exit(0);
    }
    // While the parent holds a write end, read never reports end of file.
    close(fds[1]);
    std::string answer;
    char buf[4096];
    // Drain before waitpid: an answer larger than the pipe's buffer blocks the child until someone
    // reads.
    for (;;) {
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        answer.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status))
        return "child failed: ended by signal " + std::to_string(WTERMSIG(status));
    if (WEXITSTATUS(status) == 2) return "child failed: could not drop to an ordinary user";
    if (WEXITSTATUS(status) != 0)
        return "child failed: exit " + std::to_string(WEXITSTATUS(status));
    return answer;
}

}  // namespace testsupport
