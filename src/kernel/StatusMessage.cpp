/*
 * Keeps the three patch callbacks in atomic slots. Each sender loads its slot once and calls the
 * function only when one is set, so without a callback messages and progress are dropped and the
 * patch goes on.
 */
#include "kernel/StatusMessage.h"

#include <atomic>

namespace VexaPatch {

namespace {
// Atomic slots: senders on worker threads read them while start-up may still be writing them.
std::atomic<ProgressCallback> g_progressCallback{nullptr};
std::atomic<ContinueCallback> g_continueCallback{nullptr};
std::atomic<StatusMessageCallback> g_statusMessageCallback{nullptr};
} // namespace

bool SetPatchCallbacks(ProgressCallback progress, ContinueCallback cont, StatusMessageCallback message)
{
    g_progressCallback = progress;
    g_continueCallback = cont;
    g_statusMessageCallback = message;
    return true;
}

ProgressCallback GetProgressCallback()
{
    return g_progressCallback;
}
ContinueCallback GetContinueCallback()
{
    return g_continueCallback;
}
StatusMessageCallback GetStatusMessageCallback()
{
    return g_statusMessageCallback;
}

void SendStatusMessage(int32_t level, const std::wstring& text)
{
    // Loading into a local makes the null check and the call use the same pointer, even if
    // SetPatchCallbacks runs meanwhile.
    if (StatusMessageCallback callback = g_statusMessageCallback)
        callback(level, text.c_str());
}

bool ShouldContinue()
{
    ContinueCallback callback = g_continueCallback;
    return callback == nullptr || callback();
}

void ReportProgress(int32_t value)
{
    if (ProgressCallback callback = g_progressCallback)
        callback(value);
}

} // namespace VexaPatch
