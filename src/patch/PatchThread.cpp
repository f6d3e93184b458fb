/*
 * Runs the patch job on a worker thread. Body fixes the message language, calls RunJob and reports
 * the outcome. RunJob performs the pre-checks in order, clears the folders of ended runs, and
 * dispatches to the repair, standalone or download job according to RunSettings; the disk check,
 * which also chooses the temporary directory, is skipped for repair. All feedback leaves as status
 * messages loaded by id, while boxes and events are requested rather than shown.
 */
#include "patch/PatchThread.h"

#include "assetdb/LockDatabaseForPatching.h"
#include "kernel/FileUtil.h"
#include "kernel/MessageBoxRequest.h"
#include "kernel/Messages.h"
#include "kernel/RunSettings.h"
#include "kernel/StatusMessage.h"
#include "kernel/TextConversion.h"
#include "kernel/WorkerEvents.h"
#include "patch/ProductRegistry.h"
#include "patch/RunFolders.h"
#include "patch/WriteAccessAdvice.h"
#include "platform/Administrator.h"
#include "platform/DiskSpace.h"
#include "platform/LibraryProbe.h"
#include "platform/OSVersion.h"
#include "platform/SystemPath.h"
#include "platform/TemporaryFolder.h"

#include <wx/defs.h>

namespace VexaPatch {

namespace {

constexpr int MSG_NEEDS_ADMINISTRATOR = 154;
constexpr int MSG_FILES_IN_USE = 157;
constexpr int MSG_FILES_IN_USE_TEXT = 158;
constexpr int MSG_FILES_IN_USE_CAPTION = 159;
constexpr int MSG_PATCHING_COMPLETED = 162;
constexpr int MSG_PATCHING_ABORTED = 163;
constexpr int MSG_INSUFFICIENT_DISK_SPACE = 240;
constexpr int MSG_CHECKING_DISK_SPACE = 241;
constexpr int MSG_DISK_SPACE_UNKNOWN = 242;
constexpr int MSG_NEEDS_XP_SP3 = 244;
constexpr int MSG_NEEDS_DIRECTX = 255;

constexpr char DIRECTX_LIBRARY[] = "D3dx9_42.dll";

void Send(int32_t level, int id)
{
    SendStatusMessage(level, LoadMessage(id));
}

// The message text with its "%d" replaced by the number. The text comes from the table, so it is
// never used as a format string.
std::wstring WithNumber(std::wstring text, uint32_t number)
{
    // Only the first "%d" is replaced: "needs %d MB" with 4096 gives "needs 4096 MB". A text
    // without "%d" is returned unchanged.
    const size_t at = text.find(L"%d");
    if (at != std::wstring::npos)
        text.replace(at, 2, std::to_wstring(number));
    return text;
}

// Free bytes of the directory's drive; false when they cannot be determined.
bool FreeSpace(const std::wstring& directory, uint64_t& bytes)
{
    std::wstring path = VexaUtil::NormalizeSeparators(directory);
    // A separator is appended so that the query names the directory itself; for example "D:/Game"
    // becomes "D:/Game/", and an empty path becomes "/".
    if (path.empty() || path.back() != L'/')
        path += L'/';
    return OS::GetFreeBytesAvailable(OS::ToSystemPath(path), bytes);
}

} // namespace

PatchThread::PatchThread(JobOwner* owner) : APThread(owner) {}

void PatchThread::Report(int32_t level, const std::string& text)
{
    SendStatusMessage(level, VexaUtil::ToWide(text));
}

void PatchThread::Report(int32_t level, const std::wstring& text)
{
    SendStatusMessage(level, text);
}

bool PatchThread::CheckDiskSpace(uint32_t requiredMegabytes)
{
    Send(StatusInfo, MSG_CHECKING_DISK_SPACE);
    m_temporaryDirectory = OS::FromSystemPath(OS::TemporaryFolder());
    const std::wstring installPath = RunSettings::Get().GetInstallPath();
    // The value is widened to 64 bits before multiplying: 4096 MB is 4294967296 bytes, one more
    // than the largest uint32_t.
    const uint64_t required = uint64_t{requiredMegabytes} * 1024 * 1024;

    uint64_t temporaryFree = 0;
    uint64_t installFree = 0;
    const bool temporaryKnown = FreeSpace(m_temporaryDirectory, temporaryFree);
    const bool installKnown = FreeSpace(installPath, installFree);
    // A short temporary drive only moves the unpack folder to the installation; only a short
    // installation drive makes the check fail.
    if (temporaryKnown && temporaryFree < required)
        m_temporaryDirectory = installPath;
    if (installKnown && installFree < required)
        return false;
    if (!temporaryKnown || !installKnown)
        Send(StatusInfo, MSG_DISK_SPACE_UNKNOWN);
    return true;
}

bool PatchThread::RunJob()
{
    const RunSettings& settings = RunSettings::Get();

    OS::OSVersionRecord version;
    if (!OS::GetOSVersion(version))
        version = OS::OSVersionRecord{};
    const bool directXLoads = OS::LibraryLoads(DIRECTX_LIBRARY);

    if (const WriteAccessResult access = CheckWriteAccess(settings.GetInstallPath()); !access.Passed()) {
        // Root has the rights message 154 asks for; it is told what cannot be written instead.
        const bool administrator = OS::IsAdministrator();
        const std::wstring advice = WriteAccessAdvice(access, administrator);
        // Only the first line of the advice goes out as a status message; the box is given its own
        // text.
        if (administrator)
            SendStatusMessage(StatusError, advice.substr(0, advice.find(L'\n')));
        else
            Send(StatusError, MSG_NEEDS_ADMINISTRATOR);
        RequestMessageBox(WriteAccessBoxText(access, administrator), WriteAccessBoxCaption(administrator), wxOK,
                          wxOK);
        return false;
    }
    if (version.majorVersion == 5 && version.minorVersion == 1 && version.servicePackMajor < 3) {
        Send(StatusError, MSG_NEEDS_XP_SP3);
        return false;
    }
    if (!directXLoads) {
        Send(StatusError, MSG_NEEDS_DIRECTX);
        return false;
    }
    if (!LockDatabaseForPatching()) {
        Send(StatusError, MSG_FILES_IN_USE);
        RequestMessageBox(LoadMessage(MSG_FILES_IN_USE_TEXT), LoadMessage(MSG_FILES_IN_USE_CAPTION), wxOK,
                          wxOK);
        PostWorkerEvent(WORKER_EVENT_ENABLE_START);
        return false;
    }
    // What killed runs left in the temporary folder or the installation goes before this run adds
    // its own.
    RemoveFoldersOfEndedRuns(settings.GetInstallPath());
    if (settings.GetRepairMode())
        return RunRepair();
    if (!CheckDiskSpace(REQUIRED_DISK_MEGABYTES)) {
        SendStatusMessage(StatusError,
                          WithNumber(LoadMessage(MSG_INSUFFICIENT_DISK_SPACE), REQUIRED_DISK_MEGABYTES));
        return false;
    }
    if (settings.GetStandaloneMode())
        return RunStandalone();
    if (settings.GetDownloadMode()) {
        // The count of installed patches is not used here.
        int installedPatches = 0;
        return RunDownload(installedPatches);
    }
    // When no mode is set, nothing runs and the job counts as aborted.
    return false;
}

wxThread::ExitCode PatchThread::Body()
{
    // The language is set before RunJob, so every message of this run, the final one included, is
    // loaded in English.
    g_messageLanguage = LANGUAGE_ENGLISH;
    const bool succeeded = RunJob();
    Send(StatusInfo, succeeded ? MSG_PATCHING_COMPLETED : MSG_PATCHING_ABORTED);
    // The job's outcome reaches the user only through the status message; the exit code is
    // whatever APThread::Body returns.
    return APThread::Body();
}

} // namespace VexaPatch
