/*
 * Keeps a checksum summary of the reference tree and publishes immutable snapshots built from it.
 * Scan reads the cache file into the summary once, rescans the tree into that summary, writes the
 * cache back by replacing the old file, then builds a fresh snapshot and swaps it in under the
 * mutex. Current hands out the shared pointer under the same mutex, so a reader keeps whatever
 * snapshot it got while a later scan runs.
 */
#include "ReferenceTree.h"

#include "kernel/FileUtil.h"
#include "kernel/VexaDataBufferFile.h"
#include "platform/FileReplace.h"
#include "platform/SystemPath.h"

#include <chrono>
#include <cstdio>

ReferenceTree::ReferenceTree(std::wstring root, std::set<std::wstring> exclusions, std::wstring cacheFile)
    : m_root(std::move(root)), m_exclusions(std::move(exclusions)), m_cacheFile(std::move(cacheFile)),
      m_current(std::make_shared<ReferenceSnapshot>())
{
}

std::wstring ReferenceTree::CacheFileFor(const std::wstring& root, const std::wstring& folder)
{
    std::wstring tree = root;
    // Trailing separators are stripped, but one character is kept so that a root of "/" survives.
    // For example, "C:/games/app//" becomes "C:/games/app" and gives "app.repair.cks", placed in
    // "C:/games/".
    while (tree.size() > 1 && (tree.back() == L'/' || tree.back() == L'\\')) {
        tree.pop_back();
    }
    const size_t slash = tree.find_last_of(L"/\\");
    const std::wstring name = (slash == std::wstring::npos ? tree : tree.substr(slash + 1)) + L".repair.cks";
    if (!folder.empty()) {
        return VexaUtil::JoinPath(folder, name);
    }
    // A root without any separator gives a bare name, which is a path relative to the working
    // folder.
    return slash == std::wstring::npos ? name : VexaUtil::JoinPath(tree.substr(0, slash + 1), name);
}

std::string ReferenceTree::Scan()
{
    const auto start = std::chrono::steady_clock::now();
    std::string cacheNote;
    // The cache is read only on the first scan; later scans reuse the summary already in memory.
    if (!m_loaded && !m_cacheFile.empty()) {
        VexaDataBufferFile file(m_cacheFile, ACCESS_MODE_READ);
        // A damaged cache file leaves the summary partly filled or empty; the scan sets it right.
        if (file.IsOpen() && m_summary.Load(file) != VEXARESULT_OK) {
            cacheNote = ", cache file damaged, rebuilt";
        }
    }
    // This is set even when the cache file is missing or damaged, so the file is never reread.
    m_loaded = true;
    m_summary.Scan(m_root, m_exclusions);

    if (!m_cacheFile.empty()) {
        // Written beside and moved into place, so that a crash never leaves half a cache file.
        const std::wstring fresh = m_cacheFile + L".new";
        bool saved = false;
        {
            VexaDataBufferFile file(fresh, ACCESS_MODE_CREATE);
            saved = file.IsOpen() && m_summary.Save(file) == VEXARESULT_OK;
        }
        // A ReplaceFile result of 0 is taken as success; a failed save or replace leaves the old
        // cache file in place.
        saved = saved && OS::ReplaceFile(OS::ToSystemPath(fresh), OS::ToSystemPath(m_cacheFile)) == 0;
        if (!saved) {
            VexaUtil::DeleteFile(fresh);
            cacheNote += ", cache file " + OS::ToSystemPath(m_cacheFile) + " not written";
        }
    }

    auto snapshot = std::make_shared<ReferenceSnapshot>();
    snapshot->root = m_root;
    snapshot->segments = VexaPatch::ReferenceSegments(m_summary.GetEntries());
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    size_t unreadable = 0;
    // A segment whose checksum is 0 is counted as unreadable.
    for (const auto& segment : snapshot->segments.Segments())
        unreadable += segment.checksum == 0 ? 1 : 0;
    char line[256];
    std::snprintf(line, sizeof line, "%zu files, %zu segments, scanned in %.2f s", snapshot->segments.FileCount(),
                  snapshot->segments.Segments().size(), seconds);
    // The note about unreadable segments comes before the cache notes in the returned line.
    if (unreadable > 0)
        cacheNote = ", " + std::to_string(unreadable) + " segments unreadable (not served)" + cacheNote;
    {
        // The old snapshot lives on for as long as any conversation still holds it.
        std::lock_guard lock(m_mutex);
        m_current = std::move(snapshot);
    }
    return line + cacheNote;
}

std::shared_ptr<const ReferenceSnapshot> ReferenceTree::Current() const
{
    std::lock_guard lock(m_mutex);
    return m_current;
}
