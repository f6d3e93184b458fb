#include "kernel/RunSettings.h"

#include <wx/log.h>
#include <wx/string.h>
#include <wx/textfile.h>

namespace VexaPatch {

RunSettings& RunSettings::Get()
{
    // Never destroyed: threads that outlive main may still read the settings.
    static RunSettings* const settings = new RunSettings();
    return *settings;
}

void RunSettings::ResetForTesting()
{
    RunSettings& settings = Get();
    settings.m_installPath.clear();
    settings.m_patchName.clear();
    settings.m_currentBuild.clear();
    settings.m_stepTarget.clear();
    settings.m_finalBuild.clear();
    settings.m_repairMode = false;
    settings.m_standaloneMode = false;
    settings.m_downloadMode = false;
    settings.m_serverCandidates.clear();
    settings.m_buildList.clear();
}

std::string RunSettings::GetCurrentBuild()
{
    if (m_currentBuild.empty())
        m_currentBuild = PopBuild();
    return m_currentBuild;
}

void RunSettings::SetCurrentBuild(const std::string& build)
{
    m_currentBuild = build;
    UpdatePatchName();
}

void RunSettings::SetStepTarget(const std::string& build)
{
    m_stepTarget = build;
    UpdatePatchName();
}

void RunSettings::UpdatePatchName()
{
    m_patchName = GetCurrentBuild() + "_to_" + m_stepTarget;
}

void RunSettings::SetStandalone(bool standalone)
{
    m_standaloneMode = standalone;
    if (standalone)
        m_downloadMode = false;
}

void RunSettings::SetDownload(bool download)
{
    m_downloadMode = download;
    if (download)
        m_standaloneMode = false;
}

bool RunSettings::ReadServerList(const std::wstring& fileName)
{
    wxTextFile file;
    {
        // The caller reports a missing file; the toolkit's own log would show a second report.
        wxLogNull quiet;
        if (!file.Open(wxString(fileName)))
            return false;
    }
    for (size_t i = 0; i < file.GetLineCount(); ++i) {
        const wxString& line = file.GetLine(i);
        // A blank line names no server; taking it would add a candidate that can only fail and
        // would switch on download mode for nothing.
        if (!line.Strip(wxString::both).empty())
            AddServer(line.ToStdWstring());
    }
    return true;
}

std::string RunSettings::PopBuild()
{
    if (m_buildList.empty())
        return std::string();
    std::string build = m_buildList.front();
    m_buildList.pop_front();
    return build;
}

} // namespace VexaPatch
