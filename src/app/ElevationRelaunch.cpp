#include "app/ElevationRelaunch.h"

#include "app/OnExitProgram.h"
#include "kernel/MessageBoxRequest.h"
#include "kernel/Messages.h"
#include "kernel/RunSettings.h"
#include "kernel/Trace.h"
#include "patch/ProductRegistry.h"
#include "patch/WriteAccessAdvice.h"
#include "platform/Administrator.h"

#include <wx/defs.h>
#include <wx/string.h>

namespace VexaPatch {

namespace {

// Servers and the installation path go to the elevated copy as UTF-8, the encoding its command
// line is read in, so that a path with letters beyond ASCII names the same directory there.
std::string ToCommandLineText(const std::wstring& text)
{
    return std::string(wxString(text).utf8_str());
}

constexpr wchar_t NO_PKEXEC[] =
    L"Patching needs administrator rights for this installation, and pkexec, which asks for them, is not "
    L"installed.\nInstall it (Debian: apt-get install pkexec), or run the patcher as root.";

// Quotes one argument for the elevated copy's command-line splitting: a double quote inside becomes
// \" with the backslashes before it doubled, so that blanks and quotes survive. Backslashes at the
// very end stay single, as they always were; start-up's argument clean-up repairs the quote they
// escape.
std::string Quoted(const std::string& text)
{
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (char c : text) {
        if (c == '\\') {
            ++backslashes;
        } else {
            if (c == '"')
                quoted.append(backslashes + 1, '\\');
            backslashes = 0;
        }
        quoted += c;
    }
    return quoted + "\"";
}

// A build as it stands, or quoted when it holds a blank or a quote.
std::string Word(const std::string& text)
{
    return text.find_first_of(" \t\"") == std::string::npos ? text : Quoted(text);
}

// The box shown when the relaunch fails: OK only, no owner, through the front end's message box.
void ShowProcessMessageBox(const std::wstring& text, const std::wstring& caption)
{
    RequestMessageBox(text, caption, wxOK, wxOK);
}

} // namespace

RelaunchState RelaunchStateFrom(RunSettings& settings)
{
    RelaunchState state;
    state.repairMode = settings.GetRepairMode();
    state.serverCandidates = settings.GetServerCandidates();
    state.finalBuild = settings.GetFinalBuild();
    state.currentBuild = settings.GetCurrentBuild();
    state.installPath = settings.GetInstallPath();
    return state;
}

std::string BuildRelaunchParameters(const RelaunchState& state)
{
    std::string parameters = "--admin ";
    if (state.repairMode)
        parameters += "--repair ";
    if (!state.serverCandidates.empty()) {
        std::string servers;
        for (size_t i = 0; i < state.serverCandidates.size(); ++i) {
            if (i > 0)
                servers += ";";
            servers += ToCommandLineText(state.serverCandidates[i]);
        }
        parameters += "--server=" + Quoted(servers) + " ";
    }
    parameters += "--final=" + Word(state.finalBuild) + " ";
    parameters += Word(state.currentBuild) + " ";
    parameters += Quoted(ToCommandLineText(state.installPath));
    return parameters;
}

bool ElevationRelaunch(const std::string& program, const RelaunchState& state,
                       const RelaunchServices& services, int* exitStatus)
{
    const WriteAccessResult access = services.checkWriteAccess ? services.checkWriteAccess(state.installPath)
                                                               : CheckWriteAccess(state.installPath);
    if (access.Passed())
        return false;
    auto showBox = [&services](const std::wstring& text, const std::wstring& caption) {
        if (services.showMessageBox)
            services.showMessageBox(text, caption);
        else
            ShowProcessMessageBox(text, caption);
    };
    auto runOnExitProgram = [&services] {
        if (services.runOnExitProgram)
            services.runOnExitProgram();
    };
    const bool administrator = services.isAdministrator ? services.isAdministrator() : OS::IsAdministrator();
    if (administrator) {
        // pkexec would only start the same process with the same rights, and fail the same way.
        showBox(WriteAccessBoxText(access, true), WriteAccessBoxCaption(true));
        runOnExitProgram();
        if (exitStatus != nullptr)
            *exitStatus = RELAUNCH_FAILED;
        return true;
    }
    const std::string parameters = BuildRelaunchParameters(state);
    VexaUtil::TraceA("parm: %s", parameters.c_str());
    OS::ElevatedLaunch& launcher =
        services.launcher != nullptr ? *services.launcher : OS::SystemElevatedLaunch();
    const OS::ElevatedResult result = launcher.RunElevatedAndWait(program, parameters);
    if (exitStatus != nullptr)
        *exitStatus = result.outcome == OS::ElevatedResult::Ran ? result.exitCode : RELAUNCH_FAILED;
    if (result.outcome != OS::ElevatedResult::Ran) {
        // Without pkexec there is nobody to ask: box 132 would blame the user's rights.
        const std::wstring text =
            result.outcome == OS::ElevatedResult::NoLauncher
                ? std::wstring(NO_PKEXEC) + L"\n\n" + WriteAccessAdvice(access, false)
                : WriteAccessBoxText(access, false);
        showBox(text, WriteAccessBoxCaption(false));
    }
    runOnExitProgram();
    return true;
}

bool ElevationRelaunch(const std::string& program, const std::wstring& onExitProgram, bool onExitRequested,
                       int* exitStatus)
{
    RelaunchServices services;
    services.runOnExitProgram = [&] { RunOnExitProgram(onExitProgram, onExitRequested); };
    return ElevationRelaunch(program, RelaunchStateFrom(RunSettings::Get()), services, exitStatus);
}

} // namespace VexaPatch
