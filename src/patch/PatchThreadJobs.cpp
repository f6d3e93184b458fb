// The jobs of the patch worker that this build does not have yet. Each says so and fails, so the
// worker ends with "Patching aborted." as for any failed job.
#include "kernel/StatusMessage.h"
#include "patch/PatchThread.h"

namespace VexaPatch {

bool PatchThread::RunRepair()
{
    SendStatusMessage(StatusError, L"Repairing an installation is not available in this patcher.");
    return false;
}

} // namespace VexaPatch
