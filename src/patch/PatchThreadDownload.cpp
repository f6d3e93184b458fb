// The download job: follows the patch catalogue of the first patch server that answers from the
// installation's build towards the final build, downloading, unpacking and applying one archive
// per step, then has the product rebuild its asset database when anything was installed.
#include "assetdb/RebuildAssetDatabase.h"
#include "kernel/FileUtil.h"
#include "kernel/Messages.h"
#include "kernel/RunSettings.h"
#include "kernel/StatusMessage.h"
#include "kernel/TextConversion.h"
#include "kernel/WorkerEvents.h"
#include "patch/PatchDownloadCallback.h"
#include "patch/PatchThread.h"
#include "patch/TempArchivePath.h"

#include <set>

namespace VexaPatch {

namespace {

constexpr int MSG_SEARCHING = 141;
constexpr int MSG_AT_FINAL_VERSION = 142;
constexpr int MSG_NO_MORE_PATCHES_FOR = 143;
constexpr int MSG_SIZE_UNKNOWN = 144;
constexpr int MSG_TEMP_FILE_FAILED = 145;
constexpr int MSG_DOWNLOADING = 147;
constexpr int MSG_DOWNLOAD_FAILED = 148;

} // namespace

bool PatchThread::RunDownload(int& installedPatches)
{
    installedPatches = 0;
    RunSettings& settings = RunSettings::Get();
    SendStatusMessage(StatusInfo, LoadMessage(MSG_SEARCHING));
    // Trying unreachable servers takes a while; a cancel ends it.
    PatchDownloadCallback cancel(*this);
    if (!LoadCatalogue(settings.GetServerCandidates(), &cancel))
        return false;

    const auto finish = [&] {
        if (installedPatches > 0)
            RebuildAssetDatabase([this] { return StopRequested(); });
        return true;
    };
    // Builds the installation has been at during this job: a chain back to one of them would never
    // end.
    std::set<std::string> passed;
    for (;;) {
        const std::string current = settings.GetCurrentBuild();
        if (current == settings.GetFinalBuild()) {
            SendStatusMessage(StatusInfo, LoadMessage(MSG_AT_FINAL_VERSION) + VexaUtil::ToWide(settings.GetFinalBuild()));
            return finish();
        }
        const PatchRecord* record = FindPatch(current);
        if (record == nullptr || passed.count(record->targetBuild) != 0 || record->targetBuild == current) {
            SendStatusMessage(StatusInfo, LoadMessage(MSG_NO_MORE_PATCHES_FOR) + VexaUtil::ToWide(current));
            // Once a patch is installed the installation's build is known; the other candidates
            // describe it as it was before.
            const std::string next = record == nullptr && installedPatches == 0 ? settings.PopBuild() : std::string();
            if (next.empty())
                return finish();
            settings.SetCurrentBuild(next);
            settings.SetStepTarget(std::string());
            continue;
        }
        const PatchRecord step = *record;
        passed.insert(current);
        settings.SetStepTarget(step.targetBuild);

        if (!QueryPatchSize(step.patchDataURL))
            SendStatusMessage(StatusWarning, LoadMessage(MSG_SIZE_UNKNOWN));
        std::wstring archive;
        if (!TempArchivePath(archive)) {
            SendStatusMessage(StatusError, LoadMessage(MSG_TEMP_FILE_FAILED));
            return false;
        }
        SendStatusMessage(StatusInfo, LoadMessage(MSG_DOWNLOADING));
        PostWorkerEvent(WORKER_EVENT_DOWNLOAD, 1);
        const bool downloaded = DownloadPatch(step.patchDataURL, archive, &cancel);
        PostWorkerEvent(WORKER_EVENT_DOWNLOAD, 0);
        uint64_t size = 0;
        if (!downloaded || VexaUtil::GetFileSize(archive, size) != VEXARESULT_OK || size < GetExpectedSize() ||
            !CheckDownloadedArchive(step, archive)) {
            SendStatusMessage(StatusError, LoadMessage(MSG_DOWNLOAD_FAILED));
            VexaUtil::DeleteFile(archive);
            return false;
        }

        SetDownloadState(DOWNLOAD_STATE_APPLYING);
        if (UnpackAndApply(archive) != UNPACK_AND_APPLY_OK) {
            VexaUtil::DeleteFile(archive);
            return false;
        }
        ++installedPatches;
        settings.SetCurrentBuild(settings.GetStepTarget());
        settings.SetStepTarget(std::string());
        PostWorkerEvent(WORKER_EVENT_PATCH_INSTALLED);
    }
}

} // namespace VexaPatch
