#include "app/PatcherStartup.h"

#include <unistd.h>

#include <cstdlib>

#include <wx/app.h>
#include <wx/defs.h>
#include <wx/utils.h>

#include "app/ElevationRelaunch.h"
#include "app/OnExitProgram.h"
#include "kernel/ConsoleOutput.h"
#include "kernel/CrashHandler.h"
#include "kernel/Messages.h"
#include "kernel/RunSettings.h"
#include "kernel/SystemLog.h"
#include "kernel/TextConversion.h"
#include "kernel/wxGuardedThread.h"
#include "net/CPSocketManager.h"
#include "patch/APThread.h"
#include "patch/ProductRegistry.h"
#include "patch/WriteAccessAdvice.h"
#include "platform/Administrator.h"
#include "platform/ConsoleSignals.h"
#include "platform/DebugOutput.h"
#include "platform/Debugger.h"
#include "platform/OwnProgram.h"
#include "platform/SystemPath.h"

namespace VexaPatch {

namespace {

// Called by the crash handling inside the fatal-signal handler, on the faulting thread: the
// application's fatal-exception reaction writes the dump. A dialog cannot be shown safely there (the
// toolkit may be in the middle of the very call that faulted), so the user is told on the standard
// error stream, the one output a signal handler may use; the process then ends with the signal.
void FatalSignalReaction()
{
    if (wxAppConsole* app = wxAppConsole::GetInstance())
        app->OnFatalException();
    static const char text[] = "Fatal Error: Unhandled Exception\n";
    ssize_t written = write(STDERR_FILENO, text, sizeof(text) - 1);
    (void)written;
}

} // namespace

PatcherStartup::PatcherStartup(PatcherFrontEnd& frontEnd) : m_frontEnd(frontEnd) {}

void PatcherStartup::CleanUpArguments(std::vector<std::wstring>& arguments)
{
    for (std::wstring& argument : arguments) {
        const size_t n = argument.size();
        if (n >= 2 && argument[n - 2] == L'\\' && argument[n - 1] == L'"')
            argument.pop_back();
    }
}

std::wstring PatcherStartup::OwnProgramPath()
{
    // The toolkit would convert the name with the locale's character set; the system's is UTF-8.
    return OS::FromSystemPath(OS::OwnProgramPath());
}

StartupResult PatcherStartup::Start(std::vector<std::wstring> arguments)
{
    // The socket library needs no start-up on this platform. The toolkit's fatal-exception handling is
    // switched on before the crash handlers are installed, so that fatal signals reach the crash handlers
    // (which call the application's reaction) and not the toolkit's own signal handler.
    OS::IgnoreBrokenPipe();
    // Developer trace lines are not for the user: they go to the controlling pipe when a tool
    // listens, to standard error when VEXA_TRACE is set, and nowhere else.
    const char* trace = std::getenv("VEXA_TRACE");
    VexaUtil::ConsoleOutput::Get().SetFallback(trace != nullptr && *trace != '\0' ? STDERR_FILENO : -1);
    OS::SetDebugOutputToTerminal(false);
    // An administrator's log of the run, when VEXA_LOG_DIR names its folder: every trace line from
    // here on is copied into it. A folder that cannot serve is reported once the status messages
    // have somewhere to go, and the run goes on without the log.
    std::wstring logProblem;
    const char* logFolder = std::getenv("VEXA_LOG_DIR");
    if (logFolder != nullptr && *logFolder != '\0')
        VexaUtil::OpenAnalysisLogIn(OS::FromSystemPath(logFolder), L"MoxenPatcher", logProblem);
    const bool debugged = OS::IsDebuggerPresent();
    if (!debugged)
        HandleFatalExceptions(true);
    VexaUtil::InstallCrashHandlers(true);
    // One worker thread serves every socket of the run (the repair client's connection).
    AcquireSocketManager(1);
    m_holdsSocketManager = true;
    if (!debugged) {
        VexaUtil::SetApplicationDumpName(L"patcher");
        VexaUtil::SetFatalExceptionHandler(FatalSignalReaction);
    }
    SetMessageBoxHook(m_frontEnd.GetMessageBoxHook());

    CleanUpArguments(arguments);
    std::vector<wchar_t*> argv;
    for (std::wstring& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    ProcessCommandLine(static_cast<int>(arguments.size()), argv.data(), m_values);

    RunSettings& settings = RunSettings::Get();
    if (settings.GetInstallPath().empty())
        settings.SetInstallPath(FindInstallPath(PRODUCT_KEY_NAME, PRODUCT_CLASS_NAME));

    const std::wstring programPath = OwnProgramPath();
    OS::EnterOwnProgramFolder();

    if (m_values.adminSwitch) {
        if (const WriteAccessResult access = CheckWriteAccess(settings.GetInstallPath()); !access.Passed()) {
            const bool administrator = OS::IsAdministrator();
            RequestMessageBox(WriteAccessBoxText(access, administrator), WriteAccessBoxCaption(administrator),
                              wxOK, wxOK);
            return ExitEarly();
        }
    } else if (ElevationRelaunch(OS::ToSystemPath(programPath), m_values.onExitProgram,
                                 m_values.onExitRequested, &m_exitStatus)) {
        return ExitEarly();
    }

    if (!m_frontEnd.CreateFrontEnd())
        return ExitEarly();

    SetPatchCallbacks(nullptr, PatchContinueCallback, m_frontEnd.GetStatusPoster());
    SetWorkerEventPoster(m_frontEnd.GetWorkerEventPoster());
    if (!logProblem.empty())
        SendStatusMessage(StatusWarning, logProblem);

    LocateInstallation(programPath, false, m_frontEnd);
    m_frontEnd.ShowInstallPath();

    if (settings.GetDownloadMode() || settings.GetRepairMode()) {
        m_frontEnd.StartJob();
    } else if (!settings.GetStandaloneMode()) {
        m_frontEnd.RefuseJob();
        SendStatusMessage(StatusError, L"No valid patch operation was specified. Patching aborted.");
    } else if (!m_frontEnd.WaitsForUserInStandalone()) {
        m_frontEnd.StartJob();
    }
    return StartupResult::Running;
}

void PatcherStartup::ReleaseSockets()
{
    if (m_holdsSocketManager) {
        m_holdsSocketManager = false;
        ReleaseSocketManager();
    }
}

StartupResult PatcherStartup::ExitEarly()
{
    ReleaseSockets();
    // Leaving here is a normal end, not a crash: an armed exit would write a dump.
    SetMessageBoxHook(nullptr);
    VexaUtil::SetConsoleCancelHook(nullptr);
    VexaUtil::DisarmCrashHandlers();
    return StartupResult::Exit;
}

int PatcherStartup::Finish()
{
    RunOnExitProgram(m_values.onExitProgram, m_values.onExitRequested);
    ReleaseSockets();
    SetPatchCallbacks(nullptr, nullptr, nullptr);
    SetWorkerEventPoster(nullptr);
    SetMessageBoxHook(nullptr);
    VexaUtil::SetConsoleCancelHook(nullptr);
    VexaUtil::DisarmCrashHandlers();
    return 0;
}

} // namespace VexaPatch
