/*
 * Runs the repair utility as a child process that Cancel may end from another thread: m_lock
 * guards the pointer to the running child, and m_keepRunning carries a cancel that arrives before
 * the pointer is set.
 */
#include "assetdb/ZADRepairThread.h"

#include "kernel/FileUtil.h"
#include "kernel/RunSettings.h"
#include "kernel/StatusMessage.h"
#include "kernel/TextConversion.h"

namespace VexaPatch {

void ZADRepairThread::Cancel()
{
    wxCriticalSectionLocker lock(m_lock);
    m_keepRunning = false;
    if (m_process != nullptr)
        VexaUtil::TerminateChild(*m_process, 1);
}

wxThread::ExitCode ZADRepairThread::Body()
{
    const std::wstring program = VexaUtil::JoinPath(RunSettings::Get().GetInstallPath(), REPAIR_UTILITY);
    std::unique_ptr<VexaUtil::ChildProcess> child = VexaUtil::StartProcess(program, REPAIR_UTILITY_ARGUMENTS);
    if (!child) {
        SendStatusMessage(StatusError, MSG_REPAIR_LAUNCH_FAILED);
        return nullptr;
    }
    {
        wxCriticalSectionLocker lock(m_lock);
        m_process = child.get();
        // A cancel that came while the utility was starting has found no process to end.
        if (!m_keepRunning)
            VexaUtil::TerminateChild(*child, 1);
    }
    // Blocks until the utility's output ends; each chunk goes out as a status message as it
    // arrives.
    VexaUtil::ReadUntilEnd(*child, [](const std::string& chunk, bool isError) {
        SendStatusMessage(isError ? StatusWarning : StatusInfo, VexaUtil::ToWide(chunk));
    });
    {
        wxCriticalSectionLocker lock(m_lock);
        // Cleared before the child is destroyed at return, so a late Cancel finds no process to
        // end.
        m_process = nullptr;
    }
    return nullptr;
}

} // namespace VexaPatch
