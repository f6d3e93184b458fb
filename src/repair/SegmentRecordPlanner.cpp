/*
 * Builds a lookup over the reference summary, then folds each client entry into three things: a
 * flag for each reference segment the client already holds, the reference paths the client holds
 * longer, and the unknown client paths a deletion pattern picks. Records() reads these back, so
 * every entry must be added before it is called. The reference and the exclusion and deletion sets
 * are held by reference and must outlive the planner.
 */
#include "repair/SegmentRecordPlanner.h"

#include "repair/MatchWildcard.h"
#include "repair/RecordKeyCheck.h"
#include "repair/SegmentKey.h"

#include <algorithm>

namespace VexaPatch {

ReferenceSegments::ReferenceSegments(const FileTreeSummary::Entries& entries)
{
    m_segments.reserve(entries.size());
    for (const auto& [key, entry] : entries) {
        m_positions.emplace(key, m_segments.size());
        m_segments.push_back({key, entry.checksum});
        const SegmentKeyParts parts = ParseSegmentKey(key);
        uint64_t& count = m_segmentCounts[parts.path];
        // The count is one past the highest index seen, so a file with segments 0, 1 and 2 counts
        // 3 whatever order its entries come in.
        count = std::max(count, parts.index + 1);
    }
}

int64_t ReferenceSegments::Find(const std::wstring& key) const
{
    auto found = m_positions.find(key);
    return found == m_positions.end() ? -1 : int64_t(found->second);
}

uint64_t ReferenceSegments::SegmentCountOf(const std::wstring& path) const
{
    auto found = m_segmentCounts.find(path);
    return found == m_segmentCounts.end() ? 0 : found->second;
}

SegmentRecordPlanner::SegmentRecordPlanner(const ReferenceSegments& reference,
                                           const std::set<std::wstring>& exclusions,
                                           const std::set<std::wstring>& deletions)
    : m_reference(reference), m_exclusions(exclusions), m_deletions(deletions),
      m_clientHasSame(reference.Segments().size(), false)
{
}

void SegmentRecordPlanner::AddClientEntry(const std::wstring& key, uint32_t checksum)
{
    if (!IsPlainRecordKey(key)) {
        return;
    }
    const int64_t position = m_reference.Find(key);
    if (position >= 0) {
        const uint32_t referenceChecksum = m_reference.Segments()[size_t(position)].checksum;
        // A reference segment with checksum 0 is marked as held, and Records() also skips it, so
        // no data is planned for it.
        if (referenceChecksum == checksum || referenceChecksum == 0) {
            m_clientHasSame[size_t(position)] = true;
        }
        return;
    }
    const SegmentKeyParts parts = ParseSegmentKey(key);
    if (IsExcluded(m_exclusions, parts.path)) {
        return;
    }
    const uint64_t referenceCount = m_reference.SegmentCountOf(parts.path);
    if (referenceCount > 0) {
        // A client index the reference lacks marks the file for truncation; e.g. a reference count
        // of 3 and client indexes 3, 4 and 5 give a single truncate record keyed at index 3.
        if (parts.index >= referenceCount) {
            m_truncated.insert(parts.path);
        }
        return;
    }
    // Only paths that match a deletion pattern become candidates, and each path is taken once.
    if (!IsExcluded(m_deletions, parts.path) || m_deleted.count(parts.path) != 0) {
        return;
    }
    // Once the cap is reached, later candidates are only counted, not planned.
    if (m_deleted.size() >= MAX_DELETIONS) {
        ++m_deletionsPassedOver;
        return;
    }
    m_deleted.insert(parts.path);
}

std::vector<PlannedRecord> SegmentRecordPlanner::Records() const
{
    std::vector<PlannedRecord> records;
    const auto& segments = m_reference.Segments();
    for (size_t i = 0; i < segments.size(); ++i) {
        // A segment the scan could not read (checksum 0) is one the server does not know.
        if (!m_clientHasSame[i] && segments[i].checksum != 0) {
            records.push_back({PlannedRecord::Data, segments[i].key, segments[i].checksum});
        }
    }
    for (const std::wstring& path : m_truncated) {
        records.push_back({PlannedRecord::Truncate, MakeSegmentKey(path, m_reference.SegmentCountOf(path)), 0});
    }
    for (const std::wstring& path : m_deleted) {
        records.push_back({PlannedRecord::Delete, MakeSegmentKey(path, 0), 0});
    }
    return records;
}

} // namespace VexaPatch
