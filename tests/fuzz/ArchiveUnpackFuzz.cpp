// Archive unpacker on arbitrary bytes: whatever the archive says, nothing may appear outside
// the unpack folder.
#include "patch/PatchArchive.h"

#include "FuzzTempFolder.h"

#include <cstdint>
#include <filesystem>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace FuzzSupport;
    const std::string archive = TempPath("archive.zip");
    const std::string jail = TempPath("jail");
    const std::string unpack = jail + "/deep/out";
    std::error_code ignored;
    std::filesystem::remove_all(jail, ignored);
    std::filesystem::create_directories(unpack);
    WriteFile(archive, data, size);

    VexaPatch::UnpackPatchArchive(Wide(archive), Wide(unpack));

    // The jail holds "deep" and "deep/out" and nothing else outside the unpack folder.
    size_t outside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(jail))
        outside += entry.path().filename() == "deep" ? 0 : 1;
    for (const auto& entry : std::filesystem::directory_iterator(jail + "/deep"))
        outside += entry.path().filename() == "out" ? 0 : 1;
    if (outside != 0 || std::filesystem::exists("/tmp/evil.txt"))
        std::abort();
    std::filesystem::remove_all(jail, ignored);
    return 0;
}
