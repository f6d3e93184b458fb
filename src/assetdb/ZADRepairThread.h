// Runs the product's utility "bin\ZenthraUtil.exe repairdatabase patcher" in the installation of
// the run settings and forwards what it prints as status messages, each chunk as soon as it arrives
// (StatusInfo; chunks of at most 8191 bytes, not split into lines). When the utility cannot be
// started it sends "Failed to launch ZenthraUtil to repair the Zenthra asset database.\nPlease
// repair the database manually from Kitbench." at StatusError. The utility's exit code is not
// looked at.
//
// Made and run by the patch worker thread, which may call Cancel at any time and then Wait.
#pragma once

#include "kernel/ProcessRunner.h"
#include "kernel/wxGuardedThread.h"

#include <atomic>

namespace VexaPatch {

inline constexpr wchar_t REPAIR_UTILITY[] = L"bin\\ZenthraUtil.exe";
inline constexpr char REPAIR_UTILITY_ARGUMENTS[] = "repairdatabase patcher";
inline constexpr wchar_t MSG_REPAIR_LAUNCH_FAILED[] =
    L"Failed to launch ZenthraUtil to repair the Zenthra asset database.\n"
    L"Please repair the database manually from Kitbench.";

class ZADRepairThread : public wxGuardedThread
{
public:
    // Clears the keep-running flag and ends the utility (exit code 1) when it runs; a utility that
    // has not started yet is ended as soon as it has. Harmless when it has ended. Any thread.
    void Cancel();

protected:
    ExitCode Body() override;

private:
    wxCriticalSection m_lock;                    // guards m_process
    VexaUtil::ChildProcess* m_process = nullptr; // the running utility, owned by Body
    std::atomic<bool> m_keepRunning{true};
};

} // namespace VexaPatch
