// The repair job: runs the repair client against the repair server, announces its stages, drives
// the gauge once records arrive and reports the outcome by the stage in which the client ended.
#include "kernel/FileUtil.h"
#include "kernel/RunSettings.h"
#include "kernel/StatusMessage.h"
#include "kernel/WorkerEvents.h"
#include "net/IPv4Address.h"
#include "patch/PatchThread.h"
#include "patch/ProductRegistry.h"
#include "platform/ConfinedTree.h"
#include "platform/HostResolver.h"
#include "platform/SystemPath.h"
#include "repair/RepairServerAddress.h"
#include "repair/VexaAgentClientTask.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace VexaPatch {

namespace {

using Task = VexaAgentClientTask;

constexpr int32_t GAUGE_RANGE = 1000;
// How long the job waits between two looks at the client; it also wakes when the client ends.
constexpr auto POLL_INTERVAL = std::chrono::milliseconds(1000);
constexpr auto WAKE_CHECK = std::chrono::milliseconds(50);

const wchar_t* StageAnnouncement(uint32_t stage)
{
    switch (stage) {
    case Task::STAGE_SCANNING:
        return L"Scanning installed files. This may take a while.";
    case Task::STAGE_CONNECTING:
        return L"Connecting to patch servers.";
    case Task::STAGE_PREPARING:
        return L"Preparing download list.";
    case Task::STAGE_RECEIVING:
        return L"Receiving updated files.";
    default:
        return nullptr;
    }
}

const wchar_t* FailureMessage(uint32_t stage)
{
    switch (stage) {
    case Task::STAGE_SCANNING:
        return L"Error while scanning local files.";
    case Task::STAGE_CONNECTING:
    case Task::STAGE_PREPARING:
        return L"Unable to connect to patch servers.";
    case Task::STAGE_RECEIVING:
        return L"Error occurred while repairing files.";
    default:
        return L"Internal error occurred.";
    }
}

std::wstring Format(const wchar_t* format, int first, int second)
{
    wchar_t text[96];
    std::swprintf(text, sizeof text / sizeof text[0], format, first, second);
    return text;
}

} // namespace

void PatchThread::AnnounceStages(uint32_t& lastStage, uint32_t stage)
{
    while (lastStage < stage) {
        ++lastStage;
        if (const wchar_t* text = StageAnnouncement(lastStage)) {
            SendStatusMessage(StatusInfo, text);
        }
    }
}

bool PatchThread::RunRepair()
{
    std::string host;
    uint16_t port = 0;
    uint32_t address = 0;
    if (!GetRepairServer(host, port) || !OS::ResolveHostIPv4(host, address)) {
        SendStatusMessage(StatusError, L"Unable to contact repair server; check your network connection.");
        return false;
    }

    const std::wstring installPath = RunSettings::Get().GetInstallPath();
    // Every record's key was checked against links when it arrived; a folder swapped for a link
    // after that check must still not lead the write out of the installation. Declared before the
    // task, so that it outlives the task's write threads.
    const OS::ConfinedTree confined(OS::ToSystemPath(installPath));
    Task task;
    task.SetRoot(installPath);
    task.SetChecksumFile(VexaUtil::JoinPath(installPath, L"repair.cks"));
    task.SetServerAddress(IPv4Address(address, port));
    task.SetExclusions({VexaUtil::JoinPath(installPath, L"unins000.exe")});
    task.Start();
    uint32_t lastStage = 0;
    PostWorkerEvent(WORKER_EVENT_GAUGE_RANGE, GAUGE_RANGE);

    while (task.IsRunning() && !StopRequested()) {
        AnnounceStages(lastStage, task.GetStage());
        const float progress = task.GetProgress();
        SetProgress(progress);
        if (lastStage >= Task::STAGE_RECEIVING) {
            PostWorkerEvent(WORKER_EVENT_GAUGE_VALUE, int32_t(progress * GAUGE_RANGE));
        }
        for (auto waited = std::chrono::milliseconds(0);
             waited < POLL_INTERVAL && task.IsRunning() && !StopRequested(); waited += WAKE_CHECK) {
            std::this_thread::sleep_for(WAKE_CHECK);
        }
    }
    const bool cancelled = task.IsRunning();

    AnnounceStages(lastStage, task.GetStage());
    if (lastStage >= Task::STAGE_RECEIVING) {
        SendStatusMessage(StatusInfo, Format(L"(%d / %d segments updated.)", int(task.GetSegmentsReceived()),
                                             int(task.GetSegmentsTotal())));
    }
    if (task.Succeeded()) {
        ClearIsPatching();
        SetProgress(1.0f);
        PostWorkerEvent(WORKER_EVENT_GAUGE_VALUE, GAUGE_RANGE);
        return true;
    }
    if (!cancelled && !StopRequested()) {
        SendStatusMessage(StatusError, FailureMessage(task.GetStage()));
        SendStatusMessage(StatusInfo,
                          Format(L"(Error %d in stage %d)", int(task.GetError()), int(task.GetStage())));
    }
    return false;
}

} // namespace VexaPatch
