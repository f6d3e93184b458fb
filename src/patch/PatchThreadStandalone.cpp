// The standalone job: applies the patch steps carried in the program's own payload, one after the
// other, then has the product rebuild its asset database. UnpackAndApply and ApplyUnpackedPatch
// are shared with the download job.
#include "assetdb/RebuildAssetDatabase.h"
#include "assetdb/ZADHackProgressThread.h"
#include "kernel/FileUtil.h"
#include "kernel/Messages.h"
#include "kernel/RunSettings.h"
#include "kernel/StatusMessage.h"
#include "kernel/StepGuard.h"
#include "kernel/TextConversion.h"
#include "kernel/WorkerEvents.h"
#include "patch/EngineFiles.h"
#include "patch/PatchArchive.h"
#include "patch/PatchEngine.h"
#include "patch/PatchThread.h"
#include "patch/ProcessPatchPayload.h"
#include "patch/ProductRegistry.h"
#include "patch/RunFolders.h"
#include "patch/TempArchivePath.h"
#include "platform/DiskSpace.h"
#include "platform/SystemPath.h"
#include "platform/TemporaryFolder.h"

#include <algorithm>
#include <memory>
#include <set>

namespace VexaPatch {

namespace {

constexpr int MSG_TEMP_FILE_FAILED = 145;
constexpr int MSG_TEMP_DIRECTORY_FAILED = 146;
constexpr int MSG_UNPACKING = 149;
constexpr int MSG_UNPACK_FAILED = 150;
constexpr int MSG_PATCHING = 151;
constexpr int MSG_APPLY_FAILED = 152;
constexpr int MSG_EXTRACT_FAILED = 178;
constexpr int MSG_PATCHING_FROM_TO = 180;
constexpr int MSG_NO_MORE_PATCHES = 185;

// The text with its first two "%s" replaced by the builds. The text comes from the message table,
// so it is never used as a format string.
std::wstring WithBuilds(std::wstring text, const std::string& from, const std::string& to)
{
    for (const std::string* build : {&from, &to}) {
        const size_t at = text.find(L"%s");
        if (at == std::wstring::npos)
            break;
        const std::wstring wide = VexaUtil::ToWide(*build);
        text.replace(at, 2, wide);
    }
    return text;
}

void SetGaugeFull()
{
    PostWorkerEvent(WORKER_EVENT_GAUGE_RANGE, 1);
    PostWorkerEvent(WORKER_EVENT_GAUGE_VALUE, 1);
}

// Minutes the first half of the gauge takes for an archive: half a MiB a minute.
uint32_t EstimatedMinutes(const std::wstring& archivePath)
{
    uint64_t size = 0;
    VexaUtil::GetFileSize(archivePath, size);
    const float mebibytes = static_cast<float>(size) / 1024.0f / 1024.0f;
    const float minutes = mebibytes / 0.5f;
    return minutes >= 4294967295.0f ? UINT32_MAX : static_cast<uint32_t>(minutes);
}

// After a failed extraction: says so when the archive's folder has less room than the archive
// needs, so that a full temporary folder is not taken for a damaged patch file.
void ReportFullFolder(const std::string& sourceBuild, const std::wstring& archive)
{
    std::vector<PayloadEntry> entries;
    if (GetPatchPayload().ReadEntries(entries) != VEXARESULT_OK)
        return;
    const std::wstring folder = archive.substr(0, archive.find_last_of(L"/\\"));
    uint64_t free = 0;
    for (const PayloadEntry& entry : entries) {
        if (entry.m_sourceBuild == sourceBuild &&
            OS::GetFreeBytesAvailable(EngineFiles::SystemPath(folder), free) && free < entry.m_dataSize) {
            SendStatusMessage(StatusError, L"No space left in " + folder + L": the patch archive needs " +
                                               std::to_wstring((entry.m_dataSize + (1u << 20) - 1) >> 20) +
                                               L" MiB.");
            return;
        }
    }
}

} // namespace

bool PatchThread::RunStandalone()
{
    RunSettings& settings = RunSettings::Get();
    PatchPayload& payload = GetPatchPayload();
    // Builds this run has brought the installation to or from. Once a step has been applied, the
    // installation's build is known, and the candidates left in the build list describe the
    // installation as it was before: taking one of them would apply a step to a build that is no
    // longer there. A step back to a build already passed would make the loop endless.
    std::set<std::string> visited;
    bool applied = false;
    if (!CheckPayloadSignature())
        return false;
    while (settings.GetCurrentBuild() != settings.GetFinalBuild()) {
        std::string target = payload.GetTargetBuild(settings.GetCurrentBuild());
        if (target.empty() && !applied) {
            settings.SetCurrentBuild(std::string());
            settings.SetStepTarget(std::string());
            target = payload.GetTargetBuild(settings.GetCurrentBuild());
        }
        if (target.empty() || visited.count(target) != 0) {
            SendStatusMessage(StatusInfo, LoadMessage(MSG_NO_MORE_PATCHES));
            break;
        }
        const std::string current = settings.GetCurrentBuild();
        visited.insert(current);
        settings.SetStepTarget(target);
        SendStatusMessage(StatusInfo, WithBuilds(LoadMessage(MSG_PATCHING_FROM_TO), current, target));
        if (!StandaloneStep())
            return false;
        applied = true;
        settings.SetCurrentBuild(target);
    }
    settings.SetStepTarget(std::string());
    RebuildAssetDatabase([this] { return StopRequested(); });
    return true;
}

bool PatchThread::StandaloneStep()
{
    std::wstring archive;
    if (!TempArchivePath(archive)) {
        SendStatusMessage(StatusError, LoadMessage(MSG_TEMP_FILE_FAILED));
        return false;
    }
    RunSettings& settings = RunSettings::Get();
    // The installation may have changed since locate matched it (another patch ran while this job
    // waited for the installation): the step must fit it as it is now.
    const std::string source = settings.GetCurrentBuild();
    const std::vector<std::string> fitting = GetPatchPayload().FindApplicableSources(settings.GetInstallPath());
    if (std::find(fitting.begin(), fitting.end(), source) == fitting.end()) {
        SendStatusMessage(StatusError, L"The installation is no longer at build " + VexaUtil::ToWide(source) +
                                           L"; it was changed while the patcher waited for it.");
        return false;
    }
    VexaUtil::DeleteFile(archive); // left by an earlier start of this run
    if (GetPatchPayload().ExtractPatch(settings.GetCurrentBuild(), archive) != VEXARESULT_OK) {
        ReportFullFolder(settings.GetCurrentBuild(), archive);
        SendStatusMessage(StatusError, LoadMessage(MSG_EXTRACT_FAILED));
        return false;
    }
    if (!CheckPayloadArchive(settings.GetCurrentBuild(), settings.GetStepTarget(), archive)) {
        VexaUtil::DeleteFile(archive);
        return false;
    }
    if (UnpackAndApply(archive) != UNPACK_AND_APPLY_OK)
        return false;
    PostWorkerEvent(WORKER_EVENT_PATCH_INSTALLED);
    return true;
}

int PatchThread::UnpackAndApply(const std::wstring& archivePath)
{
    // Each archive gets a folder of its own inside the job's temporary directory, which itself
    // stays as it is, so no folder of an earlier archive is left behind.
    std::wstring base = m_temporaryDirectory;
    if (base.empty())
        base = OS::FromSystemPath(OS::TemporaryFolder());
    // Inside this run's private folder, where nobody else can make or change anything.
    const std::wstring runFolder = RunFolderIn(base);
    const std::wstring folder = runFolder.empty() ? std::wstring() : VexaUtil::MakeTempFileName(runFolder);

    int result = UNPACK_AND_APPLY_OK;
    std::unique_ptr<ZADHackProgressThread> progress;
    if (folder.empty() || !VexaUtil::MakeDirectory(folder)) {
        SendStatusMessage(StatusError, LoadMessage(MSG_TEMP_DIRECTORY_FAILED));
        result = UNPACK_AND_APPLY_NO_FOLDER;
    } else {
        progress = std::make_unique<ZADHackProgressThread>(EstimatedMinutes(archivePath));
        if (progress->Create() != wxTHREAD_NO_ERROR || progress->Run() != wxTHREAD_NO_ERROR)
            progress.reset();

        if (StopRequested()) {
            result = UNPACK_AND_APPLY_FAILED;
        } else {
            SendStatusMessage(StatusInfo, LoadMessage(MSG_UNPACKING));
            if (!UnpackPatchArchive(archivePath, folder)) {
                SendStatusMessage(StatusError, LoadMessage(MSG_UNPACK_FAILED));
                result = UNPACK_AND_APPLY_FAILED;
            } else if (StopRequested()) {
                result = UNPACK_AND_APPLY_FAILED;
            } else {
                SendStatusMessage(StatusInfo, LoadMessage(MSG_PATCHING));
                if (!ApplyUnpackedPatch(folder)) {
                    SendStatusMessage(StatusError, LoadMessage(MSG_APPLY_FAILED) +
                                                       VexaUtil::ToWide(RunSettings::Get().GetPatchName()));
                    result = UNPACK_AND_APPLY_FAILED;
                }
            }
        }
    }

    VexaUtil::DeleteTree(folder);
    if (progress) {
        progress->StopRunning();
        progress->Wait();
    }
    if (result != UNPACK_AND_APPLY_OK)
        SetGaugeFull();
    return result;
}

bool PatchThread::ApplyUnpackedPatch(const std::wstring& folder)
{
    // From the first change to the end of the roll-back, no signal may end the process.
    const VexaUtil::StepGuard step;
    // Left at 1 when the engine fails, so the product can see a half-patched installation.
    SetIsPatching();
    SetProgress(0.0f);
    const std::wstring installPath = RunSettings::Get().GetInstallPath();
    PostWorkerEvent(WORKER_EVENT_PATH_TEXT, 0, installPath);

    const bool applied = ApplyPatch(installPath, folder, PATCH_DEFERRED_LAUNCHER);
    if (applied) {
        ClearIsPatching();
    } else {
        SetGaugeFull();
        SetIsPatching();
    }
    return applied;
}

} // namespace VexaPatch
