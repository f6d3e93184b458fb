#include "app/ElevationRelaunch.h"

#include "kernel/CrashTrace.h"
#include "kernel/Messages.h"
#include "kernel/RunSettings.h"
#include "kernel/TextConversion.h"

#include <wx/string.h>

#include <cstdio>

namespace VexaPatch {

namespace {

// Servers and the installation path go to the elevated copy as UTF-8, the encoding its command
// line is read in, so that a path with letters beyond ASCII names the same directory there.
std::string ToCommandLineText(const std::wstring& text)
{
    return std::string(wxString(text).utf8_str());
}

// The box shown when the relaunch fails, through the process-wide message box of the front end.
void ShowProcessMessageBox(const std::wstring& text, const std::wstring& caption)
{
    // Until the process-wide message-box hook exists, the failure goes to standard error.
    std::string line = VexaUtil::ToNarrow(caption) + ": " + VexaUtil::ToNarrow(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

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
        parameters += "--server=\"";
        for (size_t i = 0; i < state.serverCandidates.size(); ++i) {
            if (i > 0)
                parameters += ";";
            parameters += ToCommandLineText(state.serverCandidates[i]);
        }
        parameters += "\" ";
    }
    parameters += "--final=" + state.finalBuild + " ";
    parameters += state.currentBuild + " \"";
    parameters += ToCommandLineText(state.installPath) + "\"";
    return parameters;
}

bool ElevationRelaunch(const std::string& program, const RelaunchState& state, const RelaunchServices& services)
{
    if (!services.hasWriteAccess || services.hasWriteAccess(state.installPath))
        return false;
    const std::string parameters = BuildRelaunchParameters(state);
    VexaUtil::CrashTrace("parm: %s", parameters.c_str());
    OS::ElevatedLaunch& launcher = services.launcher != nullptr ? *services.launcher : OS::SystemElevatedLaunch();
    if (!launcher.RunElevatedAndWait(program, parameters)) {
        const std::wstring text = LoadMessage(132);
        const std::wstring caption = LoadMessage(134);
        if (services.showMessageBox)
            services.showMessageBox(text, caption);
        else
            ShowProcessMessageBox(text, caption);
    }
    if (services.runOnExitProgram)
        services.runOnExitProgram();
    return true;
}

}  // namespace VexaPatch
