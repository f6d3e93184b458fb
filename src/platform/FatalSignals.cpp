#include "platform/FatalSignals.h"

#include "platform/StackWalk.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace OS {

namespace {

constexpr int FATAL_SIGNALS[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// The dump writer needs a few pages of stack (its output buffer, a line of the mapping list).
constexpr size_t ALTERNATE_STACK_SIZE = 256 * 1024;

std::atomic<FatalSignalHandler> g_handler{nullptr};
// Initial-exec: reading it inside the handler must not allocate the thread's storage.
__attribute__((tls_model("initial-exec"))) thread_local ThreadFatalSignalHandler t_threadHandler = nullptr;
// Thread id of the thread inside the handler; 0 when none is.
std::atomic<long> g_handlingThread{0};

// signal-safe.
void OnFatalSignal(int signal, siginfo_t* info, void* machineContext)
{
    const long self = ::syscall(SYS_gettid);
    long expected = 0;
    if (!g_handlingThread.compare_exchange_strong(expected, self)) {
        if (expected == self)
            TerminateWithSignal(signal); // a fault inside our own handler
        // Another thread is writing its evidence and will end the process; give it time.
        for (int i = 0; i < 300; ++i) {
            struct timespec pause = {0, 100 * 1000 * 1000};
            ::nanosleep(&pause, nullptr);
        }
        TerminateWithSignal(signal);
    }
    if (ThreadFatalSignalHandler own = t_threadHandler; own != nullptr && own(signal, info, machineContext))
        TerminateWithSignal(signal);
    if (FatalSignalHandler handler = g_handler.load())
        handler(signal, info, machineContext);
    TerminateWithSignal(signal);
}

void InstallSignalActions()
{
    // The first stack walk sets up the unwinder's tables: do it here, not in a handler.
    uint64_t warmUp[4];
    WalkStackInto(warmUp, 4);

    struct sigaction action = {};
    action.sa_sigaction = OnFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : FATAL_SIGNALS)
        ::sigaction(signal, &action, nullptr);
}

std::once_flag g_actionsInstalled;

} // namespace

void EnsureAlternateSignalStack()
{
    // The stack the thread got from us; given back when the thread ends.
    struct OwnedStack
    {
        void* memory = nullptr;
        ~OwnedStack()
        {
            if (memory == nullptr)
                return;
            stack_t off = {};
            off.ss_flags = SS_DISABLE;
            ::sigaltstack(&off, nullptr);
            ::munmap(memory, ALTERNATE_STACK_SIZE);
        }
    };
    static thread_local OwnedStack owned;

    stack_t current = {};
    if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0 &&
        current.ss_size >= ALTERNATE_STACK_SIZE)
        return;
    void* memory =
        ::mmap(nullptr, ALTERNATE_STACK_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return;
    stack_t stack = {};
    stack.ss_sp = memory;
    stack.ss_size = ALTERNATE_STACK_SIZE;
    if (::sigaltstack(&stack, nullptr) != 0) {
        ::munmap(memory, ALTERNATE_STACK_SIZE);
        return;
    }
    if (owned.memory != nullptr)
        ::munmap(owned.memory, ALTERNATE_STACK_SIZE);
    owned.memory = memory;
}

void InstallFatalSignalHandler(FatalSignalHandler handler)
{
    EnsureAlternateSignalStack();
    g_handler = handler;
    // Always anew: whatever replaced our actions since (a sanitiser, a library) is replaced again.
    InstallSignalActions();
}

ThreadFatalSignalHandler SetThreadFatalSignalHandler(ThreadFatalSignalHandler handler)
{
    if (handler != nullptr) {
        EnsureAlternateSignalStack();
        std::call_once(g_actionsInstalled, InstallSignalActions);
    }
    const ThreadFatalSignalHandler previous = t_threadHandler;
    t_threadHandler = handler;
    return previous;
}

void TerminateWithSignal(int signal)
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal);
    // Only reached for a signal whose default action is to ignore it; not one of ours.
    ::_exit(128 + signal);
}

const char* SignalName(int signal)
{
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGILL:
        return "SIGILL";
    case SIGFPE:
        return "SIGFPE";
    case SIGABRT:
        return "SIGABRT";
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "signal";
    }
}

} // namespace OS
