// Crash handling: the evidence the patcher leaves when something goes wrong that no code handles,
// and the reaction to console control events.
//
// Two kinds of dump, each written at most once per process, in the format of platform/CrashDump.h
// (docs/dump-format.md):
// - the library dump "Zenthra-12345.dmp" in the current directory, on a fatal signal, a failed
//   assertion, a snapshot request, or an exit while armed; an existing file of that name is never
//   overwritten: the dump takes "Zenthra-12345_2.dmp", "_3" and so on;
// - the application dump, named by SetApplicationDumpName, written by the application's own
//   fatal-exception reaction.
//
// Trace lines: "CreateMiniDump: <path>" when the library dump is written, "callstack: <addresses>"
// with the frames' symbols, and "Console Window event handler called for CtrlType=%d". Inside a
// signal handler they go straight to the trace's standard output with write(2), nowhere else.
#pragma once

#include <string>

namespace VexaUtil {

// Arms crash handling for the whole process: fatal signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE,
// SIGABRT) write the library dump, trace its path and the raw call stack and end the process with
// that signal; an exit through exit() while armed writes the library dump; SIGINT, SIGHUP and
// SIGTERM reach the console handler. `shutdownAllowed` false makes the console handler hold the
// process until DisarmCrashHandlers. Call once, at start-up, on the user-interface thread.
void InstallCrashHandlers(bool shutdownAllowed);

// Clears armed and allows shutdown: a normal exit from now on writes no dump. Call at the end of a
// normal exit, on the thread that exits.
void DisarmCrashHandlers();

// True between InstallCrashHandlers and DisarmCrashHandlers (and until a console event ended it).
bool CrashHandlersArmed();

// True once a console event arrived while shutdown was not allowed. Any thread.
bool IsExitRequested();

// Writes the library dump of the calling thread's current state and returns; does nothing when a
// library dump was written before in this process. Traces "CreateMiniDump: <path>". A dump file
// that cannot be created is skipped. Any thread; not for signal handlers.
void WriteSnapshotDump();

// Names the application dump: "<prefix>-v35673-<year>.<month>.<day>-<hour>.<minute>.<second>.dmp"
// with the local time of this call, relative to the current directory, at most 255 characters.
// Call at start-up, before fatal faults are expected; not while another thread may write the dump.
void SetApplicationDumpName(const std::wstring& prefix);

// The name SetApplicationDumpName made; empty before it was called.
std::wstring GetApplicationDumpName();

// Writes the application dump, at most once per process, replacing a file of that name. Describes
// the fatal signal being handled when called from the application's fatal-exception reaction,
// otherwise the caller's current state. Returns false when it wrote nothing (no name set, written
// before, or the file could not be created). signal-safe: callable from the fatal-signal path.
bool WriteApplicationDump();

// The application's fatal-exception reaction. Once set, a fatal signal in any thread calls it
// (inside the signal handler, on the faulting thread) in place of the library dump; it is expected
// to call WriteApplicationDump, tell the user and end the process. Whatever it does, the process ends
// with the signal when it returns. Null switches back to the library dump. Set it at start-up.
// This is the toolkit's fatal-exception handling of other platforms: do not also switch that on
// (wxHandleFatalExceptions), it would replace these signal handlers.
using FatalExceptionHandler = void (*)();
void SetFatalExceptionHandler(FatalExceptionHandler handler);

// A console front end's own reaction to console events (OS::ConsoleEvent numbers: 0 SIGINT, 2 SIGHUP,
// 6 SIGTERM), such as cancelling the running job. It is asked first, after the trace line; returning
// true consumes the event, false lets the crash handling's default reaction run. Runs on the console
// event thread. Null removes it. Any thread may set it.
using ConsoleCancelHook = bool (*)(int ctrlType);
void SetConsoleCancelHook(ConsoleCancelHook hook);

} // namespace VexaUtil
