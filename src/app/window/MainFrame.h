// The generic part of the patcher's one window: the status text area, the one-line status text, the
// gauge, the start and cancel buttons, the worker thread and the cancel handling.
//
// Every member runs on the user-interface thread unless its comment says otherwise. Worker threads
// never touch a widget: what they ask of the window arrives as events queued to it, in order.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include <wx/frame.h>
#include <wx/thread.h>

#include "kernel/JobOwner.h"

class wxBoxSizer;
class wxDialog;
class wxButton;
class wxScrolledWindow;
class wxStaticText;
class wxTextCtrl;

namespace VexaPatch {

class APThread;
class DrawnGauge;
class MoxenPatcherApp;

// Watches what the window does for the test hook; nothing is installed in a normal run.
class WindowObserver
{
public:
    virtual ~WindowObserver() = default;
    // The close handler is about to ask the user this question.
    virtual void OnQuestion(const std::wstring& text) = 0;
};

// Worker threads reach the window through the events of kernel/WorkerEvents.h, queued to it, and
// through JobOwner.
class MainFrame : public wxFrame, public JobOwner
{
public:
    // Builds the frame and its panel (nothing else yet); PatchMainFrame adds its rows and then
    // calls AddCommonControls. Sets g_mainWindow.
    explicit MainFrame(MoxenPatcherApp* owner);
    // Clears g_mainWindow first, so no worker can queue to a window that is going away, then
    // joins and deletes the job thread (it has ended by then: the window closes only without a
    // running job).
    ~MainFrame() override;

    // Makes and starts the worker. Called by the start button and by start-up with an empty event.
    virtual void StartJob(wxCommandEvent& event);

    // True once the user confirmed cancelling or closed the window; only ever goes from false to
    // true. Any thread, without a lock.
    bool IsCancelRequested() const override { return m_cancelRequested.load(std::memory_order_relaxed); }

    // Entered and left by the worker thread as it exits. Any thread.
    wxCriticalSection& WorkerLock() override { return m_workerLock; }

    // SIGINT, SIGTERM and SIGHUP to the window: the confirmed cancel, after which the window closes
    // as soon as no job runs. The crash handling's console hook; true when a window took the event.
    // Console event thread.
    static bool OnConsoleEvent(int event);

    // Test hook only.
    static void SetObserver(WindowObserver* observer);
    wxTextCtrl* GetLogText() const { return m_logText; }
    wxButton* GetStartButton() const { return m_startButton; }
    wxButton* GetCancelButton() const { return m_cancelButton; }
    DrawnGauge* GetGauge() const { return m_gauge; }
    wxStaticText* GetStatusText() const { return m_statusText; }
    bool IsJobRunning() const { return m_jobRunning; }
    uint32_t GetInstalledCount() const { return m_installedCount; }

protected:
    // Adds the text area, status line, gauge and button row below what the derived window has
    // put into the main sizer, then sizes and centres the frame.
    void AddCommonControls();

    // Starts the thread made by the derived StartJob; on failure deletes it. True when it runs.
    bool RunJobThread(APThread* thread);

    // True while the job thread exists and has not reported its end.
    bool IsJobThreadRunning() const;

    // Empties the text area; the next message is again the first (no line break before it).
    void ClearLog();

    void AppendStatusMessage(int32_t level, const wxString& text);

    // Shows a modal dialog of this window and returns its answer. A console event ends the dialog
    // with `answerOnSignal`; the window then goes on to cancel and close once the caller is done.
    // The end of the job ends it with `answerOnJobEnd` unless that is wxID_NONE.
    int ShowDialog(wxDialog& dialog, int answerOnSignal, int answerOnJobEnd);

    wxCriticalSection m_workerLock;
    bool m_jobRunning = false;
    uint32_t m_installedCount = 0;
    wxTextCtrl* m_logText = nullptr;
    DrawnGauge* m_gauge = nullptr;
    wxStaticText* m_statusText = nullptr;
    wxButton* m_startButton = nullptr;
    wxButton* m_cancelButton = nullptr;
    APThread* m_jobThread = nullptr;
    wxScrolledWindow* m_panel = nullptr;
    wxBoxSizer* m_mainSizer = nullptr;
    MoxenPatcherApp* m_owner = nullptr;
    wxMutex m_logLock;
    std::atomic<bool> m_cancelRequested{false};

private:
    void OnStartButton(wxCommandEvent& event);
    void OnCancelButton(wxCommandEvent& event);
    void OnJobEnded(wxCommandEvent& event);
    void OnStatusMessage(wxCommandEvent& event);
    void OnPatchInstalled(wxCommandEvent& event);
    void OnGaugeRange(wxCommandEvent& event);
    void OnGaugeValue(wxCommandEvent& event);
    void OnEnableStart(wxCommandEvent& event);
    void OnConsoleCancel(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);
    // The confirmed cancel: disables the cancel button, sets the flag, says "Cancelling patch
    // process...".
    void RequestCancel();

    // Set once the job-ended event has arrived for the current job thread: its body is done,
    // even if the toolkit has not yet marked the thread as ended.
    bool m_jobEnded = false;
    bool m_firstMessage = true;
    // A console event asked the window to close once no job runs.
    bool m_closeWhenJobEnds = false;
    // The modal dialog on the screen (the cancel question, the file dialog), and the answer a
    // console event gives it.
    wxDialog* m_openDialog = nullptr;
    int m_answerOnSignal = 0;
    int m_answerOnJobEnd = 0;

    wxDECLARE_EVENT_TABLE();
};

} // namespace VexaPatch
