/*
 * Holds the patcher's single database record and tries to attach to it and take exclusive access,
 * retrying after a pause that tests can shorten.
 */
#include "assetdb/LockDatabaseForPatching.h"

#include "kernel/FileUtil.h"
#include "platform/SystemPath.h"
#include "kernel/RunSettings.h"
#include "kernel/TextConversion.h"

#include <wx/utils.h>

#include <atomic>

namespace VexaPatch {

namespace {
std::atomic<uint32_t> g_pauseMs{DATABASE_LOCK_PAUSE_MS};
} // namespace

DatabaseAccessRecord& PatcherDatabaseAccess()
{
    static DatabaseAccessRecord record;
    return record;
}

void SetDatabaseLockPauseForTesting(uint32_t milliseconds)
{
    g_pauseMs = milliseconds;
}

bool LockDatabaseForPatching()
{
    const std::string path =
        OS::ToSystemPath(VexaUtil::JoinPath(RunSettings::Get().GetInstallPath(), L"assets.zdx"));
    DatabaseAccessRecord& record = PatcherDatabaseAccess();
    for (int attempt = 0; attempt < DATABASE_LOCK_ATTEMPTS; ++attempt) {
        // Attaching succeeds alongside other processes, hence the count check; any failure
        // detaches, so each attempt starts with no attachment.
        if (record.AttachDatabase(path, false) && record.AttachCount() == 1 && record.TakeExclusive())
            return true;
        record.DetachDatabase();
        wxMilliSleep(g_pauseMs);
    }
    return false;
}

} // namespace VexaPatch
