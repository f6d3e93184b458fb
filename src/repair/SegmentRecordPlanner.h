// What a repair server sends one client: the segment records that turn the client's files into the
// reference installation's, chosen from the reference's summary and the client's uploaded entries.
//
//   - a data record for every reference segment that the client lacks or holds with another checksum;
//   - a truncate record (checksum 0, key of the first segment the reference does not have) for a
//     client file with more segments than the reference's;
//   - a delete record (checksum 0, index 0) for a client file that the reference does not have, only
//     when its path matches a deletion pattern: by default nothing unknown is deleted, because a
//     player's own files (settings, screenshots) may live in the installation;
//   - nothing for paths that match an exclusion pattern, on either side.
// Reference segments that could not be read when scanned (checksum 0) are passed over: the server
// does not know them. Records come in that order: data in key order, then truncations, then deletions.
//
// The client's entries are taken one at a time as they arrive and are not kept: the planner's memory
// is a bit per reference segment, one count per reference file, and the deletions (at most
// MAX_DELETIONS). Entries the client could not act on (keys without a segment index, paths that
// leave the installation) are passed over. One thread at a time.
#pragma once

#include "repair/FileTreeSummary.h"

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace VexaPatch {

// A reference summary arranged for lookups; immutable once built, shared by every conversation.
class ReferenceSegments
{
public:
    struct Segment
    {
        std::wstring key;
        uint32_t checksum = 0;
    };

    ReferenceSegments() = default;
    explicit ReferenceSegments(const FileTreeSummary::Entries& entries);

    // In key order.
    const std::vector<Segment>& Segments() const { return m_segments; }
    // The position of a key in Segments(), or -1.
    int64_t Find(const std::wstring& key) const;
    // The number of segments of a reference file (by path with "\" separators), 0 when unknown.
    uint64_t SegmentCountOf(const std::wstring& path) const;
    size_t FileCount() const { return m_segmentCounts.size(); }

private:
    std::vector<Segment> m_segments;
    std::unordered_map<std::wstring, size_t> m_positions;
    std::unordered_map<std::wstring, uint64_t> m_segmentCounts;
};

struct PlannedRecord
{
    enum Kind { Data, Truncate, Delete };
    Kind kind = Data;
    std::wstring key;
    uint32_t checksum = 0; // the reference's checksum for data; 0 otherwise
};

class SegmentRecordPlanner
{
public:
    // Most delete records one conversation may plan; later candidates are passed over.
    static constexpr size_t MAX_DELETIONS = 65536;

    // `exclusions` and `deletions` are MatchWildcard patterns for relative paths with "\" separators.
    SegmentRecordPlanner(const ReferenceSegments& reference, const std::set<std::wstring>& exclusions,
                         const std::set<std::wstring>& deletions);

    void AddClientEntry(const std::wstring& key, uint32_t checksum);
    // The records for the entries added so far.
    std::vector<PlannedRecord> Records() const;
    // Deletion candidates passed over because MAX_DELETIONS was reached.
    size_t DeletionsPassedOver() const { return m_deletionsPassedOver; }

private:
    const ReferenceSegments& m_reference;
    const std::set<std::wstring>& m_exclusions;
    const std::set<std::wstring>& m_deletions;
    std::vector<bool> m_clientHasSame;
    std::set<std::wstring, SegmentKeyLess> m_truncated; // reference paths the client holds longer
    std::set<std::wstring, SegmentKeyLess> m_deleted;   // client paths to delete
    size_t m_deletionsPassedOver = 0;
};

} // namespace VexaPatch
