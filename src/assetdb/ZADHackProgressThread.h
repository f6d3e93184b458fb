// Fills the first half of the window's gauge by elapsed time while a patch is applied: the range
// becomes twice the duration in milliseconds and the value follows the time every 500 ms until the
// duration is over or the thread is stopped; then the value is the duration (half). The duration
// is an estimate from the archive's size made by the caller; nothing is measured.
//
// Made, run and stopped by the patch worker thread (StopRunning, then Wait); the gauge is reached
// only through posted worker events.
#pragma once

#include "assetdb/KeepRunningFlag.h"
#include "kernel/wxGuardedThread.h"

#include <cstdint>

namespace VexaPatch {

class ZADHackProgressThread : public wxGuardedThread
{
public:
    explicit ZADHackProgressThread(uint32_t minutes) : m_minutes(minutes) {}

    // Clears the keep-running flag. Any thread.
    void StopRunning() { m_keepRunning.Clear(); }

    // The gauge's total in milliseconds for a duration, kept small enough that twice it still fits
    // the gauge's integer range.
    static int32_t TotalMilliseconds(uint32_t minutes);

protected:
    ExitCode Body() override;

private:
    const uint32_t m_minutes;
    KeepRunningFlag m_keepRunning;
};

} // namespace VexaPatch
