// One record of a patch catalogue: the step from the build it is filed under to its target build.
#pragma once

#include <string>

namespace VexaPatch {

struct PatchRecord
{
    // Build the archive produces.
    std::string targetBuild;
    // URL of a patch program; required by the catalogue, kept, not otherwise used.
    std::wstring patchProgramURL;
    // URL of the patch archive; absolute once the catalogue is loaded.
    std::wstring patchDataURL;
    // SHA-256 of the patch archive as the catalogue states it (hexadecimal, as written); empty
    // when the record has none.
    std::string patchDataSHA256;

    bool operator==(const PatchRecord&) const = default;
};

} // namespace VexaPatch
