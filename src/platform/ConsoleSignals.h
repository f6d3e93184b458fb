// Console control events: the terminal's interrupt (SIGINT), hang-up (SIGHUP) and a request to end
// (SIGTERM), delivered to a handler the way a console control handler receives them: on a thread of
// their own, one at a time, outside signal context, so the handler may trace, lock and sleep.
#pragma once

namespace OS {

// The event numbers a console control handler knows; each signal maps to one.
enum ConsoleEvent : int {
    ConsoleCtrlC = 0,    // SIGINT
    ConsoleClose = 2,    // SIGHUP: the terminal went away
    ConsoleShutdown = 6, // SIGTERM: the system or a user asks the process to end
};

// Returns true when it dealt with the event (the process goes on), false for the default reaction
// (the process ends with the signal that brought the event, without running exit handlers).
// Runs on the console event thread.
using ConsoleHandler = bool (*)(int event);

// Routes SIGINT, SIGHUP and SIGTERM to `handler` from now on (null restores the default reaction
// of ending the process). The first call starts the console event thread, which lives as long as
// the process. Any thread may call it.
void InstallConsoleHandler(ConsoleHandler handler);

// The event number of a console signal, -1 for any other signal.
int ConsoleEventOf(int signal);

// SIGPIPE is ignored by the whole process from now on: a write to a pipe or socket whose reader has
// gone fails with EPIPE instead of ending the process. Programs started through ProcessSpawn get it
// back at its default. Any thread; call it once at start-up, before the first output.
void IgnoreBrokenPipe();

} // namespace OS
