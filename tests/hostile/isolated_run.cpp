/*
 * Runs a function in a forked child, optionally inside new Linux namespaces, and hands its int
 * result back through a pipe. The child sends one Message and exits; the parent reads it, reaps
 * the child and derives the status from the message or the fatal signal. The two helpers act on
 * the namespaces of the calling process, so they belong inside the body.
 */
#include "isolated_run.h"

#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// A fixed-size block without pointers, so its raw bytes mean the same in both processes.
struct Message {
    int namespace_failed;
    int value;
    char why[160];
};

}  // namespace

IsolatedResult RunIsolated(int unshare_flags, int time_limit_s, const std::function<int()>& body) {
    IsolatedResult r;
    int fds[2];
    if (pipe(fds) != 0) {
        return r;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        alarm(static_cast<unsigned>(time_limit_s));  // a hang ends the child with SIGALRM
        Message m{};
        if (unshare_flags != 0 && unshare(unshare_flags) != 0) {
            m.namespace_failed = 1;
            std::snprintf(m.why, sizeof m.why, "unshare: %s", std::strerror(errno));
        } else if ((unshare_flags & CLONE_NEWNS) != 0 &&
                   mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            // Without this a mount could show up in the machine's own mount table.
            m.namespace_failed = 1;
            std::snprintf(m.why, sizeof m.why, "making mounts private: %s", std::strerror(errno));
        } else {
            m.value = body();
        }
        (void)!write(fds[1], &m, sizeof m);
        // _exit skips the exit handlers and stdio buffers inherited from the parent, which would
        // otherwise run or be flushed twice.
        _exit(0);
    }
    // With the parent's write end closed, read() returns 0 when the child dies without a message
    // instead of blocking.
    close(fds[1]);
    Message m{};
    const bool got = pid > 0 && read(fds[0], &m, sizeof m) == static_cast<ssize_t>(sizeof m);
    close(fds[0]);
    int status = 0;
    if (pid > 0) {
        waitpid(pid, &status, 0);
    }
    if (got) {
        r.status = m.namespace_failed ? IsolatedResult::kNoNamespace : IsolatedResult::kDone;
        r.value = m.value;
        r.why = m.why;
    } else if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) {
        r.status = IsolatedResult::kHung;
    }
    // Any other failure leaves the status r was constructed with.
    return r;
}

bool BringLoopbackUp() {
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) {
        return false;
    }
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    // The flags were read first, so IFF_UP is added and the others are kept.
    ifr.ifr_flags |= IFF_UP;
    ok = ok && ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    close(s);
    return ok;
}

bool MountTinyTmpfs(const std::string& folder, const std::string& size, std::string* why) {
    const std::string options = "size=" + size;
    if (mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        *why = std::string("mount tmpfs: ") + std::strerror(errno);
        return false;
    }
    return true;
}
