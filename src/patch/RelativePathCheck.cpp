#include "patch/RelativePathCheck.h"

#include "platform/SystemPath.h"

#include <cwchar>
#include <filesystem>
#include <system_error>

namespace VexaPatch {

namespace {

bool IsSeparator(wchar_t c)
{
    return c == L'/' || c == L'\\';
}

} // namespace

bool IsSafeRelativePath(const std::wstring& path)
{
    if (path.empty() || IsSeparator(path.front()))
        return false;
    bool namesSomething = false;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = start;
        while (end < path.size() && !IsSeparator(path[end]))
            ++end;
        const std::wstring_view component(path.data() + start, end - start);
        if (component == L"..")
            return false;
        if (!component.empty() && component != L".")
            namesSomething = true;
        for (wchar_t c : component) {
            // ":" would be a drive ("C:") or stream prefix on the product's home system, and none of
            // the product's own file names carries the others; a quote or a wildcard in a name
            // could split or widen a command line that names the file.
            if (c < 32 || c == 127 || std::wcschr(L":\"<>|?*", c) != nullptr)
                return false;
        }
        start = end + 1;
    }
    return namesSomething;
}

bool HasNoLinkBelow(const std::wstring& root, const std::wstring& relative)
{
    std::filesystem::path current(OS::ToSystemPath(root));
    size_t start = 0;
    while (start < relative.size()) {
        size_t end = start;
        while (end < relative.size() && !IsSeparator(relative[end]))
            ++end;
        const std::wstring component = relative.substr(start, end - start);
        start = end + 1;
        if (component.empty() || component == L".")
            continue;
        current /= OS::ToSystemPath(component);
        std::error_code error;
        const std::filesystem::file_status status = std::filesystem::symlink_status(current, error);
        if (status.type() == std::filesystem::file_type::not_found)
            return true; // nothing deeper exists either
        if (error || status.type() == std::filesystem::file_type::symlink)
            return false;
    }
    return true;
}

} // namespace VexaPatch
