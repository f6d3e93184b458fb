// The repair server's choice of records: data for missing and differing segments, truncations,
// deletions only by pattern, nothing for excluded paths or keys a client could not act on.
#include "repair/SegmentRecordPlanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace VexaPatch;

// A reference tree: a.bin in three segments, two one-segment files, and unreadable.bin, whose
// checksum 0 leaves it out of the data records listed in `all`.
FileTreeSummary::Entries Reference()
{
    FileTreeSummary::Entries entries;
    for (const auto& [key, checksum] : std::vector<std::pair<std::wstring, uint32_t>>{
             {L"a.bin#000", 10}, {L"a.bin#001", 11}, {L"a.bin#002", 12}, {L"bin\\Zenthra.exe#000", 20},
             {L"sub\\c.dat#000", 30}, {L"unreadable.bin#000", 0}}) {
        entries.emplace(key, SegmentEntry{key, checksum, 0, false});
    }
    return entries;
}

// Renders each record as kind, key and checksum; the expected truncations and deletions carry
// checksum 0.
std::vector<std::wstring> Describe(const std::vector<PlannedRecord>& records)
{
    std::vector<std::wstring> lines;
    for (const PlannedRecord& record : records) {
        const wchar_t* kind = record.kind == PlannedRecord::Data       ? L"data "
                              : record.kind == PlannedRecord::Truncate ? L"truncate "
                                                                       : L"delete ";
        lines.push_back(kind + record.key + L" " + std::to_wstring(record.checksum));
    }
    return lines;
}

struct PlanCase
{
    const char* name;
    std::vector<std::pair<std::wstring, uint32_t>> client;
    std::set<std::wstring> deletions;
    std::vector<std::wstring> expected;
};

TEST(SegmentRecordPlanner, ChoosesRecordsByCase)
{
    const std::vector<std::wstring> all = {L"data a.bin#000 10", L"data a.bin#001 11", L"data a.bin#002 12",
                                           L"data bin\\Zenthra.exe#000 20", L"data sub\\c.dat#000 30"};
    const std::vector<std::pair<std::wstring, uint32_t>> same = {{L"a.bin#000", 10}, {L"a.bin#001", 11},
                                                                 {L"a.bin#002", 12}, {L"bin\\Zenthra.exe#000", 20},
                                                                 {L"sub\\c.dat#000", 30}};
    // A client holding every reference segment plus the given extra ones.
    auto with = [&](std::vector<std::pair<std::wstring, uint32_t>> extra) {
        auto client = same;
        client.insert(client.end(), extra.begin(), extra.end());
        return client;
    };
    // a.bin#004 lies past the reference's last segment #002, so a.bin is cut at #003. sub\c.dat is
    // cut once at #001 however many segments follow. One delete covers both segments of saves\s1.
    // Excluded unins000.dat and repair.cks, and keys with "..", a drive, a leading backslash, no
    // "#" or a bad index are skipped, even under "*".
    const std::vector<PlanCase> cases = {
        {"empty client gets everything", {}, {}, all},
        {"identical client gets nothing", same, {}, {}},
        {"differing and missing segments",
         {{L"a.bin#000", 10}, {L"a.bin#001", 99}, {L"bin\\Zenthra.exe#000", 20}, {L"sub\\c.dat#000", 30}},
         {},
         {L"data a.bin#001 11", L"data a.bin#002 12"}},
        {"longer file is cut after the reference's last segment",
         with({{L"sub\\c.dat#001", 5}, {L"sub\\c.dat#007", 5}, {L"a.bin#004", 1}}),
         {},
         {L"truncate a.bin#003 0", L"truncate sub\\c.dat#001 0"}},
        {"unknown files stay without a deletion pattern", with({{L"screenshot.png#000", 1}, {L"saves\\s1#000", 2}}),
         {},
         {}},
        {"unknown files matching a pattern are deleted once",
         with({{L"saves\\s1#000", 2}, {L"saves\\s1#001", 3}, {L"screenshot.png#000", 1}}),
         {L"saves\\*"},
         {L"delete saves\\s1#000 0"}},
        {"excluded paths are never touched",
         with({{L"unins000.dat#000", 1}, {L"unins000.dat#003", 1}, {L"repair.cks#000", 1}}),
         {L"*"},
         {}},
        {"keys a client would refuse are passed over",
         with({{L"..\\outside#000", 1}, {L"C:\\x#000", 1}, {L"nohash", 1}, {L"a.bin#12a", 1}, {L"\\abs#000", 1}}),
         {L"*"},
         {}},
    };
    const std::set<std::wstring> exclusions = {L"unins000.*", L"repair.cks"};
    const ReferenceSegments reference(Reference());
    for (const PlanCase& test : cases) {
        // A fresh planner per case, all sharing one ReferenceSegments.
        SegmentRecordPlanner planner(reference, exclusions, test.deletions);
        for (const auto& [key, checksum] : test.client)
            planner.AddClientEntry(key, checksum);
        EXPECT_EQ(Describe(planner.Records()), test.expected) << test.name;
    }
}

TEST(SegmentRecordPlanner, DeletionsAreBounded)
{
    const ReferenceSegments reference(Reference());
    const std::set<std::wstring> exclusions, deletions = {L"junk\\*"};
    SegmentRecordPlanner planner(reference, exclusions, deletions);
    // Ten more unknown one-segment files than MAX_DELETIONS, all matching "junk\\*".
    for (size_t i = 0; i < SegmentRecordPlanner::MAX_DELETIONS + 10; ++i)
        planner.AddClientEntry(L"junk\\" + std::to_wstring(i) + L"#000", 1);
    const auto records = planner.Records();
    EXPECT_EQ(std::count_if(records.begin(), records.end(),
                            [](const PlannedRecord& record) { return record.kind == PlannedRecord::Delete; }),
              ptrdiff_t(SegmentRecordPlanner::MAX_DELETIONS));
    // Deletions over the limit are counted, not planned.
    EXPECT_EQ(planner.DeletionsPassedOver(), 10u);
}

} // namespace
