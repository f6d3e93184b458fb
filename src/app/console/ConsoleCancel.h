// Cancelling the console patcher: Ctrl-C (SIGINT), SIGTERM or SIGHUP is the confirmed cancel of the
// window. The first one prints "Cancelling patch process..." and sets the cancel flag, which the job
// reads as it reads the window's; the job then stops as it would in the window. A further one ends
// the program at once with exit status 130 while the job only waits (the database rebuild, a
// download, a lock), but never in the middle of a patch step: then it prints "Rolling back, please
// wait..." and the program ends with 130 once the step has been rolled back and the job has ended.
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

    // True once a further cancel arrived during a step: the program is to end with
    // EXIT_INTERRUPTED when the job has ended. Any thread.
    static bool Interrupted();

    // The reaction to one console event (0 SIGINT, 2 SIGHUP, 6 SIGTERM); true: handled. Runs on the
    // console event thread.
    static bool OnConsoleEvent(int event);

    // Exit status of a program ended by a further cancel.
    static constexpr int EXIT_INTERRUPTED = 130;
};

} // namespace VexaPatch
