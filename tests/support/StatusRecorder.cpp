/*
 * Routes status messages and worker events to whichever recorder is registered in one process-wide
 * atomic pointer. The constructor claims the pointer and installs two static callbacks. Each
 * callback loads the pointer, does nothing when it is null, and otherwise appends to the recorder
 * under its mutex; the accessors copy or search those vectors under the same mutex. The destructor
 * uninstalls the callbacks first, then releases the pointer only if it still holds this recorder.
 */
#include "support/StatusRecorder.h"

#include "kernel/StatusMessage.h"
#include "kernel/WorkerEvents.h"

#include <gtest/gtest.h>

#include <atomic>

namespace TestSupport {

namespace {

// The recorder the installed callbacks write to; set before they are installed, cleared after.
std::atomic<StatusRecorder*> g_current{nullptr};

} // namespace

StatusRecorder::StatusRecorder()
{
    StatusRecorder* expected = nullptr;
    // The exchange succeeds only when no recorder is registered. If another one is, the failure is
    // reported and the pointer keeps the older recorder, though the callbacks are still installed.
    EXPECT_TRUE(g_current.compare_exchange_strong(expected, this)) << "two status recorders at once";
    // Only the third callback slot is filled; the other two are set to null.
    VexaPatch::SetPatchCallbacks(nullptr, nullptr, &RecordMessage);
    VexaPatch::SetWorkerEventPoster(&RecordEvent);
}

StatusRecorder::~StatusRecorder()
{
    VexaPatch::SetPatchCallbacks(nullptr, nullptr, nullptr);
    VexaPatch::SetWorkerEventPoster(nullptr);
    StatusRecorder* expected = this;
    // Clears the pointer only if it still refers to this object, so a recorder that failed to
    // register leaves the first one's registration in place.
    g_current.compare_exchange_strong(expected, nullptr);
}

std::vector<StatusRecorder::Message> StatusRecorder::Messages() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_messages;
}

std::vector<StatusRecorder::Event> StatusRecorder::Events() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_events;
}

bool StatusRecorder::Has(int32_t level, const std::wstring& part) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    // The level must match exactly and the text only contain `part`: at that level, Has(level,
    // L"disk") is true for L"no disk space".
    for (const auto& [messageLevel, text] : m_messages) {
        if (messageLevel == level && text.find(part) != std::wstring::npos)
            return true;
    }
    return false;
}

bool StatusRecorder::Sent(int32_t level, const std::wstring& text) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    for (const auto& message : m_messages) {
        if (message.first == level && message.second == text)
            return true;
    }
    return false;
}

int StatusRecorder::Count(int eventId) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    int count = 0;
    for (const auto& event : m_events)
        count += event.first == eventId ? 1 : 0;
    return count;
}

void StatusRecorder::RecordMessage(int32_t level, const wchar_t* text)
{
    StatusRecorder* recorder = g_current.load();
    if (recorder == nullptr)
        return;
    std::lock_guard<std::mutex> lock(recorder->m_lock);
    recorder->m_messages.emplace_back(level, text);
}

// The event's text is dropped; only the id and value are kept.
void StatusRecorder::RecordEvent(int id, int32_t value, const wchar_t*)
{
    StatusRecorder* recorder = g_current.load();
    if (recorder == nullptr)
        return;
    std::lock_guard<std::mutex> lock(recorder->m_lock);
    recorder->m_events.emplace_back(id, value);
}

} // namespace TestSupport
