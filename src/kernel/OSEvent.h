// OS::Event, an event of the OS layer. Failures throw OSException: "Failed to create the event",
// "Failed to set the event", "Failed to reset the event", "Failed to wait for the event". Any thread.
#pragma once

#include "kernel/NonCopyable.h"
#include "kernel/OSHandle.h"

#include <cstdint>

namespace OS {

class Event : public NonCopyable
{
public:
    // A manual-reset event unless asked otherwise.
    explicit Event(bool manualReset = true, bool initialState = false);
    // Sets the event first, so that nobody is left waiting on it, then closes it.
    ~Event();

    void Set();
    void Reset();
    // Waits without limit.
    void Wait();
    // Waits up to `milliseconds`; true when the event was signalled.
    bool Wait(uint32_t milliseconds);

    Handle GetHandle() const { return m_handle; }

private:
    Handle m_handle = nullptr;
};

} // namespace OS
