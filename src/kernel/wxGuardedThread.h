// The base of every worker thread: a joinable toolkit thread whose body runs under the
// fatal-exception guard.
//
// When a debugger is attached the body runs unguarded, so the debugger stops where the exception is
// thrown. Otherwise an exception that escapes the body is fatal: with fatal-exception handling
// switched on and an application object present, the application's OnFatalException runs (it writes
// the dump and normally ends the process), then the box "Unhandled Exception" / "Fatal Error" is
// requested and the process ends with exit code -1. With handling off the exception goes on to the
// process's own crash handling (std::terminate).
//
// The object outlives the running thread; whoever made it deletes it after Wait().
#pragma once

#include <wx/thread.h>

#include <exception>

namespace VexaPatch {

class wxGuardedThread : public wxThread
{
public:
    wxGuardedThread() : wxThread(wxTHREAD_JOINABLE) {}

protected:
    // Runs on the thread when it ends.
    void OnExit() override {}

    // The thread body, called by the guarded entry on the new thread. Its result is returned only
    // when a debugger is attached; otherwise the thread's exit code is 0.
    virtual ExitCode Body() { return nullptr; }

private:
    ExitCode Entry() final;
};

// Switches the toolkit's fatal-exception handling (wxHandleFatalExceptions) and the guard's
// reaction on or off. Start-up switches it on unless a debugger is attached. Any thread.
void HandleFatalExceptions(bool on);
bool FatalExceptionHandlingOn();

// The exception that made the last guarded body fatal, for the crash report; null when none did.
std::exception_ptr LastFatalException();

} // namespace VexaPatch
