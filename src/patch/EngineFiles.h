// The file-system operations of the patch engine, on wide paths with "/" or "\" separators.
// Every result is a plain success flag; nothing here sends status messages. Any thread.
#pragma once

#include <string>

namespace VexaPatch::EngineFiles {

// Directory + "/" + name, without doubling a separator the directory already ends with.
std::wstring JoinPath(const std::wstring& directory, const std::wstring& name);

// Exists and can be reached (a link to nothing does not count).
bool FileExists(const std::wstring& path);
// Anything is there, also a link to nothing.
bool PathExists(const std::wstring& path);
bool IsExistingDirectory(const std::wstring& path);

// Creates the directory with its missing parents; true when it exists afterwards.
bool MakeDirectory(const std::wstring& path);
// Removes one file (or link); false for a directory or a missing path.
bool DeleteFile(const std::wstring& path);
// Renames `from` to `to`, replacing a file at `to`.
bool MoveFile(const std::wstring& from, const std::wstring& to);
// Copies the content of `from` over `to` (created or replaced, never followed through a link).
bool CopyFile(const std::wstring& from, const std::wstring& to);
// Removes a directory only when it is empty.
bool RemoveEmptyDirectory(const std::wstring& path);

}  // namespace VexaPatch::EngineFiles
