#include "app/window/MoxenPatcherApp.h"

#include <wx/button.h>
#include <wx/msgdlg.h>
#include <wx/msgout.h>

#include "app/window/MainWindow.h"
#include "app/window/PatchMainFrame.h"
#include "app/PatcherStartup.h"
#include "app/window/WindowTestHook.h"
#include "kernel/CrashHandler.h"

namespace VexaPatch {

// The window's part of start-up.
class WindowFrontEnd : public PatcherFrontEnd
{
public:
    explicit WindowFrontEnd(MoxenPatcherApp& app) : m_app(app) {}

    PatchMainFrame* Frame() const { return m_frame; }

    MessageBoxHook GetMessageBoxHook() override { return WindowMessageBox; }

    bool CreateFrontEnd() override
    {
        m_frame = new PatchMainFrame(&m_app);
        m_frame->Show();
        m_app.SetTopWindow(m_frame);
        VexaUtil::SetConsoleCancelHook(MainFrame::OnConsoleEvent);
        return true;
    }

    StatusMessageCallback GetStatusPoster() override { return WindowStatusPoster; }
    WorkerEventPoster GetWorkerEventPoster() override { return WindowWorkerEventPoster; }

    void ShowInstallPath() override
    {
        m_frame->ShowInstallPath();
        m_frame->StopUpdateTimer();
    }

    void StartJob() override
    {
        wxCommandEvent event;
        m_frame->StartJob(event);
    }

    bool WaitsForUserInStandalone() const override { return true; }

    void RefuseJob() override { m_frame->GetStartButton()->Disable(); }

    bool AskForMainProgram(std::wstring& chosenFile) override
    {
        return m_frame->AskForMainProgram(chosenFile);
    }
    void EnableBrowse() override { m_frame->EnableBrowse(); }
    void EnableStart() override { m_frame->EnableStart(); }

private:
    MoxenPatcherApp& m_app;
    PatchMainFrame* m_frame = nullptr;
};

wxBEGIN_EVENT_TABLE(MoxenPatcherApp, wxApp) wxEND_EVENT_TABLE()

MoxenPatcherApp::MoxenPatcherApp() = default;
MoxenPatcherApp::~MoxenPatcherApp() = default;

bool MoxenPatcherApp::OnInit()
{
    m_frontEnd = std::make_unique<WindowFrontEnd>(*this);
    m_startup = std::make_unique<PatcherStartup>(*m_frontEnd);

    std::vector<std::wstring> arguments;
    for (int i = 0; i < argc; ++i)
        arguments.push_back(argv[i].ToStdWstring());

    // A desktop user never sees standard error: the command-line parser's usage and errors are shown
    // in a box.
    SetAppDisplayName(wxT("Moxen Patcher"));
    delete wxMessageOutput::Set(new wxMessageOutputMessageBox);

    // The test hook has to be in place before start-up runs the job.
    m_testHook = WindowTestHook::CreateFromEnvironment();

    if (m_startup->Start(std::move(arguments)) != StartupResult::Running)
        return false;
    if (m_testHook)
        m_testHook->Attach(m_frontEnd->Frame());
    return true;
}

int MoxenPatcherApp::OnExit()
{
    m_testHook.reset();
    return m_startup->Finish();
}

void MoxenPatcherApp::OnFatalException()
{
    // The box and the end of the process follow from the caller: the worker's guard asks for the
    // box "Unhandled Exception" and exits with -1; the fatal-signal path ends with the signal.
    VexaUtil::WriteApplicationDump();
}

PatchMainFrame* MoxenPatcherApp::GetMainFrame() const
{
    return m_frontEnd ? m_frontEnd->Frame() : nullptr;
}

} // namespace VexaPatch
