#include "assetdb/RebuildAssetDatabase.h"

#include "assetdb/LockDatabaseForPatching.h"
#include "assetdb/ZADRepairProgressThread.h"
#include "assetdb/ZADRepairThread.h"
#include "kernel/StatusMessage.h"

#include <memory>

namespace VexaPatch {

namespace {

// Creates and runs a joinable thread; null when either fails (the object is then gone).
template <class Thread> std::unique_ptr<Thread> Start(std::unique_ptr<Thread> thread)
{
    if (thread->Create() != wxTHREAD_NO_ERROR || thread->Run() != wxTHREAD_NO_ERROR)
        return nullptr;
    return thread;
}

} // namespace

void RebuildAssetDatabase(const std::function<bool()>& cancelRequested)
{
    DatabaseAccessRecord& access = PatcherDatabaseAccess();
    access.ReleaseExclusive();
    access.DetachDatabase();

    SendStatusMessage(StatusInfo, MSG_UPDATING_DATABASE);

    std::unique_ptr<ZADRepairProgressThread> progress = Start(std::make_unique<ZADRepairProgressThread>());
    std::unique_ptr<ZADRepairThread> repair = Start(std::make_unique<ZADRepairThread>());

    if (repair) {
        // The utility decides how long this takes; the user's cancel ends it.
        while (repair->IsAlive()) {
            if (cancelRequested && cancelRequested())
                repair->Cancel();
            wxThread::Sleep(100);
        }
        repair->Cancel();
        repair->Wait();
    }
    if (progress) {
        progress->StopRunning();
        progress->Wait();
    }
}

} // namespace VexaPatch
