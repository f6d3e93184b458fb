// The keep-running flag of a worker thread that another thread clears to stop it. The worker
// sleeps through Pause, which returns early once the flag is cleared, so a stop never waits for the
// rest of a pause. Any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace VexaPatch {

class KeepRunningFlag
{
public:
    // Set at construction.
    bool IsSet() const;
    void Clear();
    // Sleeps up to `milliseconds`; true when the flag is still set afterwards.
    bool Pause(uint32_t milliseconds);

private:
    mutable std::mutex m_lock;
    std::condition_variable m_cleared;
    bool m_set = true;
};

} // namespace VexaPatch
