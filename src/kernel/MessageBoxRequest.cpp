/*
 * Keeps the process-wide message-box hook in an atomic function pointer, so any thread can set,
 * read or call it without a lock.
 */
#include "kernel/MessageBoxRequest.h"

#include <atomic>

namespace VexaPatch {

namespace {
std::atomic<MessageBoxHook> g_messageBoxHook{nullptr};
} // namespace

void SetMessageBoxHook(MessageBoxHook hook)
{
    g_messageBoxHook = hook;
}

MessageBoxHook GetMessageBoxHook()
{
    return g_messageBoxHook;
}

int RequestMessageBox(const std::wstring& text, const std::wstring& caption, long style, int defaultAnswer)
{
    // Loads the hook once into a local, so a concurrent SetMessageBoxHook(nullptr) cannot clear it
    // between the test and the call.
    if (MessageBoxHook hook = g_messageBoxHook)
        return hook(text, caption, style);
    return defaultAnswer;
}

} // namespace VexaPatch
