/*
 * Writes a buffer to a descriptor with SIGPIPE blocked in the calling thread. If the write failed
 * with EPIPE and no SIGPIPE was pending before, it consumes the signal the write raised and then
 * restores the old mask. EAGAIN is waited out with poll, against one deadline for the whole call.
 */
#include "platform/SafeWrite.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace OS {

bool WriteWithoutSignal(int fd, std::string_view text, int maxWaitMs)
{
    if (fd < 0)
        return false;

    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    // Checked before blocking, so a SIGPIPE that was already pending is left in place for the
    // restored mask to deliver.
    const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxWaitMs);
    bool brokenPipe = false;
    bool complete = true;
    while (!text.empty()) {
        const ssize_t written = write(fd, text.data(), text.size());
        if (written > 0) {
            text.remove_prefix(static_cast<size_t>(written));
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() > 0) {
                pollfd waitFor{fd, POLLOUT, 0};
                // The poll result is ignored; the next write reports whatever changed. Once the
                // deadline has passed, the loop falls through and the write ends incomplete.
                poll(&waitFor, 1, static_cast<int>(left.count()));
                continue;
            }
        }
        brokenPipe = written < 0 && errno == EPIPE;
        complete = false;
        break;
    }

    // Take back the SIGPIPE this write raised, unless one was already waiting before.
    if (brokenPipe && !wasPending) {
        const timespec zero{0, 0};
        // A zero timeout takes the signal only if it is pending and never waits.
        while (sigtimedwait(&pipeSignal, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return complete;
}

} // namespace OS
