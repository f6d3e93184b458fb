#include "platform/ConsoleSignals.h"

#include "platform/FatalSignals.h"
#include "platform/SignalSafeText.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <unistd.h>

namespace OS {

namespace {

constexpr int CONSOLE_SIGNALS[] = {SIGINT, SIGHUP, SIGTERM};

std::atomic<ConsoleHandler> g_consoleHandler{nullptr};
int g_wakePipe[2] = {-1, -1};

// signal-safe. Hands the signal to the event thread and returns at once.
void OnConsoleSignal(int signal)
{
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    // A full pipe means plenty of events are waiting already; dropping one loses nothing.
    (void)!::write(g_wakePipe[1], &byte, 1);
    errno = savedErrno;
}

void* ConsoleEventThread(void*)
{
    for (;;) {
        unsigned char byte = 0;
        ssize_t n = ::read(g_wakePipe[0], &byte, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return nullptr;
        const int signal = byte;
        ConsoleHandler handler = g_consoleHandler.load();
        if (handler != nullptr && handler(ConsoleEventOf(signal)))
            continue;
        TerminateWithSignal(signal); // the whole process, whichever thread raises it
    }
}

void StartEventThread()
{
    if (::pipe2(g_wakePipe, O_CLOEXEC) != 0)
        return;
    ::fcntl(g_wakePipe[1], F_SETFL, O_NONBLOCK);
    // The thread only ever waits on the pipe; console signals are never blocked in it, so its own
    // delivery path is the same as every other thread's.
    pthread_t thread;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    ::pthread_create(&thread, &attributes, ConsoleEventThread, nullptr);
    pthread_attr_destroy(&attributes);
}

} // namespace

int ConsoleEventOf(int signal)
{
    switch (signal) {
    case SIGINT:
        return ConsoleCtrlC;
    case SIGHUP:
        return ConsoleClose;
    case SIGTERM:
        return ConsoleShutdown;
    default:
        return -1;
    }
}

void IgnoreBrokenPipe()
{
    struct sigaction action = {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
}

void InstallConsoleHandler(ConsoleHandler handler)
{
    static std::once_flag started;
    std::call_once(started, StartEventThread);
    g_consoleHandler = handler;
    struct sigaction action = {};
    action.sa_handler = handler != nullptr && g_wakePipe[1] >= 0 ? OnConsoleSignal : SIG_DFL;
    action.sa_flags = SA_RESTART | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : CONSOLE_SIGNALS)
        ::sigaction(signal, &action, nullptr);
}

} // namespace OS
