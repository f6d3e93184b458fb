// The cancel callback of a patch archive download: the transfer stops once the job should stop
// (the window's or the console's confirmed cancel, or the thread being deleted).
#pragma once

#include "net/DownloadURLCallback.h"
#include "patch/APThread.h"

namespace VexaPatch {

class PatchDownloadCallback : public DownloadURLCallback
{
public:
    explicit PatchDownloadCallback(APThread& job) : m_job(job) {}

    // Called on the job's own thread, where the thread's stop request is visible too.
    bool IsCancelled() override { return m_job.StopRequested(); }

private:
    APThread& m_job;
};

} // namespace VexaPatch
