#include "repair/RecordKeyCheck.h"

#include "kernel/FileUtil.h"
#include "repair/MatchWildcard.h"
#include "repair/SegmentKey.h"

namespace VexaPatch {

namespace {

bool IsSeparator(wchar_t c)
{
    return c == L'/' || c == L'\\';
}

} // namespace

bool IsSafeRecordKey(const std::wstring& root, const std::wstring& key,
                     const std::set<std::wstring>& exclusions)
{
    const SegmentKeyParts parts = ParseSegmentKey(key);
    if (!parts.indexValid || parts.path.empty() || IsSeparator(parts.path.front())) {
        return false;
    }
    for (wchar_t c : key) {
        if (c == L':' || uint32_t(c) < 32 || c == 127) {
            return false;
        }
    }

    // Component by component: no "..", something other than "." to name, and no link on the way.
    std::wstring current = root;
    std::wstring relative; // the canonical spelling that the exclusions are matched against
    bool namesSomething = false;
    bool exists = true;
    size_t start = 0;
    while (start <= parts.path.size()) {
        size_t end = start;
        while (end < parts.path.size() && !IsSeparator(parts.path[end])) {
            ++end;
        }
        const std::wstring component = parts.path.substr(start, end - start);
        start = end + 1;
        if (component == L"..") {
            return false;
        }
        if (component.empty() || component == L".") {
            continue;
        }
        namesSomething = true;
        relative += relative.empty() ? component : L"\\" + component;
        if (exists) {
            current = VexaUtil::JoinPath(current, component);
            if (VexaUtil::IsSymbolicLink(current)) {
                return false;
            }
            // Nothing deeper exists below a missing component.
            exists = VexaUtil::IsDirectory(current);
        }
    }
    if (!namesSomething) {
        return false;
    }

    return !IsExcluded(exclusions, relative);
}

} // namespace VexaPatch
