// Records everything written to the debugger output while it exists (and keeps it from the
// terminal), for tests of debugger lines. Any thread may write while it records.
#pragma once

#include "platform/DebugOutput.h"

#include <mutex>
#include <string>

namespace TestSupport {

class DebugOutputRecorder : public OS::DebugOutputSink
{
public:
    DebugOutputRecorder() : m_previous(OS::SetDebugOutputSink(this)) {}
    ~DebugOutputRecorder() override { OS::SetDebugOutputSink(m_previous); }
    DebugOutputRecorder(const DebugOutputRecorder&) = delete;
    DebugOutputRecorder& operator=(const DebugOutputRecorder&) = delete;

    void Write(std::string_view text) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_text.append(text);
    }

    // Everything written so far, in order.
    std::string Text() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_text;
    }

    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_text.clear();
    }

private:
    mutable std::mutex m_lock;
    std::string m_text;
    OS::DebugOutputSink* m_previous;
};

} // namespace TestSupport
