#include "repair/RecordKeyCheck.h"

#include "kernel/FileUtil.h"
#include "repair/MatchWildcard.h"
#include "repair/SegmentKey.h"

#include <vector>

namespace VexaPatch {

namespace {

bool IsSeparator(wchar_t c)
{
    return c == L'/' || c == L'\\';
}

// The components of a plain key's path that name something ("." and empty ones left out); false
// when the key's spelling is not plain.
bool PlainComponents(const std::wstring& key, std::vector<std::wstring>& components)
{
    components.clear();
    const SegmentKeyParts parts = ParseSegmentKey(key);
    if (!parts.indexValid || parts.path.empty() || IsSeparator(parts.path.front())) {
        return false;
    }
    for (wchar_t c : key) {
        if (c == L':' || uint32_t(c) < 32 || c == 127) {
            return false;
        }
    }
    size_t start = 0;
    while (start <= parts.path.size()) {
        size_t end = start;
        while (end < parts.path.size() && !IsSeparator(parts.path[end])) {
            ++end;
        }
        std::wstring component = parts.path.substr(start, end - start);
        start = end + 1;
        if (component == L"..") {
            return false;
        }
        if (!component.empty() && component != L".") {
            components.push_back(std::move(component));
        }
    }
    return !components.empty();
}

} // namespace

bool IsPlainRecordKey(const std::wstring& key)
{
    std::vector<std::wstring> components;
    return PlainComponents(key, components);
}

bool IsSafeRecordKey(const std::wstring& root, const std::wstring& key,
                     const std::set<std::wstring>& exclusions)
{
    std::vector<std::wstring> components;
    if (!PlainComponents(key, components)) {
        return false;
    }
    // Component by component: no link on the way.
    std::wstring current = root;
    std::wstring relative; // the canonical spelling that the exclusions are matched against
    bool exists = true;
    for (const std::wstring& component : components) {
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
    return !IsExcluded(exclusions, relative);
}

} // namespace VexaPatch
