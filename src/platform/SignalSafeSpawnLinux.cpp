#include "platform/SignalSafeSpawn.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace OS {

namespace {

// In the child, before exec: only raw system calls.
[[noreturn]] void RunChild(const char* path, char* const argv[], int errorEnd)
{
    struct sigaction defaultAction = {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    ::sigaction(SIGPIPE, &defaultAction, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Nothing of ours but the standard descriptors and the error pipe (close-on-exec) goes along.
    if (errorEnd > 3)
        ::syscall(SYS_close_range, 3u, static_cast<unsigned>(errorEnd - 1), 0u);
    ::syscall(SYS_close_range, static_cast<unsigned>(errorEnd + 1), ~0u, 0u);
    ::execve(path, argv, environ);
    const int error = errno;
    ssize_t ignored = ::write(errorEnd, &error, sizeof error);
    (void)ignored;
    ::_exit(127);
}

} // namespace

bool SpawnSignalSafe(const char* path, char* const argv[], pid_t& processId)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return false;
    const pid_t child = ::_Fork();
    if (child == 0) {
        ::close(ends[0]);
        RunChild(path, argv, ends[1]);
    }
    ::close(ends[1]);
    if (child < 0) {
        ::close(ends[0]);
        return false;
    }
    // The pipe closes without data when exec succeeded; otherwise the child sends its errno.
    int error = 0;
    ssize_t n;
    do {
        n = ::read(ends[0], &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    ::close(ends[0]);
    if (n > 0) {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return false;
    }
    processId = child;
    return true;
}

} // namespace OS
