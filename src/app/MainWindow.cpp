#include "app/MainWindow.h"

#include <mutex>

#include <wx/event.h>

#include "app/MainFrame.h"

namespace VexaPatch {

MainFrame* g_mainWindow = nullptr;

namespace {
// Held while a worker queues to the window and while the window goes away, so that no event is
// queued to a window that is being destroyed.
std::mutex g_mainWindowMutex;
} // namespace

void SetMainWindow(MainFrame* window)
{
    std::lock_guard<std::mutex> lock(g_mainWindowMutex);
    g_mainWindow = window;
}

void ClearMainWindow(MainFrame* window)
{
    std::lock_guard<std::mutex> lock(g_mainWindowMutex);
    if (g_mainWindow == window)
        g_mainWindow = nullptr;
}

bool QueueToMainWindow(wxEvent* event)
{
    std::lock_guard<std::mutex> lock(g_mainWindowMutex);
    if (g_mainWindow == nullptr) {
        delete event;
        return false;
    }
    g_mainWindow->GetEventHandler()->QueueEvent(event);
    return true;
}

bool PostToMainWindow(int id, int integer, const wchar_t* text)
{
    auto* event = new wxCommandEvent(wxEVT_MENU, id);
    event->SetInt(integer);
    // wxString copies the text, so the event is independent of the sender's buffer; QueueEvent
    // itself makes the string safe to hand to another thread.
    if (text != nullptr)
        event->SetString(wxString(text));
    return QueueToMainWindow(event);
}

void WindowStatusPoster(int32_t level, const wchar_t* text)
{
    PostToMainWindow(WINDOW_STATUS_MESSAGE, level, text != nullptr ? text : L"");
}

bool MainWindowCancelRequested()
{
    std::lock_guard<std::mutex> lock(g_mainWindowMutex);
    return g_mainWindow != nullptr && g_mainWindow->IsCancelRequested();
}

} // namespace VexaPatch
