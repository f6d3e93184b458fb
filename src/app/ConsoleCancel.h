// Cancelling the console patcher: Ctrl-C (SIGINT) or SIGTERM is the confirmed cancel of the window.
// The first one prints "Cancelling patch process..." and sets the cancel flag, which the job reads
// as it reads the window's; the job then stops as it would in the window. A second one ends the
// program at once with exit status 130.
#pragma once

namespace VexaPatch {

class ConsoleCancel
{
public:
    // Routes the console events (through the crash handling's console hook) here. Start-up has
    // installed the crash handlers. Main thread.
    static void Install();

    // True once a cancel arrived. Any thread, without a lock.
    static bool Requested();

    // The reaction to one console event (0 SIGINT, 2 SIGHUP, 6 SIGTERM); true: handled. Runs on the
    // console event thread.
    static bool OnConsoleEvent(int event);

    // Exit status of a program ended by the second cancel.
    static constexpr int EXIT_INTERRUPTED = 130;
};

} // namespace VexaPatch
