// FileTreeSummary: one checksum per segment of every file below an installation directory.
//
// The repair client uploads it so that the repair server can tell which segments differ. It is kept
// between runs in the checksum file "repair.cks"; each entry remembers the file's modification time,
// so that a rescan reads only files that changed since. Entries are keyed by segment key
// (SegmentKey.h) relative to the scanned root, ordered by the keys' UTF-16 code units.
//
// Every public operation holds the summary's mutex for its whole duration (a scan blocks the other
// users until it ends); the mutex is recursive. Any thread.
#pragma once

#include "kernel/OSMutex.h"
#include "kernel/VexaDataBuffer.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace VexaPatch {

struct SegmentEntry
{
    std::wstring name;     // the segment key, as the map's key
    uint32_t checksum = 0; // 0: reading the segment failed when it was registered
    uint64_t time = 0;     // the file's modification time (seconds since 1970) when registered
    bool seen = false;     // registered during the current scan; never stored
};

// Plain comparison of UTF-16 code units (a character above U+FFFF sorts as its surrogate pair).
struct SegmentKeyLess
{
    bool operator()(const std::wstring& left, const std::wstring& right) const;
};

class FileTreeSummary
{
public:
    // The first four bytes of a serialised summary (bytes 30 73 74 66).
    static constexpr uint32_t SUMMARY_MAGIC = 0x66747330;
    // Longest segment key a serialised summary may carry, in UTF-16 code units.
    static constexpr uint32_t MAX_KEY_LENGTH = 8192;

    using Entries = std::map<std::wstring, SegmentEntry, SegmentKeyLess>;

    // Registers every segment of one file (none for an empty file). False after a line on standard
    // output when the file's size cannot be read, or at the first segment that cannot be registered.
    bool RegisterFile(const std::wstring& fullPath, const std::wstring& relativePath);

    // Adds or refreshes one entry. A known checksum of 0 means "compute it when the entry is new or
    // the file's time changed"; otherwise the known checksum is stored (a segment just written) and
    // the time of every entry of the same file from segment 0 up to the first missing one is
    // refreshed, so that untouched segments are not read again. False when the file's modification
    // time cannot be read.
    bool RegisterSegment(const std::wstring& fullKey, const std::wstring& relativeKey,
                         uint32_t knownChecksum);

    // Erases that entry, if present.
    void RemoveSegment(const std::wstring& relativeKey);
    // Erases the entries of the segments after this one of the same file, up to the first missing one.
    void RemoveFollowingSegments(const std::wstring& relativeKey);

    // Rebuilds the summary from the tree below root, breadth first, in sorted order per directory.
    // Files whose relative path matches one of the exclusion patterns (MatchWildcard.h), files
    // whose names cannot be keys (a "\" in a name) and symbolic links are left out; entries of
    // files that are gone, left out or unreadable disappear. Always VEXARESULT_OK.
    VEXARESULT Scan(const std::wstring& root, const std::set<std::wstring>& exclusions);

    // Writes the magic, the entry count and every entry in key order. Writing goes on after a
    // failed write; the first failure is returned.
    VEXARESULT Save(VexaDataBuffer& buffer) const;
    // Replaces the summary with the one read from the buffer. Wrong magic gives
    // VEXARESULT_PROTOCOL_MISMATCH with the summary empty; reading stops at the first failed read or
    // over-long key and returns its result, keeping the entries read before it.
    VEXARESULT Load(VexaDataBuffer& buffer);

    // The serialised form piece by piece, for readers that keep no summary of their own (the repair
    // server compares a client's upload with its reference entry by entry). ReadHeader reads the
    // magic (VEXARESULT_PROTOCOL_MISMATCH when wrong) and the entry count; ReadEntry reads one entry,
    // refusing keys longer than maxKeyLength with VEXARESULT_PROTOCOL_MISMATCH. Either returns the
    // first failing read's result.
    static VEXARESULT ReadHeader(VexaDataBuffer& buffer, uint32_t& count);
    static VEXARESULT ReadEntry(VexaDataBuffer& buffer, SegmentEntry& entry,
                                uint32_t maxKeyLength = MAX_KEY_LENGTH);

    // Queries, for the client's owner and for tests.
    size_t GetCount() const;
    bool Find(const std::wstring& key, SegmentEntry& entry) const;
    Entries GetEntries() const;
    void Clear();

private:
    mutable OS::Mutex m_mutex;
    Entries m_entries;
};

} // namespace VexaPatch
