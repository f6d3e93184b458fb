// The process-wide main window pointer and the window poster: how status messages and worker events
// reach the one window from any thread.
#pragma once

#include <cstdint>
#include <string>

class wxEvent;

namespace VexaPatch {

class MainFrame;

// The one main window, or null. Set by the MainFrame constructor and cleared by its destructor, on
// the user-interface thread, under the lock that QueueToMainWindow takes; other threads do not
// read it directly.
extern MainFrame* g_mainWindow;

// Sets or clears g_mainWindow (clears only when it still points at the given window).
// User-interface thread.
void SetMainWindow(MainFrame* window);
void ClearMainWindow(MainFrame* window);

// Queues the event to the main window, which then owns it; deletes it when there is no window.
// True when it was queued. Any thread; never waits for the window.
bool QueueToMainWindow(wxEvent* event);

// Posts a command event (menu-command type) with this id, integer and text to the main window.
// Any thread.
bool PostToMainWindow(int id, int integer = 0, const wchar_t* text = nullptr);

// The status message callback of the window (the window poster): queues command event 3 with the level as
// integer and a copy of the text as string. Nothing happens when there is no window. Any thread.
void WindowStatusPoster(int32_t level, const wchar_t* text);

// The worker event poster of the window front end (kernel/WorkerEvents.h): queues a command event
// with the id, the value as integer and a copy of the text to the main window. Any thread.
void WindowWorkerEventPoster(int id, int32_t value, const wchar_t* text);

// The message box hook of the window front end (kernel/MessageBoxRequest.h). On the user-interface
// thread it shows the box at once; from any other thread it has the user-interface thread show it
// and waits for the answer. The box has no owner window.
int WindowMessageBox(const std::wstring& text, const std::wstring& caption, long style);

// True when a main window exists and the user asked to cancel. Any thread.
bool MainWindowCancelRequested();

} // namespace VexaPatch
