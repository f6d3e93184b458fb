// Segment record reader on arbitrary bytes, as the repair client reads a server's records: every
// record it accepts has consistent flags, a bounded length, a key that stays inside the
// installation, and data that decodes to at most one segment.
#include "kernel/CopyData.h"
#include "kernel/VexaDataBufferMemoryDynamic.h"
#include "kernel/VexaDataBufferMemoryStatic.h"
#include "repair/AgentProtocol.h"
#include "repair/RecordKeyCheck.h"
#include "repair/SegmentKey.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// Splits the path at both "/" and "\" and reports whether any component is exactly "..": "a\..\b"
// counts, "..a" does not.
bool HasDotDot(const std::wstring& path)
{
    size_t start = 0;
    // "<=" also visits the empty component after a trailing separator; at the last component end
    // equals the size, so start becomes size + 1 and the loop stops.
    while (start <= path.size()) {
        size_t end = path.find_first_of(L"/\\", start);
        if (end == std::wstring::npos)
            end = path.size();
        if (path.compare(start, end - start, L"..") == 0)
            return true;
        start = end + 1;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace VexaPatch;
    std::vector<uint8_t> bytes(data, data + size);
    VexaDataBufferMemoryStatic connection(bytes.data(), uint32_t(bytes.size()));
    const std::set<std::wstring> exclusions = {L"repair.cks", L"unins000.exe"};
    VexaDataBufferMemoryDynamic plain;
    VexaDataBufferMemoryDynamic compressed;
    // At most 16 records per input keeps each run short.
    for (int record = 0; record < 16; ++record) {
        SegmentRecordHeader header;
        if (ReadSegmentRecordHeader(connection, header) != VEXARESULT_OK)
            break;
        // A record the client would refuse just ends reading; only an accepted key whose parsed
        // path is absolute, has a drive colon or climbs with ".." aborts.
        if (!HasConsistentFlags(header) || !HasAcceptableLength(header) ||
            !IsSafeRecordKey(L"/nonexistent/vexa-fuzz-root", header.key, exclusions))
            break;
        const SegmentKeyParts parts = ParseSegmentKey(header.key);
        if (!parts.indexValid || parts.index > MAX_SEGMENT_INDEX || parts.path.empty() ||
            parts.path[0] == L'/' || parts.path[0] == L'\\' || parts.path.find(L':') != std::wstring::npos ||
            HasDotDot(parts.path))
            std::abort();
        // Compressed bytes decode into plain, so both kinds meet the same MAX_RECORD_DATA limit.
        VexaDataBufferMemoryDynamic& target = header.compressed ? compressed : plain;
        // Emptying the buffer first keeps an earlier record's bytes out of this size check.
        target.SetSize(0);
        if (VexaUtil::CopyData(target, connection, header.length) != VEXARESULT_OK)
            break;
        if (header.compressed) {
            compressed.SetPosition(0);
            if (DecodeRecordData(plain, compressed) == VEXARESULT_OK && plain.GetSize() > MAX_RECORD_DATA)
                std::abort();
        } else if (plain.GetSize() > MAX_RECORD_DATA) {
            std::abort();
        }
    }
    return 0;
}
