// The window patcher's application object: start-up, exit and the fatal-exception reaction.
// Start-up itself is PatcherStartup, shared with the console patcher; this class adds the window.
#pragma once

#include <memory>

#include <wx/app.h>

namespace VexaPatch {

class PatcherStartup;
class PatchMainFrame;
class WindowFrontEnd;
class WindowTestHook;

class MoxenPatcherApp : public wxApp
{
public:
    MoxenPatcherApp();
    ~MoxenPatcherApp() override;

    // Runs the shared start-up with the window as front end. False (the program ends without
    // calling OnExit) when no window is to be shown.
    bool OnInit() override;

    // Starts the on-exit program and switches crash handling off.
    int OnExit() override;

    // The fatal-exception reaction: writes the application dump (at most once per process). Called
    // by a worker thread's guard when its body throws (which then shows "Unhandled Exception" and
    // ends the process with -1) and inside the fatal-signal handler (signal-safe).
    void OnFatalException() override;

    // The window, once start-up made it; null before and after.
    PatchMainFrame* GetMainFrame() const;

private:
    std::unique_ptr<WindowFrontEnd> m_frontEnd;
    std::unique_ptr<PatcherStartup> m_startup;
    std::unique_ptr<WindowTestHook> m_testHook;

    wxDECLARE_EVENT_TABLE();
};

} // namespace VexaPatch
