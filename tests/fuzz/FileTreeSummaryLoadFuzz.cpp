// Checksum file reader on arbitrary bytes: it ends without crashing or looping long, keeps no key
// longer than the format allows, and what it keeps saves and loads back to the same summary.
#include "kernel/VexaDataBufferMemoryDynamic.h"
#include "kernel/VexaDataBufferMemoryStatic.h"
#include "repair/FileTreeSummary.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using VexaPatch::FileTreeSummary;
    std::vector<uint8_t> bytes(data, data + size);
    VexaDataBufferMemoryStatic input(bytes.data(), uint32_t(bytes.size()));
    FileTreeSummary summary;
    const VEXARESULT result = summary.Load(input);
    const bool ownMagic = size >= 4 && std::memcmp(data, "0stf", 4) == 0;
    if (!ownMagic && summary.GetCount() != 0)
        std::abort(); // a foreign file leaves the summary empty
    if (result == VEXARESULT_OK && size < 8)
        std::abort();
    const FileTreeSummary::Entries entries = summary.GetEntries();
    for (const auto& [key, entry] : entries) {
        if (key.size() > FileTreeSummary::MAX_KEY_LENGTH || key != entry.name || entry.seen)
            std::abort();
    }

    VexaDataBufferMemoryDynamic saved;
    if (summary.Save(saved) != VEXARESULT_OK)
        std::abort();
    saved.SetPosition(0);
    FileTreeSummary again;
    if (again.Load(saved) != VEXARESULT_OK)
        std::abort();
    const FileTreeSummary::Entries reloaded = again.GetEntries();
    if (reloaded.size() != entries.size())
        std::abort();
    for (const auto& [key, entry] : entries) {
        auto found = reloaded.find(key);
        if (found == reloaded.end() || found->second.checksum != entry.checksum ||
            found->second.time != entry.time)
            std::abort();
    }
    return 0;
}
