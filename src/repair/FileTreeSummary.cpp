/*
 * Keeps a summary of an installation's segments: relative key mapped to name, checksum, file time
 * and a seen mark, guarded by m_mutex. Scan walks the tree breadth-first, calls RegisterFile for
 * each file, which calls RegisterSegment for each segment, and then drops what was not seen. Scan
 * holds m_mutex across these calls, and each of them takes it again. Save and Load write and read
 * a magic number, a count and the entries.
 */
#include "repair/FileTreeSummary.h"

#include "kernel/FileUtil.h"
#include "kernel/TextConversion.h"
#include "kernel/Trace.h"
#include "repair/MatchWildcard.h"
#include "repair/SegmentChecksum.h"
#include "repair/SegmentKey.h"
#include "repair/WireFormat.h"

#include <algorithm>
#include <deque>

namespace VexaPatch {

namespace {

// Characters from U+E000 to U+FFFF are one UTF-16 unit above every surrogate, so they sort after
// the characters beyond U+FFFF; everything else keeps its code point order.
inline uint32_t UTF16Weight(wchar_t c)
{
    const uint32_t code = uint32_t(c);
    // Matches UTF-16 code-unit order. U+10000 is encoded as D800 DC00, below U+E000, so U+E000 is
    // given the weight 0x11E000 to sort after it.
    return code >= 0xE000 && code <= 0xFFFF ? code + 0x110000 : code;
}

// Largest piece handed to the buffer at once when saving.
constexpr size_t SAVE_CHUNK = 1 << 20;

} // namespace

bool SegmentKeyLess::operator()(const std::wstring& left, const std::wstring& right) const
{
    const size_t common = std::min(left.size(), right.size());
    for (size_t i = 0; i < common; ++i) {
        if (left[i] != right[i]) {
            return UTF16Weight(left[i]) < UTF16Weight(right[i]);
        }
    }
    // With an equal common part, the shorter key sorts first, so "a" sorts before "ab".
    return left.size() < right.size();
}

bool FileTreeSummary::RegisterFile(const std::wstring& fullPath, const std::wstring& relativePath)
{
    OS::MutexLock lock(m_mutex);
    uint64_t size = 0;
    if (VexaUtil::GetFileSize(fullPath, size) != VEXARESULT_OK) {
        VexaUtil::TraceToA(VexaUtil::TraceStdOut,
                           "FileTreeSummary::RegisterFile> unable to get filesize for %s",
                           VexaUtil::ToNarrow(fullPath).c_str());
        return false;
    }
    const uint64_t count = SegmentCount(size);
    for (uint64_t i = 0; i < count; ++i) {
        // Passing checksum 0 lets RegisterSegment compute or keep each checksum. The loop stops at
        // the first failure, and the segments registered before it stay.
        if (!RegisterSegment(MakeSegmentKey(fullPath, i), MakeSegmentKey(relativePath, i), 0)) {
            return false;
        }
    }
    return true;
}

bool FileTreeSummary::RegisterSegment(const std::wstring& fullKey, const std::wstring& relativeKey,
                                      uint32_t knownChecksum)
{
    OS::MutexLock lock(m_mutex);
    int64_t fileTime = 0;
    // The time is that of the file holding the segment, whose path is parsed from the full key.
    if (VexaUtil::GetFileTime(ParseSegmentKey(fullKey).path, fileTime) != VEXARESULT_OK) {
        return false;
    }
    const uint64_t time = uint64_t(fileTime);

    auto found = m_entries.find(relativeKey);
    if (found == m_entries.end()) {
        // A known checksum of 0 means the checksum must be computed from the segment's bytes.
        const uint32_t checksum = knownChecksum != 0 ? knownChecksum : SegmentChecksum(fullKey);
        m_entries.emplace(relativeKey, SegmentEntry{relativeKey, checksum, time, true});
    } else {
        SegmentEntry& entry = found->second;
        // The checksum is recomputed only when the file time changed or the caller supplies one.
        // With the same time and checksum 0, the cached value is kept without reading the file.
        if (entry.time != time || knownChecksum != 0) {
            entry.checksum = knownChecksum != 0 ? knownChecksum : SegmentChecksum(fullKey);
            entry.time = time;
        }
        entry.name = relativeKey;
        entry.seen = true;
    }

    // After a known checksum, every sibling segment of the same path from index 0 takes the new
    // time, so later registrations at that time keep their checksums. The walk stops at the first
    // missing index.
    if (knownChecksum != 0) {
        const std::wstring path = ParseSegmentKey(relativeKey).path;
        for (uint64_t j = 0;; ++j) {
            auto sibling = m_entries.find(MakeSegmentKey(path, j));
            if (sibling == m_entries.end()) {
                break;
            }
            sibling->second.time = time;
        }
    }
    return true;
}

void FileTreeSummary::RemoveSegment(const std::wstring& relativeKey)
{
    OS::MutexLock lock(m_mutex);
    m_entries.erase(relativeKey);
}

void FileTreeSummary::RemoveFollowingSegments(const std::wstring& relativeKey)
{
    OS::MutexLock lock(m_mutex);
    const SegmentKeyParts parts = ParseSegmentKey(relativeKey);
    // Removes the indices after the given one up to the first gap: for index 2 it removes 3, 4 and
    // so on.
    for (uint64_t j = parts.index + 1;; ++j) {
        auto found = m_entries.find(MakeSegmentKey(parts.path, j));
        if (found == m_entries.end()) {
            break;
        }
        m_entries.erase(found);
    }
}

VEXARESULT FileTreeSummary::Scan(const std::wstring& root, const std::set<std::wstring>& exclusions)
{
    OS::MutexLock lock(m_mutex);
    // Clearing every mark lets the final erase drop entries whose file is gone or now excluded.
    for (auto& [key, entry] : m_entries) {
        entry.seen = false;
    }

    std::deque<std::wstring> directories{root};
    std::set<std::wstring> listing;
    while (!directories.empty()) {
        const std::wstring directory = directories.front();
        directories.pop_front();
        VexaUtil::ListDirectory(directory, listing);
        for (const std::wstring& fullPath : listing) {
            // A link could lead out of the installation or round in a circle; the server's scan of
            // its own tree leaves links out as well.
            if (VexaUtil::IsSymbolicLink(fullPath)) {
                continue;
            }
            if (VexaUtil::IsDirectory(fullPath)) {
                directories.push_back(fullPath);
                continue;
            }
            // Exclusions are matched against the "\"-separated relative form built here.
            std::wstring relative = VexaUtil::RelativePath(fullPath, root);
            // Keys separate with "\", so a name that holds one cannot be told apart from a folder.
            if (relative.find(L'\\') != std::wstring::npos) {
                continue;
            }
            std::replace(relative.begin(), relative.end(), L'/', L'\\');
            if (!IsExcluded(exclusions, relative)) {
                // The result is not checked. Segments that a failed registration never reached
                // stay unseen and are dropped below.
                RegisterFile(fullPath, relative);
            }
        }
    }

    // Scan reports success even when files failed to register.
    std::erase_if(m_entries, [](const auto& item) { return !item.second.seen; });
    return VEXARESULT_OK;
}

VEXARESULT FileTreeSummary::Save(VexaDataBuffer& buffer) const
{
    OS::MutexLock lock(m_mutex);
    VEXARESULT first = VEXARESULT_OK;
    std::vector<uint8_t> bytes;
    // The reserve covers the flush threshold plus room for the entry that crosses it.
    bytes.reserve(SAVE_CHUNK + 2 * MAX_KEY_LENGTH + 64);
    // flush keeps the first failing result but still attempts the later writes.
    auto flush = [&] {
        VEXARESULT result = buffer.WriteData(bytes.data(), uint32_t(bytes.size()));
        if (first == VEXARESULT_OK) {
            first = result;
        }
        bytes.clear();
    };
    AppendU32(bytes, SUMMARY_MAGIC);
    AppendU32(bytes, uint32_t(m_entries.size()));
    for (const auto& [key, entry] : m_entries) {
        AppendWireString(bytes, entry.name);
        AppendU32(bytes, entry.checksum);
        AppendU64(bytes, entry.time);
        // Flushing about every 1 MiB bounds the memory used for a large summary.
        if (bytes.size() >= SAVE_CHUNK) {
            flush();
        }
    }
    // The last flush writes the rest. With no entries that is the 8-byte header alone.
    flush();
    return first;
}

VEXARESULT FileTreeSummary::ReadHeader(VexaDataBuffer& buffer, uint32_t& count)
{
    uint32_t magic = 0;
    if (VEXARESULT result = ReadU32(buffer, magic); result != VEXARESULT_OK) {
        return result;
    }
    // A wrong magic number is reported as a protocol mismatch before the count is read.
    if (magic != SUMMARY_MAGIC) {
        return VEXARESULT_PROTOCOL_MISMATCH;
    }
    return ReadU32(buffer, count);
}

VEXARESULT FileTreeSummary::ReadEntry(VexaDataBuffer& buffer, SegmentEntry& entry, uint32_t maxKeyLength)
{
    entry = SegmentEntry{};
    // maxKeyLength bounds the name read from the buffer.
    VEXARESULT result = ReadWireString(buffer, entry.name, maxKeyLength);
    if (result == VEXARESULT_OK) {
        result = ReadU32(buffer, entry.checksum);
    }
    if (result == VEXARESULT_OK) {
        result = ReadU64(buffer, entry.time);
    }
    return result;
}

VEXARESULT FileTreeSummary::Load(VexaDataBuffer& buffer)
{
    OS::MutexLock lock(m_mutex);
    // Cleared first; a failure part way through leaves the entries read before it.
    m_entries.clear();
    uint32_t count = 0;
    if (VEXARESULT result = ReadHeader(buffer, count); result != VEXARESULT_OK) {
        return result;
    }
    for (uint32_t i = 0; i < count; ++i) {
        SegmentEntry entry;
        if (VEXARESULT result = ReadEntry(buffer, entry); result != VEXARESULT_OK) {
            return result;
        }
        std::wstring key = entry.name;
        // The key is copied before entry is moved. For a duplicate name the later entry replaces
        // the earlier one.
        m_entries.insert_or_assign(std::move(key), std::move(entry));
    }
    return VEXARESULT_OK;
}

size_t FileTreeSummary::GetCount() const
{
    OS::MutexLock lock(m_mutex);
    return m_entries.size();
}

bool FileTreeSummary::Find(const std::wstring& key, SegmentEntry& entry) const
{
    OS::MutexLock lock(m_mutex);
    auto found = m_entries.find(key);
    if (found == m_entries.end()) {
        return false;
    }
    entry = found->second;
    return true;
}

FileTreeSummary::Entries FileTreeSummary::GetEntries() const
{
    OS::MutexLock lock(m_mutex);
    // Returns a copy taken under the lock, so the caller gets a snapshot.
    return m_entries;
}

void FileTreeSummary::Clear()
{
    OS::MutexLock lock(m_mutex);
    m_entries.clear();
}

} // namespace VexaPatch
