// Records the status messages and worker events sent while it lives, from any thread. It installs
// itself as the status message callback and the worker event poster on construction and removes
// both on destruction, so only one may live at a time (made and destroyed on the test's thread).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace TestSupport {

class StatusRecorder
{
public:
    using Message = std::pair<int32_t, std::wstring>; // (level, text)
    using Event = std::pair<int, int32_t>;            // (event id, value)

    StatusRecorder();
    ~StatusRecorder();
    StatusRecorder(const StatusRecorder&) = delete;
    StatusRecorder& operator=(const StatusRecorder&) = delete;

    // Copies of what was recorded so far, in order. Any thread.
    std::vector<Message> Messages() const;
    std::vector<Event> Events() const;

    // True when a message of this level contains `part` / is exactly `text`. Any thread.
    bool Has(int32_t level, const std::wstring& part) const;
    bool Sent(int32_t level, const std::wstring& text) const;
    // How many events with this id were posted. Any thread.
    int Count(int eventId) const;

private:
    static void RecordMessage(int32_t level, const wchar_t* text);
    static void RecordEvent(int id, int32_t value, const wchar_t* text);

    mutable std::mutex m_lock;
    std::vector<Message> m_messages;
    std::vector<Event> m_events;
};

} // namespace TestSupport
