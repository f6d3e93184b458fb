// File operations the patch engine needs beyond the VexaUtil helpers (kernel/FileUtil.h), on wide
// paths with "/" or "\" separators. Results are plain success flags; nothing here sends status
// messages. Any thread.
#pragma once

#include <string>

namespace VexaPatch::EngineFiles {

// The path as the system takes it: "/" separators, narrow text.
std::string SystemPath(const std::wstring& path);
// Anything is at the path, a link to nothing included (FileExists follows links).
bool PathExists(const std::wstring& path);
// Copies the content and permission bits of `from` over `to`: created, or replaced when it exists.
// A link at `to` is replaced, never written through.
bool CopyFile(const std::wstring& from, const std::wstring& to);
// Removes a directory only when it is empty.
bool RemoveEmptyDirectory(const std::wstring& path);

} // namespace VexaPatch::EngineFiles
