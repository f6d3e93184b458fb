// The console patcher's application object and its whole run. The toolkit's console application,
// with the patcher's fatal-exception reaction: a worker whose body throws leaves the application
// dump, as in the window, before the box "Unhandled Exception" and the exit with -1.
//
// Exit status of a run: 0 after "Patching completed.", 1 after "Patching aborted." or when no job
// could start, 2 for a command line it cannot parse, 130 when a further Ctrl-C ended it (at once
// while the job waits, after the roll-back while a step is under way), the elevated copy's status
// after an elevated relaunch, 255 when a worker's body threw.
#pragma once

#include <wx/app.h>

namespace VexaPatch {

class ConsoleApplication : public wxAppConsole
{
public:
    // The console patcher from its command line (`argv` in the system's narrow text, UTF-8) to its
    // exit status: makes the application object, starts the toolkit, checks the command line, runs
    // the shared start-up and waits for the job. Main thread, once per process.
    static int Run(int argc, char** argv);

    // Writes the application dump (at most once per process). Called by a worker's guard when its
    // body throws and by the fatal-signal reaction (signal-safe).
    void OnFatalException() override;
};

} // namespace VexaPatch
