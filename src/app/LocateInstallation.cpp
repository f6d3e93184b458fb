#include "app/LocateInstallation.h"

#include <wx/string.h>

#include "kernel/FileUtil.h"
#include "kernel/Messages.h"
#include "kernel/RunSettings.h"
#include "kernel/StatusMessage.h"
#include "kernel/StepGuard.h"
#include "kernel/TextConversion.h"
#include "kernel/VexaResult.h"
#include "patch/ProcessPatchPayload.h"
#include "patch/ProductRegistry.h"
#include "patch/StepJournal.h"

namespace VexaPatch {

namespace {

bool IsSeparator(wchar_t c)
{
    return c == L'/' || c == L'\\';
}

} // namespace

std::wstring InstallDirectoryFromMainProgram(const std::wstring& chosenFile)
{
    size_t end = chosenFile.size();
    while (end > 0 && !IsSeparator(chosenFile[end - 1]))
        --end;
    std::wstring directory = chosenFile.substr(0, end);
    if (directory.size() >= 4 && directory.compare(directory.size() - 4, 3, L"bin") == 0 &&
        (directory.size() == 4 || IsSeparator(directory[directory.size() - 5]))) {
        directory.resize(directory.size() - 4);
        if (directory.empty())
            directory = chosenFile.substr(0, 1); // "/bin/Zenthra.exe": the root itself
    }
    return directory;
}

bool LocateInstallation(const std::wstring& programPath, bool browse, LocateHost& host)
{
    PatchPayload& payload = GetPatchPayload();
    const VEXARESULT opened = payload.Open(programPath);
    if (opened == VEXARESULT_NOT_SUPPORTED)
        return false;
    if (opened != VEXARESULT_OK) {
        SendStatusMessage(StatusError, LoadMessage(181));
        return false;
    }
    host.EnableBrowse();

    RunSettings& settings = RunSettings::Get();
    std::wstring candidate;
    // The installation that is checked here is the one the job patches: the directory from the
    // command line, else the registered one (start-up has put either into installPath).
    if (!browse)
        candidate = settings.GetInstallPath();
    if (!browse && candidate.empty())
        candidate = FindInstallPath(PRODUCT_KEY_NAME, PRODUCT_CLASS_NAME);
    while (candidate.empty()) {
        if (!browse)
            SendStatusMessage(StatusError,
                              L"Unable to determine Zenthra installation path. Requesting user to "
                              L"specify installation location.\n");
        std::wstring chosen;
        if (!host.AskForMainProgram(chosen)) {
            SendStatusMessage(
                StatusError,
                L"Unable to determine installation location. Aborted patching at user's request.");
            return false;
        }
        candidate = InstallDirectoryFromMainProgram(chosen);
        settings.SetInstallPath(candidate);
    }

    // A step that an earlier run left half done would make the installation look like no build.
    {
        // Rolling a step back is a step too: no signal may cut it short.
        const VexaUtil::StepGuard step;
        RecoverInterruptedStep(candidate);
    }
    const std::wstring launcher = VexaUtil::JoinPath(candidate, L"bin/Launcher.exe");
    std::vector<std::string> builds;
    if (VexaUtil::FileExists(launcher))
        builds = payload.FindApplicableSources(candidate);
    if (builds.empty()) {
        SendStatusMessage(StatusError, LoadMessage(184));
        return false;
    }

    // Builds left from the command line or an earlier locate would otherwise come first. The list
    // may hold empty entries ("39000,,38000,"), so it is emptied by its size, not by its contents.
    while (!settings.GetBuildList().empty())
        settings.PopBuild();
    settings.SetCurrentBuild(std::string());
    settings.SetStepTarget(std::string());
    settings.SetFinalBuild(std::string());
    settings.SetRepair(false);
    settings.SetStandalone(true);
    for (const std::string& build : builds)
        settings.AddBuild(build);

    SendStatusMessage(StatusInfo, LoadMessage(187));
    host.EnableStart();
    const std::string current = settings.GetCurrentBuild();
    if (!current.empty()) {
        const std::wstring format = LoadMessage(188);
        SendStatusMessage(
            StatusInfo,
            wxString::Format(wxString(format), wxString(VexaUtil::ToWide(current))).ToStdWstring());
    }
    SendStatusMessage(StatusInfo, std::wstring());
    return true;
}

} // namespace VexaPatch
