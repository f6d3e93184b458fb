// Fatal signals: the process's last chance to leave evidence when it faults (SIGSEGV, SIGBUS,
// SIGILL, SIGFPE) or aborts (SIGABRT).
//
// The handler runs on an alternate signal stack, so a stack overflow still reaches it in threads
// that have one (the thread that installs the handler, and every thread that calls
// EnsureAlternateSignalStack). After the handler returns, the signal's default action is restored
// and the signal raised again, so the process ends with that signal and its exit status shows it.
#pragma once

#include <csignal>

namespace OS {

// Called inside the signal handler with what the kernel delivered: it must be signal-safe.
// `machineContext` is the ucontext_t of the interrupted thread.
using FatalSignalHandler = void (*)(int signal, const siginfo_t* info, const void* machineContext);

// Installs `handler` for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT (replacing whatever handled
// them) and gives the calling thread an alternate signal stack. Also loads the unwinder now, so that
// stack capture inside the handler allocates nothing. A fault inside the handler itself, or a
// fault of a second thread while the first is still being handled, ends the process with the
// default action. Call from one thread, before or after other threads exist.
void InstallFatalSignalHandler(FatalSignalHandler handler);

// A handler that one thread sets for the fatal signals it causes itself, ahead of the process's
// handler: true means it dealt with the signal (the process then ends with the signal without the
// process's handler), false passes the signal on to the process's handler. signal-safe.
using ThreadFatalSignalHandler = bool (*)(int signal, const siginfo_t* info, const void* machineContext);

// Sets the calling thread's handler (null removes it) and returns the one it had. Makes sure the
// fatal signals reach this module even when InstallFatalSignalHandler was never called (the
// process's handler is then none: after a thread handler that passes, the process ends with the
// signal), and gives the thread an alternate signal stack. Not signal-safe.
ThreadFatalSignalHandler SetThreadFatalSignalHandler(ThreadFatalSignalHandler handler);

// Gives the calling thread an alternate signal stack when it has none (256 KiB, released when the
// thread ends). Threads other than the installer call it first thing in their entry function, so
// that their stack overflows are caught too; without one, a stack overflow in that thread ends the
// process with no dump. Not signal-safe.
void EnsureAlternateSignalStack();

// signal-safe. Ends the process with `signal` and its default action: restores the default handler,
// unblocks the signal and raises it. Does not return.
[[noreturn]] void TerminateWithSignal(int signal);

// A short name of a signal, "SIGSEGV"; "signal" for one that has no name here. signal-safe.
const char* SignalName(int signal);

} // namespace OS
