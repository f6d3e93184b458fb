// Start-up and exit of the patcher, shared by both front ends (the window and the console). What
// differs between them is behind PatcherFrontEnd; everything else (crash handling, the command
// line, the installation, elevation, the callbacks, locate and the decision to start the job)
// happens here, in the same order for both.
//
// Start-up and exit run on the user-interface thread (the main thread of the console patcher).
#pragma once

#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/LocateInstallation.h"
#include "kernel/MessageBoxRequest.h"
#include "kernel/StatusMessage.h"
#include "kernel/WorkerEvents.h"

namespace VexaPatch {

// The front end's part of start-up. LocateHost asks the user for the installation and enables
// the controls that locate enables.
class PatcherFrontEnd : public LocateHost
{
public:
    // How the front end shows message boxes that any code asks for (RequestMessageBox); installed
    // first, so that even the boxes of start-up (elevation, write access) go through it.
    virtual MessageBoxHook GetMessageBoxHook() = 0;
    // Creates and shows the front end. False when it cannot; start-up then ends.
    virtual bool CreateFrontEnd() = 0;
    // Where status messages and worker events go once the front end exists (any thread may call
    // them).
    virtual StatusMessageCallback GetStatusPoster() = 0;
    virtual WorkerEventPoster GetWorkerEventPoster() = 0;
    // Locate has run: show `installPath`.
    virtual void ShowInstallPath() = 0;
    // Starts the patch job now, as the start button would.
    virtual void StartJob() = 0;
    // Standalone mode only: true when the front end lets the user start the job (the window's
    // start button); false when start-up is to start it at once.
    virtual bool WaitsForUserInStandalone() const = 0;
    // No job can run: the start control is disabled.
    virtual void RefuseJob() = 0;
};

// What start-up decided; the front end's event loop runs only for Running.
enum class StartupResult {
    Exit,    // leave at once (no window, elevated copy started, or a start-up failure)
    Running, // the front end is up; the job runs or waits for the user
};

class PatcherStartup
{
public:
    explicit PatcherStartup(PatcherFrontEnd& frontEnd);

    // Repairs arguments that the platform's splitting of a quoted directory ending in a
    // separator leaves with a stray trailing quote: every argument of at least two characters
    // ending in backslash and double quote loses the quote.
    static void CleanUpArguments(std::vector<std::wstring>& arguments);

    // The whole start-up: crash handling, the message box hook, argument clean-up, command line, installation
    // from the registry, current directory, elevation (or the elevated copy's own write check), the front
    // end, the status callbacks and worker event poster, locate, and then the job is started, left to the
    // user, or refused with "No valid patch operation was specified. Patching aborted.". `arguments[0]` is
    // the program as started.
    StartupResult Start(std::vector<std::wstring> arguments);

    // The exit: starts the on-exit program when one was asked for, removes the hooks, switches
    // crash handling off. Returns the exit code 0.
    int Finish();

    const ApplicationValues& GetApplicationValues() const { return m_values; }

    // After Start returned Exit: the status to exit with, the elevated copy's own when one ran,
    // otherwise 1.
    int ExitStatus() const { return m_exitStatus; }

    // The program's own file, from the operating system (not from argument 0, which may be a bare
    // name found through PATH).
    static std::wstring OwnProgramPath();

private:
    StartupResult ExitEarly();

    PatcherFrontEnd& m_frontEnd;
    ApplicationValues m_values;
    int m_exitStatus = 1;
    // The application's reference to the socket manager, held from start-up to exit.
    bool m_holdsSocketManager = false;
    void ReleaseSockets();
};

} // namespace VexaPatch
