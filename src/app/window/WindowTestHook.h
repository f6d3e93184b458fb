// A test-only remote control of the window, switched on by the environment variable
// VEXA_WINDOW_TEST_DIR (a directory the test owns); a normal run never creates it.
//
// Protocol: the hook writes "ready" into the directory once the window is up. The test writes
// one command line into "command" (atomically, by renaming); the hook runs it on the
// user-interface thread, deletes "command" and writes its answer into "reply" (again by renaming).
// Commands:
//   status LEVEL TEXT   send a status message from another thread ("\n" in TEXT is a line break)
//   installed           the scripted job reports one installed patch (event 16)
//   gauge VALUE         a worker sets the gauge to VALUE (of its range)
//   finish              the scripted job ends with "Patching completed."
//   news URL            the news page loads URL instead of the news host
//   dump                answer with the window's state, one "key=value" a line (see .cpp)
// The answer comes only after every event the command caused has been handled by the window.
//
// With VEXA_WINDOW_TEST_JOB=scripted the start button runs a scripted job in place of the patch
// job: it runs until the user cancels (then "Patching aborted.") or the test says "finish".
#pragma once

#include <memory>
#include <string>

#include <wx/timer.h>

namespace VexaPatch {

class PatchMainFrame;

class WindowTestHook : public wxEvtHandler
{
public:
    // Null unless VEXA_WINDOW_TEST_DIR is set. Installs the scripted job and the question
    // observer at once, before start-up can start a job. User-interface thread.
    static std::unique_ptr<WindowTestHook> CreateFromEnvironment();

    ~WindowTestHook() override;

    // Starts listening for commands to this window. User-interface thread.
    void Attach(PatchMainFrame* frame);

private:
    explicit WindowTestHook(const std::string& directory);

    void OnPoll(wxTimerEvent& event);
    void RunCommand(const std::string& line);
    void Reply(const std::string& text);
    std::string Dump() const;

    std::string m_directory;
    wxTimer m_timer;
    bool m_busy = false;
};

} // namespace VexaPatch
