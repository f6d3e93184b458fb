/*
 * Turns console events into a cancel: Install routes them to OnConsoleEvent, which sets the shared
 * flag that Requested reads and counts the events, so a later one ends the process.
 */
#include "app/ConsoleCancel.h"

#include "app/ConsoleProgressBar.h"
#include "kernel/BuiltinMessages.h"
#include "kernel/CrashHandler.h"
#include "kernel/StatusMessage.h"

#include <unistd.h>

#include <atomic>

namespace VexaPatch {

namespace {
std::atomic<bool> g_cancelRequested{false};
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

bool ConsoleCancel::OnConsoleEvent(int)
{
    // fetch_add returns the earlier count, so only the first event cancels; any later one finishes
    // the progress bar, then _exit ends at once, skipping normal shutdown.
    if (g_events.fetch_add(1) > 0) {
        ConsoleProgressBar::Get().Finish();
        ::_exit(EXIT_INTERRUPTED);
    }
    g_cancelRequested = true;
    SendStatusMessage(StatusError, MSG_CANCELLING);
    return true;
}

} // namespace VexaPatch
