#include "app/window/MainWindow.h"

#include <condition_variable>
#include <memory>
#include <mutex>

#include <wx/app.h>
#include <wx/event.h>
#include <wx/msgdlg.h>
#include <wx/thread.h>

#include "app/window/MainFrame.h"
#include "kernel/WorkerEvents.h"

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
    PostToMainWindow(WORKER_EVENT_STATUS_MESSAGE, level, text != nullptr ? text : L"");
}

void WindowWorkerEventPoster(int id, int32_t value, const wchar_t* text)
{
    PostToMainWindow(id, value, text);
}

int WindowMessageBox(const std::wstring& text, const std::wstring& caption, long style)
{
    if (wxIsMainThread() || wxTheApp == nullptr)
        return wxMessageBox(text, caption, style, nullptr);

    // The asking thread waits; the user-interface thread shows the box from its event loop.
    struct Request
    {
        std::mutex mutex;
        std::condition_variable done;
        bool answered = false;
        int answer = wxCANCEL;
    };
    auto request = std::make_shared<Request>();
    wxTheApp->CallAfter([request, text, caption, style] {
        const int answer = wxMessageBox(text, caption, style, nullptr);
        std::lock_guard<std::mutex> lock(request->mutex);
        request->answer = answer;
        request->answered = true;
        request->done.notify_all();
    });
    std::unique_lock<std::mutex> lock(request->mutex);
    request->done.wait(lock, [&] { return request->answered; });
    return request->answer;
}

bool MainWindowCancelRequested()
{
    std::lock_guard<std::mutex> lock(g_mainWindowMutex);
    return g_mainWindow != nullptr && g_mainWindow->IsCancelRequested();
}

} // namespace VexaPatch
