/*
 * Registers itself as a trace observer for its lifetime and stores each notified text as a
 * narrowed line under a mutex.
 */
#include "support/TraceRecorder.h"

namespace TestSupport {

TraceRecorder::TraceRecorder()
{
    VexaUtil::RegisterObserver(this);
}

TraceRecorder::~TraceRecorder()
{
    VexaUtil::UnregisterObserver(this);
}

void TraceRecorder::Notify(const std::wstring& text)
{
    std::string line;
    for (wchar_t c : text) {
        if (c != L'\n')
            line += static_cast<char>(c);
    }
    std::lock_guard<std::mutex> guard(m_lock);
    m_lines.push_back(line);
}

std::vector<std::string> TraceRecorder::Lines() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lines;
}

bool TraceRecorder::HasLineStartingWith(const std::string& prefix) const
{
    // Searches a copy from Lines(), so the lock is not held during the search; rfind at position 0
    // is a prefix test.
    for (const std::string& line : Lines()) {
        if (line.rfind(prefix, 0) == 0)
            return true;
    }
    return false;
}

} // namespace TestSupport
