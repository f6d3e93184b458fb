// Fills the second half of the window's gauge by elapsed time while the asset database is rebuilt
// (gauge units are milliseconds): the range becomes 1201000 and the value starts at 600000, rises
// with the time every 500 ms for ten minutes, and then stays 1000 short of the range until the
// thread is stopped, when the gauge is set full.
//
// Made, run and stopped by the patch worker thread (StopRunning, then Wait); the gauge is reached
// only through posted worker events.
#pragma once

#include "assetdb/KeepRunningFlag.h"
#include "kernel/wxGuardedThread.h"

#include <cstdint>

namespace VexaPatch {

class ZADRepairProgressThread : public wxGuardedThread
{
public:
    static constexpr int32_t GAUGE_RANGE = 1201000;
    static constexpr int32_t GAUGE_START = 600000;
    static constexpr int32_t DURATION_MS = 600000;

    // Clears the keep-running flag. Any thread.
    void StopRunning() { m_keepRunning.Clear(); }

protected:
    ExitCode Body() override;

private:
    KeepRunningFlag m_keepRunning;
};

} // namespace VexaPatch
