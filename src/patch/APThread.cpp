/*
 * Keeps the latest constructed job thread in a single atomic slot, which the patch continue
 * callback asks whether to stop. The destructor empties the slot only if it still points at this
 * thread, so a newer thread's registration survives.
 */
#include "patch/APThread.h"

#include "kernel/WorkerEvents.h"

namespace VexaPatch {

namespace {
std::atomic<APThread*> g_currentJobThread{nullptr};
} // namespace

APThread::APThread(JobOwner* owner) : m_owner(owner)
{
    g_currentJobThread = this;
}

APThread::~APThread()
{
    // A deleted thread must not stay reachable through the callback.
    APThread* self = this;
    g_currentJobThread.compare_exchange_strong(self, nullptr);
}

APThread* APThread::CurrentJobThread()
{
    return g_currentJobThread;
}

bool APThread::StopRequested()
{
    // TestDestroy answers only for the calling thread, so other threads see only the owner's
    // cancel flag.
    if (wxThread::This() == this && TestDestroy())
        return true;
    return m_owner != nullptr && m_owner->IsCancelRequested();
}

void APThread::OnExit()
{
    if (m_owner != nullptr) {
        wxCriticalSectionLocker lock(m_owner->WorkerLock());
    }
}

wxThread::ExitCode APThread::Body()
{
    PostWorkerEvent(WORKER_EVENT_JOB_ENDED);
    return nullptr;
}

bool PatchContinueCallback()
{
    APThread* job = APThread::CurrentJobThread();
    return job == nullptr || !job->StopRequested();
}

} // namespace VexaPatch
