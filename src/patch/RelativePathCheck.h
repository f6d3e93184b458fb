// Checks on relative paths that come from patch data (archive item names, list files, payload
// check paths) before they are joined to a trusted directory.
#pragma once

#include <string>

namespace VexaPatch {

// True when `path` names something strictly inside the directory it will be joined to: it is
// not empty, not absolute (no leading "/" or "\"), has no drive or stream prefix (no ":"
// anywhere), no ".." component, no NUL or other control character, none of the characters that
// the product's home system refuses in file names (" < > | ? *), and at least one component
// other than "." (so it never names the directory itself). Both "/" and "\" count as separators.
// Pure function; any thread.
bool IsSafeRelativePath(const std::wstring& path);

// True when no existing component of `relative` below `root` is a symbolic link, so a write to
// JoinPath(root, relative) cannot leave `root` through a link. Components that do not exist yet
// are fine. `relative` must have passed IsSafeRelativePath. Any thread.
bool HasNoLinkBelow(const std::wstring& root, const std::wstring& relative);

} // namespace VexaPatch
