// The reference installation that the server repairs clients against: its summary, kept in a cache
// file between runs so that a restart or a rescan reads only the files that changed, and the
// snapshot that conversations compare with.
//
// A snapshot never changes; a rescan publishes a new one, and conversations under way keep the one
// they started with. Scan from one thread at a time; Current from any thread.
#pragma once

#include "repair/FileTreeSummary.h"
#include "repair/SegmentRecordPlanner.h"

#include <memory>
#include <mutex>
#include <set>
#include <string>

struct ReferenceSnapshot
{
    std::wstring root;
    VexaPatch::ReferenceSegments segments;
};

class ReferenceTree
{
public:
    // `cacheFile` empty: no cache file.
    ReferenceTree(std::wstring root, std::set<std::wstring> exclusions, std::wstring cacheFile);

    // Scans the tree (the first scan starts from the cache file), writes the cache file and publishes
    // the new snapshot. Returns a line that says what was found, and what went wrong with the cache file.
    std::string Scan();

    std::shared_ptr<const ReferenceSnapshot> Current() const;

    // Where the cache file of a tree goes: beside the tree as "<name>.repair.cks", or in `folder`.
    static std::wstring CacheFileFor(const std::wstring& root, const std::wstring& folder);

private:
    const std::wstring m_root;
    const std::set<std::wstring> m_exclusions;
    const std::wstring m_cacheFile;
    VexaPatch::FileTreeSummary m_summary;
    bool m_loaded = false;
    mutable std::mutex m_mutex;
    std::shared_ptr<const ReferenceSnapshot> m_current;
};
