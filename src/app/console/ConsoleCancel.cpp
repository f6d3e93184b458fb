/*
 * Counts console events in process-wide atomics. The first event only raises the cancel flag that
 * the job polls. Each later event either ends the process at once or, when ClaimExit does not
 * grant the exit, marks the run interrupted, announcing it once.
 */
#include "app/console/ConsoleCancel.h"

#include "app/console/ConsoleProgressBar.h"
#include "app/console/ConsoleStatusPrinter.h"
#include "kernel/BuiltinMessages.h"
#include "kernel/CrashHandler.h"
#include "kernel/StatusMessage.h"
#include "kernel/StepGuard.h"

#include <unistd.h>

#include <atomic>

namespace VexaPatch {

namespace {
std::atomic<bool> g_cancelRequested{false};
std::atomic<bool> g_interrupted{false};
std::atomic<int> g_events{0};
} // namespace

void ConsoleCancel::Install()
{
    VexaUtil::SetConsoleCancelHook(OnConsoleEvent);
}

bool ConsoleCancel::Requested()
{
    return g_cancelRequested.load(std::memory_order_relaxed);
}

bool ConsoleCancel::Interrupted()
{
    return g_interrupted.load();
}

bool ConsoleCancel::OnConsoleEvent(int)
{
    if (g_events.fetch_add(1) == 0) {
        g_cancelRequested = true;
        SendStatusMessage(StatusError, MSG_CANCELLING);
        return true;
    }
    // _exit skips destructors and atexit handlers, so the bar is taken off the line beforehand.
    if (VexaUtil::ClaimExit()) {
        ConsoleProgressBar::Get().Finish();
        ::_exit(EXIT_INTERRUPTED);
    }
    if (!g_interrupted.exchange(true))
        ConsoleStatusPrinter::Print(StatusError, L"Rolling back, please wait...");
    return true;
}

} // namespace VexaPatch
