// A repair client's summary upload as the server reads it, entry by entry into the record planner,
// on arbitrary bytes: it ends without crashing, never reads past the input, and every planned
// record is one a client would accept, deletions only for paths matching the pattern.
#include "kernel/VexaDataBufferMemoryStatic.h"
#include "repair/FileTreeSummary.h"
#include "repair/MatchWildcard.h"
#include "repair/RecordKeyCheck.h"
#include "repair/SegmentKey.h"
#include "repair/SegmentRecordPlanner.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

using namespace VexaPatch;

const ReferenceSegments& Reference()
{
    static const ReferenceSegments reference = [] {
        FileTreeSummary::Entries entries;
        for (const wchar_t* key : {L"a.bin#000", L"a.bin#001", L"bin\\b.exe#000", L"c#d\\e.txt#000"})
            entries.emplace(key, SegmentEntry{key, 7, 0, false});
        return ReferenceSegments(entries);
    }();
    return reference;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> bytes(data, data + size);
    VexaDataBufferMemoryStatic input(bytes.data(), uint32_t(bytes.size()));
    const std::set<std::wstring> exclusions{L"unins000.*", L"repair.cks"};
    const std::set<std::wstring> deletions{L"saves\\*"};
    SegmentRecordPlanner planner(Reference(), exclusions, deletions);
    uint32_t count = 0;
    if (FileTreeSummary::ReadHeader(input, count) == VEXARESULT_OK) {
        SegmentEntry entry;
        for (uint32_t i = 0; i < count && FileTreeSummary::ReadEntry(input, entry, 1024) == VEXARESULT_OK; ++i) {
            if (entry.name.size() > 1024)
                std::abort();
            planner.AddClientEntry(entry.name, entry.checksum);
        }
    }
    if (input.GetPosition() > size)
        std::abort();
    for (const PlannedRecord& record : planner.Records()) {
        if (!IsPlainRecordKey(record.key) || IsExcluded(exclusions, ParseSegmentKey(record.key).path))
            std::abort();
        if (record.kind == PlannedRecord::Delete && !IsExcluded(deletions, ParseSegmentKey(record.key).path))
            std::abort();
        if ((record.kind == PlannedRecord::Data) != (record.checksum != 0))
            std::abort();
    }
    return 0;
}
