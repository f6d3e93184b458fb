#include "app/ElevationRelaunch.h"

#include "app/OnExitProgram.h"
#include "kernel/MessageBoxRequest.h"
#include "kernel/Messages.h"
#include "kernel/RunSettings.h"
#include "kernel/Trace.h"
#include "patch/ProductRegistry.h"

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

bool ElevationRelaunch(const std::string& program, const RelaunchState& state,
                       const RelaunchServices& services)
{
    const bool writable = services.hasWriteAccess ? services.hasWriteAccess(state.installPath)
                                                  : TestWriteAccess(state.installPath);
    if (writable)
        return false;
    const std::string parameters = BuildRelaunchParameters(state);
    VexaUtil::TraceA("parm: %s", parameters.c_str());
    OS::ElevatedLaunch& launcher =
        services.launcher != nullptr ? *services.launcher : OS::SystemElevatedLaunch();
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

bool ElevationRelaunch(const std::string& program, const std::wstring& onExitProgram, bool onExitRequested)
{
    RelaunchServices services;
    services.runOnExitProgram = [&] { RunOnExitProgram(onExitProgram, onExitRequested); };
    return ElevationRelaunch(program, RelaunchStateFrom(RunSettings::Get()), services);
}

} // namespace VexaPatch
