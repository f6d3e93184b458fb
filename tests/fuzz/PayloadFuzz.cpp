// Payload reader on an arbitrary file: opening, every lookup, extraction and the signature check
// must stay within the file and never crash.
#include "patch/PatchPayload.h"
#include "patch/PayloadSignature.h"

#include "FuzzTempFolder.h"

#include <cstdint>
#include <filesystem>
#include <set>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace FuzzSupport;
    const std::string file = TempPath("patcher");
    const std::string install = TempPath("install");
    static const bool prepared = [&] {
        std::filesystem::create_directories(install + "/bin");
        const uint8_t exe[] = "Zenthra";
        WriteFile(install + "/bin/Zenthra.exe", exe, sizeof exe - 1);
        return true;
    }();
    (void)prepared;
    WriteFile(file, data, size);

    VexaPatch::PatchPayload payload;
    if (payload.Open(Wide(file)) != VEXARESULT_OK)
        return 0;
    std::vector<VexaPatch::PayloadEntry> entries;
    payload.ReadEntries(entries);
    payload.FindApplicableSources(Wide(install));
    // A valid signature describes the directory as it is read.
    const VexaPatch::PayloadVerification verification = VexaPatch::VerifyPayloadSignature(payload);
    if (verification.m_status == VexaPatch::PayloadVerification::PAYLOAD_SIGNED &&
        (verification.m_entries.size() != entries.size() || verification.m_digests.size() != entries.size()))
        std::abort();
    std::set<std::string> seen;
    for (const VexaPatch::PayloadEntry& entry : entries) {
        // Lookups by source build find the first entry of that build.
        if (!seen.insert(entry.m_sourceBuild).second)
            continue;
        if (payload.GetTargetBuild(entry.m_sourceBuild) != entry.m_targetBuild)
            std::abort();
        const std::string output = TempPath("extracted.zip");
        if (payload.ExtractPatch(entry.m_sourceBuild, Wide(output)) == VEXARESULT_OK &&
            std::filesystem::file_size(output) != entry.m_dataSize)
            std::abort();
        std::error_code ignored;
        std::filesystem::remove(output, ignored);
    }
    return 0;
}
