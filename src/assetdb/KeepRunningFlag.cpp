/*
 * Guards one flag with a mutex; Clear notifies a condition variable so that a pausing thread wakes
 * at once.
 */
#include "assetdb/KeepRunningFlag.h"

#include <chrono>

namespace VexaPatch {

bool KeepRunningFlag::IsSet() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_set;
}

void KeepRunningFlag::Clear()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_set = false;
    }
    m_cleared.notify_all();
}

bool KeepRunningFlag::Pause(uint32_t milliseconds)
{
    std::unique_lock<std::mutex> lock(m_lock);
    // The predicate also covers a Clear that came before the wait began.
    m_cleared.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return !m_set; });
    return m_set;
}

} // namespace VexaPatch
