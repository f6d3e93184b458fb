// File operations the patch engine needs beyond the VexaUtil helpers (kernel/FileUtil.h), on wide
// paths with "/" or "\" separators. Results are plain success flags; nothing here sends status
// messages. Any thread.
#pragma once

#include "platform/FileCopy.h"

#include <string>

namespace VexaPatch::EngineFiles {

// The path as the system takes it: "/" separators, UTF-8 (platform/SystemPath.h).
std::string SystemPath(const std::wstring& path);
// Anything is at the path, a link to nothing included (FileExists follows links), and so is a
// link in place of a folder on the way inside the installation.
bool PathExists(const std::wstring& path);
// Copies the content of `from` over `to`: created, or replaced when it exists. A link at `to` is
// replaced, never written through. The copy gets `permissions`, or those of `from`.
bool CopyFile(const std::wstring& from, const std::wstring& to, int permissions = OS::SOURCE_PERMISSIONS);
// The permission bits of the file at the path (a link is not followed): false when there is none.
bool Permissions(const std::wstring& path, int& mode);
// Gives the file at the path these permission bits; false for a link or when the system refuses.
bool SetPermissions(const std::wstring& path, int mode);
// Puts `backup` in the place of `target` in one rename, replacing whatever is at `target`: at no
// moment is there no file at `target`. Needs only the folder's write permission.
bool PutBack(const std::wstring& backup, const std::wstring& target);
// Removes a directory only when it is empty.
bool RemoveEmptyDirectory(const std::wstring& path);

} // namespace VexaPatch::EngineFiles
