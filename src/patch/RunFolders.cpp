/*
 * Hands out one private folder per base folder for this run. Each folder is remembered under the
 * base's system spelling and reused while it still exists as a directory. A folder that has
 * vanished is made again and replaces the remembered one. RemoveFoldersOfEndedRuns sweeps the
 * temporary folder and, when one is given, the installation.
 */
#include "patch/RunFolders.h"

#include "kernel/FileUtil.h"
#include "kernel/TextConversion.h"
#include "patch/EngineFiles.h"
#include "platform/SystemPath.h"
#include "platform/TemporaryFolder.h"

#include <map>

namespace VexaPatch {

namespace {

// Base folder (as the system spells it) -> this run's folder in it.
std::map<std::string, std::wstring>& Folders()
{
    static std::map<std::string, std::wstring> folders;
    return folders;
}

} // namespace

std::wstring RunFolderIn(const std::wstring& base)
{
    const std::string system = EngineFiles::SystemPath(base);
    auto known = Folders().find(system);
    // Reused only while it is still a directory; otherwise a new folder is made and the map entry
    // is overwritten.
    if (known != Folders().end() && VexaUtil::IsDirectory(known->second))
        return known->second;
    if (!VexaUtil::IsDirectory(base) && !VexaUtil::MakeDirectory(base))
        return std::wstring();
    const std::string made = OS::MakeRunFolder(system);
    if (made.empty())
        return std::wstring();
    return Folders()[system] = OS::FromSystemPath(made);
}

void RemoveFoldersOfEndedRuns(const std::wstring& installDirectory)
{
    OS::RemoveFoldersOfEndedRuns(OS::TemporaryFolder());
    // With an empty install directory, only the temporary folder is swept.
    if (!installDirectory.empty())
        OS::RemoveFoldersOfEndedRuns(EngineFiles::SystemPath(installDirectory));
}

} // namespace VexaPatch
