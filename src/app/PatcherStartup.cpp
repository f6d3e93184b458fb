#include "app/PatcherStartup.h"

#include <cstdio>

#include <wx/filename.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

#include "app/PendingInterfaces.h"
#include "kernel/Messages.h"
#include "kernel/ProcessRunner.h"
#include "kernel/RunSettings.h"
#include "kernel/TextConversion.h"

namespace VexaPatch {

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
    return wxStandardPaths::Get().GetExecutablePath().ToStdWstring();
}

StartupResult PatcherStartup::Start(std::vector<std::wstring> arguments)
{
    // Sockets need no start-up on this platform.
    VexaUtil::Pending::InstallCrashHandlers(true);
    if (!OS::Pending::IsDebuggerPresent())
        VexaUtil::Pending::SetApplicationDumpName(L"patcher");

    CleanUpArguments(arguments);
    std::vector<wchar_t*> argv;
    for (std::wstring& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    ProcessCommandLine(static_cast<int>(arguments.size()), argv.data(), m_values);

    RunSettings& settings = RunSettings::Get();
    if (settings.GetInstallPath().empty())
        settings.SetInstallPath(Pending::FindInstallPath(L"ZenthraSimulator", L"Zenthra"));

    const std::wstring programPath = OwnProgramPath();
    wxSetWorkingDirectory(wxFileName(programPath).GetPath());

    if (m_values.adminSwitch) {
        if (!Pending::WriteAccessTest(settings.GetInstallPath())) {
            m_frontEnd.ShowStartupMessage(LoadMessage(132), LoadMessage(134));
            return ExitEarly();
        }
    } else if (Pending::ElevationRelaunch(programPath, m_values)) {
        return ExitEarly();
    }

    if (!m_frontEnd.CreateFrontEnd())
        return ExitEarly();

    SetPatchCallbacks(nullptr, Pending::PatchContinueCallback, m_frontEnd.GetStatusPoster());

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

StartupResult PatcherStartup::ExitEarly()
{
    // Leaving here is a normal end, not a crash: an armed exit would write a dump.
    VexaUtil::Pending::DisarmCrashHandlers();
    return StartupResult::Exit;
}

int PatcherStartup::Finish()
{
    if (m_values.onExitRequested && !m_values.onExitProgram.empty()) {
        if (int error = VexaUtil::LaunchDetached(m_values.onExitProgram); error != 0) {
            std::printf("%s%d\n", VexaUtil::ToNarrow(LoadMessage(138)).c_str(), error);
            std::fflush(stdout);
        }
    }
    VexaUtil::Pending::DisarmCrashHandlers();
    return 0;
}

} // namespace VexaPatch
