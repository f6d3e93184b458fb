#include "assetdb/ZADRepairProgressThread.h"

#include "kernel/WorkerEvents.h"

namespace VexaPatch {

wxThread::ExitCode ZADRepairProgressThread::Body()
{
    PostWorkerEvent(WORKER_EVENT_GAUGE_RANGE, GAUGE_RANGE);
    PostWorkerEvent(WORKER_EVENT_GAUGE_VALUE, GAUGE_START);
    int32_t elapsed = 0;
    while (elapsed < DURATION_MS && m_keepRunning.Pause(500)) {
        elapsed += 500;
        PostWorkerEvent(WORKER_EVENT_GAUGE_VALUE, GAUGE_START + elapsed);
    }
    // The rebuild may outlast the ten minutes: the gauge then waits just short of full.
    m_keepRunning.Pause(UINT32_MAX);
    PostWorkerEvent(WORKER_EVENT_GAUGE_RANGE, 1);
    PostWorkerEvent(WORKER_EVENT_GAUGE_VALUE, 1);
    return nullptr;
}

} // namespace VexaPatch
