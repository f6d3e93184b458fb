// Parses arbitrary bytes as a patch catalogue. Every stored record must be complete, and its data
// URL absolute or joined to the server.
#include "kernel/TextConversion.h"
#include "kernel/VexaDataBufferMemoryStatic.h"
#include "net/PatchCatalogue.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > UINT32_MAX)
        return 0;
    static const std::wstring server = L"http://server/dir";
    VexaDataBufferMemoryStatic buffer(const_cast<uint8_t*>(data), uint32_t(size));
    VexaPatch::PatchCatalogue catalogue;
    const bool valid = catalogue.Parse(buffer, server);
    if (valid == catalogue.Records().empty())
        std::abort();
    for (const auto& [source, record] : catalogue.Records()) {
        if (source.empty() || record.targetBuild.empty() || record.patchProgramURL.empty() ||
            record.patchDataURL.empty())
            std::abort();
        const std::string narrow = VexaUtil::ToNarrow(record.patchDataURL);
        if (!VexaPatch::PatchCatalogue::IsAbsoluteDataURL(narrow) && record.patchDataURL.rfind(server, 0) != 0)
            std::abort();
    }
    return 0;
}
