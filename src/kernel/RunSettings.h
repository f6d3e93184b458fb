// The run settings: what this run of the patcher works on and how. One object per process, made on
// first use and never destroyed.
//
// No operation takes a lock. The settings are written on the user-interface thread during start-up
// and by the patch job on its worker thread while it runs; the user-interface thread leaves them
// alone while a job runs.
#pragma once

#include <deque>
#include <string>
#include <vector>

namespace VexaPatch {

class RunSettings
{
public:
    // The process-wide object.
    static RunSettings& Get();

    // Puts the process-wide object back to its initial state. For tests only.
    static void ResetForTesting();

    RunSettings(const RunSettings&) = delete;
    RunSettings& operator=(const RunSettings&) = delete;

    // Installation directory; usually ends with a separator.
    const std::wstring& GetInstallPath() const { return m_installPath; }
    void SetInstallPath(const std::wstring& path) { m_installPath = path; }

    // The build the installation is at. When it is empty, the next candidate of the build list is
    // taken first (the patch name is not recomputed then), so emptying the current build makes the
    // next read fall back to the next candidate.
    std::string GetCurrentBuild();
    // Sets the current build, then the patch name from GetCurrentBuild(): setting an empty build
    // therefore pulls the next candidate out of the build list at once.
    void SetCurrentBuild(const std::string& build);

    // Target build of the patch step under way; setting it recomputes the patch name.
    const std::string& GetStepTarget() const { return m_stepTarget; }
    void SetStepTarget(const std::string& build);

    // Build at which the download loop stops.
    const std::string& GetFinalBuild() const { return m_finalBuild; }
    void SetFinalBuild(const std::string& build) { m_finalBuild = build; }

    // Current build + "_to_" + step target; names the temporary archive of a step.
    const std::string& GetPatchName() const { return m_patchName; }

    bool GetRepairMode() const { return m_repairMode; }
    void SetRepair(bool repair) { m_repairMode = repair; }

    // Standalone and download mode are never both on: switching one on switches the other off;
    // switching one off leaves the other alone.
    bool GetStandaloneMode() const { return m_standaloneMode; }
    void SetStandalone(bool standalone);
    bool GetDownloadMode() const { return m_downloadMode; }
    void SetDownload(bool download);

    // Patch server names or addresses, in the order given.
    const std::vector<std::wstring>& GetServerCandidates() const { return m_serverCandidates; }
    void AddServer(const std::wstring& server) { m_serverCandidates.push_back(server); }

    // Appends every non-blank line of a text file (the toolkit's default encoding) as a server
    // candidate, in order. False, with nothing added, when the file cannot be opened.
    bool ReadServerList(const std::wstring& fileName);

    // Candidate builds of the installation, first candidate first.
    const std::deque<std::string>& GetBuildList() const { return m_buildList; }
    void AddBuild(const std::string& build) { m_buildList.push_back(build); }
    // Removes and returns the first candidate; empty when there is none.
    std::string PopBuild();

private:
    RunSettings() = default;
    void UpdatePatchName();

    std::wstring m_installPath;
    std::string m_patchName;
    std::string m_currentBuild;
    std::string m_stepTarget;
    std::string m_finalBuild;
    bool m_repairMode = false;
    bool m_standaloneMode = false;
    bool m_downloadMode = false;
    std::vector<std::wstring> m_serverCandidates;
    std::deque<std::string> m_buildList;
};

} // namespace VexaPatch
