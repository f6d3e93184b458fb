#include "app/window/MainFrame.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/msgdlg.h>
// After msgdlg.h, which declares its base.
#include <wx/generic/msgdlgg.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "app/window/DrawnGauge.h"
#include "app/window/MainWindow.h"
#include "app/window/WindowLayout.h"
#include "kernel/BuiltinMessages.h"
#include "kernel/StatusMessage.h"
#include "kernel/WorkerEvents.h"
#include "patch/APThread.h"

namespace VexaPatch {

namespace {

constexpr int START_BUTTON_ID = 0;
constexpr int CANCEL_BUTTON_ID = 1;
// A console event (SIGINT, SIGTERM, SIGHUP) handed to the user-interface thread.
constexpr int CONSOLE_CANCEL_ID = 100;

WindowObserver* g_windowObserver = nullptr;

const wxColour LEVEL_COLOURS[] = {
    wxColour(0, 0, 0),       // StatusInfo
    wxColour(128, 128, 128), // StatusWarning
    wxColour(255, 0, 0),     // StatusError
};

} // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(MainFrame, wxFrame)
    EVT_BUTTON(START_BUTTON_ID, MainFrame::OnStartButton)
    EVT_BUTTON(CANCEL_BUTTON_ID, MainFrame::OnCancelButton)
    EVT_MENU(WORKER_EVENT_JOB_ENDED, MainFrame::OnJobEnded)
    EVT_MENU(WORKER_EVENT_STATUS_MESSAGE, MainFrame::OnStatusMessage)
    EVT_MENU(WORKER_EVENT_PATCH_INSTALLED, MainFrame::OnPatchInstalled)
    EVT_MENU(WORKER_EVENT_ENABLE_START, MainFrame::OnEnableStart)
    EVT_MENU(WORKER_EVENT_GAUGE_RANGE, MainFrame::OnGaugeRange)
    EVT_MENU(WORKER_EVENT_GAUGE_VALUE, MainFrame::OnGaugeValue)
    EVT_MENU(CONSOLE_CANCEL_ID, MainFrame::OnConsoleCancel)
    EVT_CLOSE(MainFrame::OnClose)
wxEND_EVENT_TABLE()
// clang-format on

MainFrame::MainFrame(MoxenPatcherApp* owner)
    : wxFrame(nullptr, wxID_ANY, wxT("Moxen Patcher "), wxDefaultPosition, wxSize(900, 800),
              wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxCLIP_CHILDREN),
      m_owner(owner)
{
    SetMainWindow(this);
    m_panel = new wxScrolledWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxHSCROLL | wxVSCROLL);
    m_mainSizer = new wxBoxSizer(wxVERTICAL);
}

MainFrame::~MainFrame()
{
    ClearMainWindow(this);
    if (m_jobThread != nullptr) {
        m_jobThread->Wait();
        delete m_jobThread;
        m_jobThread = nullptr;
    }
}

bool MainFrame::OnConsoleEvent(int)
{
    // Without a window there is no job to roll back: the default reaction ends the process.
    return PostToMainWindow(CONSOLE_CANCEL_ID);
}

void MainFrame::SetObserver(WindowObserver* observer)
{
    g_windowObserver = observer;
}

void MainFrame::AddCommonControls()
{
    m_logText = new wxTextCtrl(m_panel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                               wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH2);
    m_logText->SetMinSize(wxSize(50, 250));
    m_mainSizer->Add(m_logText, 1, wxEXPAND | wxALL, 10);

    m_statusText = new wxStaticText(m_panel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                    wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE);
    SetMinSizeAtLeast(m_statusText, wxSize(-1, 20));
    m_mainSizer->Add(m_statusText, 0, wxEXPAND | wxLEFT | wxRIGHT, 10);

    // The sizer keeps the gauge at the size it was made with, which the gauge fills.
    m_gauge = new DrawnGauge(m_panel, wxID_ANY, 100, wxDefaultPosition, wxSize(-1, 25));
    m_mainSizer->Add(m_gauge, 0, wxEXPAND | wxFIXED_MINSIZE | wxALL, 10);

    auto* buttonRow = new wxBoxSizer(wxHORIZONTAL);
    m_startButton = new wxButton(m_panel, START_BUTTON_ID, MSG_APPLY_UPDATE);
    m_cancelButton = new wxButton(m_panel, CANCEL_BUTTON_ID, MSG_CANCEL);
    // Both buttons get the size of the wider label, so that neither changes its size when the
    // labels change ("Repair", "Exit").
    const wxSize buttonSize =
        ButtonSizeFor(m_startButton, {MSG_APPLY_UPDATE, L"Repair", MSG_CANCEL, MSG_EXIT});
    m_startButton->SetMinSize(buttonSize);
    m_cancelButton->SetMinSize(buttonSize);
    buttonRow->Add(m_startButton, 0, wxALIGN_CENTRE_VERTICAL | wxALL, 5);
    buttonRow->Add(m_cancelButton, 0, wxALIGN_CENTRE_VERTICAL | wxALL, 5);
    m_mainSizer->Add(buttonRow, 0, wxALIGN_CENTRE_HORIZONTAL | wxALL, 5);

    m_panel->SetSizer(m_mainSizer);
    m_mainSizer->SetSizeHints(this);
    Centre(wxBOTH);
    m_startButton->Enable();
}

void MainFrame::StartJob(wxCommandEvent&) {}

bool MainFrame::RunJobThread(APThread* thread)
{
    if (thread == nullptr)
        return false;
    if (m_jobThread != nullptr && m_jobThread != thread) {
        // The previous job has ended (the start button is enabled only then); join and free it.
        m_jobThread->Wait();
        delete m_jobThread;
    }
    m_jobThread = thread;
    m_jobEnded = false;
    if (thread->Create() == wxTHREAD_NO_ERROR && thread->Run() == wxTHREAD_NO_ERROR) {
        m_jobRunning = true;
        m_startButton->Disable();
        m_logText->SetFocus();
        return true;
    }
    // A joinable thread that never ran is simply deleted.
    delete thread;
    m_jobThread = nullptr;
    m_logText->SetFocus();
    return false;
}

bool MainFrame::IsJobThreadRunning() const
{
    return m_jobThread != nullptr && !m_jobEnded && m_jobThread->IsRunning();
}

void MainFrame::ClearLog()
{
    wxMutexLocker lock(m_logLock);
    if (!lock.IsOk())
        return;
    m_logText->Clear();
    m_firstMessage = true;
}

void MainFrame::AppendStatusMessage(int32_t level, const wxString& text)
{
    if (m_logText == nullptr)
        return;
    wxMutexLocker lock(m_logLock);
    if (!lock.IsOk())
        return;
    m_logText->SetInsertionPointEnd();
    if (level >= 0 && level < static_cast<int32_t>(std::size(LEVEL_COLOURS)))
        m_logText->SetDefaultStyle(wxTextAttr(LEVEL_COLOURS[level]));
    if (!m_firstMessage)
        m_logText->AppendText(wxT("\n"));
    m_firstMessage = false;
    m_logText->AppendText(text);
}

int MainFrame::ShowDialog(wxDialog& dialog, int answerOnSignal, int answerOnJobEnd)
{
    m_openDialog = &dialog;
    m_answerOnSignal = answerOnSignal;
    m_answerOnJobEnd = answerOnJobEnd;
    const int answer = dialog.ShowModal();
    m_openDialog = nullptr;
    // The console event that ended the dialog is handled again now that the dialog's own event loop
    // is gone, so that the window can close.
    if (m_closeWhenJobEnds)
        PostToMainWindow(CONSOLE_CANCEL_ID);
    return answer;
}

void MainFrame::OnStartButton(wxCommandEvent& event)
{
    StartJob(event);
}

void MainFrame::OnCancelButton(wxCommandEvent&)
{
    Close(true);
}

void MainFrame::OnJobEnded(wxCommandEvent&)
{
    m_jobRunning = false;
    m_jobEnded = true;
    m_cancelButton->SetLabel(MSG_EXIT);
    m_cancelButton->Enable();
    if (m_openDialog != nullptr && m_answerOnJobEnd != wxID_NONE) {
        // Nothing is left to cancel: the question answers itself.
        m_openDialog->EndModal(m_answerOnJobEnd);
    } else if (m_closeWhenJobEnds) {
        Close(true);
    }
}

void MainFrame::OnStatusMessage(wxCommandEvent& event)
{
    AppendStatusMessage(event.GetInt(), event.GetString());
}

void MainFrame::OnPatchInstalled(wxCommandEvent&)
{
    ++m_installedCount;
}

void MainFrame::OnGaugeRange(wxCommandEvent& event)
{
    if (event.GetInt() > 0)
        m_gauge->SetRange(event.GetInt());
}

void MainFrame::OnGaugeValue(wxCommandEvent& event)
{
    m_gauge->SetValue(std::clamp(event.GetInt(), 0, m_gauge->GetRange()));
}

void MainFrame::OnEnableStart(wxCommandEvent&)
{
    m_startButton->Enable();
}

void MainFrame::OnConsoleCancel(wxCommandEvent&)
{
    m_closeWhenJobEnds = true;
    if (m_openDialog != nullptr) {
        // ShowDialog posts the event again once the dialog is gone.
        m_openDialog->EndModal(m_answerOnSignal);
        return;
    }
    if (!IsJobThreadRunning()) {
        Close(true);
        return;
    }
    // The job rolls back its step and ends; OnJobEnded then closes the window.
    if (!IsCancelRequested()) {
        m_jobRunning = false;
        RequestCancel();
    }
}

void MainFrame::RequestCancel()
{
    m_cancelButton->Disable();
    m_cancelRequested.store(true, std::memory_order_relaxed);
    SendStatusMessage(StatusError, MSG_CANCELLING);
}

void MainFrame::OnClose(wxCloseEvent& event)
{
    if (IsJobThreadRunning() && !IsCancelRequested()) {
        const wxString question =
            m_installedCount != 0 ? MSG_CONFIRM_CANCEL_AFTER_INSTALL : MSG_CONFIRM_CANCEL;
        if (g_windowObserver != nullptr)
            g_windowObserver->OnQuestion(question.ToStdWstring());
        // The generic dialog, unlike the native one, can be ended from here when the job ends or a
        // console event arrives while it is open.
        wxGenericMessageDialog dialog(this, question, GetTitle(),
                                      wxYES_NO | wxNO_DEFAULT | wxICON_EXCLAMATION);
        // Escape is No; left to itself the dialog would take it for its affirmative answer.
        dialog.SetEscapeId(wxID_NO);
        if (ShowDialog(dialog, wxID_YES, wxID_NO) != wxID_YES || !IsJobThreadRunning()) {
            if (event.CanVeto())
                event.Veto();
            return;
        }
        m_jobRunning = false;
    }

    RequestCancel();

    if (!IsJobThreadRunning()) {
        Destroy();
        return;
    }
    // The worker notices the flag, ends and posts the job-ended event; the button then reads
    // "Exit" and closes the window on the next press.
    if (event.CanVeto())
        event.Veto();
}

} // namespace VexaPatch
