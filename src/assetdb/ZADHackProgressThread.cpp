/*
 * Turns a duration in minutes into gauge events: the range is twice the total, and the value steps
 * by 500 ms until the thread is stopped.
 */
#include "assetdb/ZADHackProgressThread.h"

#include "kernel/WorkerEvents.h"

#include <algorithm>
#include <cstdint>

namespace VexaPatch {

int32_t ZADHackProgressThread::TotalMilliseconds(uint32_t minutes)
{
    // For 2 minutes this gives 120000; the 64-bit product and the INT32_MAX / 2 cap keep 2 * total
    // from overflowing.
    const uint64_t total = uint64_t{minutes} * 60000;
    return static_cast<int32_t>(std::min<uint64_t>(total, INT32_MAX / 2));
}

wxThread::ExitCode ZADHackProgressThread::Body()
{
    const int32_t total = TotalMilliseconds(m_minutes);
    PostWorkerEvent(WORKER_EVENT_GAUGE_RANGE, 2 * total);
    for (int32_t elapsed = 0; elapsed < total && m_keepRunning.IsSet(); elapsed += 500) {
        PostWorkerEvent(WORKER_EVENT_GAUGE_VALUE, elapsed);
        m_keepRunning.Pause(500);
    }
    PostWorkerEvent(WORKER_EVENT_GAUGE_VALUE, total);
    return nullptr;
}

} // namespace VexaPatch
