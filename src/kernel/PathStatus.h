// The engine's path test.
#pragma once

#include <string>

namespace Kiln {

// 2 when the path does not exist (missing entry, bad address, name too long, or a part of it that
// is not a directory), 0 otherwise, also when it exists but cannot be examined. "/" and "\" both
// separate. The patcher mounts no engine archives, so every path is looked up on disk. Any thread.
int PathStatus(const std::wstring& path);

} // namespace Kiln
