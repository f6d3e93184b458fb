// List reader on arbitrary bytes: it either refuses the file or returns records whose paths all
// stay inside the installation.
#include "patch/PatchList.h"
#include "patch/RelativePathCheck.h"

#include "FuzzTempFolder.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace FuzzSupport;
    const std::string list = TempPath("patchedFiles.txt");
    WriteFile(list, data, size);

    std::vector<VexaPatch::PatchListEntry> entries;
    const VexaPatch::PatchListResult result = VexaPatch::ReadPatchListFile(Wide(list), entries);
    if (result != VexaPatch::PatchListResult::Ok && !entries.empty())
        std::abort();
    for (const VexaPatch::PatchListEntry& entry : entries) {
        if (!VexaPatch::IsSafeRelativePath(entry.m_path))
            std::abort();
    }
    return 0;
}
