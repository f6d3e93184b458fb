/*
 * Builds the path of a patch step's archive from the run settings' patch name. The name is
 * accepted only when it is two runs of decimal digits joined by "_to_", so the file name cannot
 * lead out of this run's folder.
 */
#include "patch/TempArchivePath.h"

#include "kernel/FileUtil.h"
#include "kernel/RunSettings.h"
#include "kernel/TextConversion.h"
#include "patch/RunFolders.h"
#include "platform/SystemPath.h"
#include "platform/TemporaryFolder.h"

namespace VexaPatch {

namespace {

bool IsPlainBuild(const std::string& text)
{
    if (text.empty() || text.size() > 32)
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

} // namespace

bool IsPlainPatchName(const std::string& patchName)
{
    // Splits at the first "_to_": "40761_to_41866" gives "40761" and "41866". "1_to_2_to_3" fails
    // because "2_to_3" is not all digits.
    const size_t separator = patchName.find("_to_");
    return separator != std::string::npos && IsPlainBuild(patchName.substr(0, separator)) &&
           IsPlainBuild(patchName.substr(separator + 4));
}

bool TempArchivePath(std::wstring& path)
{
    // Cleared first, so every false return leaves the path empty.
    path.clear();
    const std::string& patchName = RunSettings::Get().GetPatchName();
    if (!IsPlainPatchName(patchName))
        return false;
    const std::wstring folder = RunFolderIn(OS::FromSystemPath(OS::TemporaryFolder()));
    if (folder.empty())
        return false;
    path = VexaUtil::JoinPath(folder, VexaUtil::ToWide(patchName) + L".zip");
    return true;
}

} // namespace VexaPatch
