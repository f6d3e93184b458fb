// Wildcard patterns of the repair client's exclusion list.
#pragma once

#include <set>
#include <string>

namespace VexaPatch {

// True when `pattern` matches the whole of `text`. "*" matches any run of characters, none
// included (several in a row act as one); every other character matches only itself, case
// included. There is no single-character wildcard. Pure function; any thread.
bool MatchWildcard(const std::wstring& pattern, const std::wstring& text);

// True when any of the patterns matches `relativePath`.
bool IsExcluded(const std::set<std::wstring>& patterns, const std::wstring& relativePath);

} // namespace VexaPatch
