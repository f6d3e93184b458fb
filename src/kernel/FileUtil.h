// Path and file helpers for the whole patcher.
//
// Paths are wide strings in which "/" and "\" both separate; every function works on its own copy
// with "/" (the system's separator) and in UTF-8 (platform/SystemPath.h) before it calls the system,
// and reaches it through platform/PathParent.h, so that no link is followed inside a confined tree.
// Failures are reported by the result only (MakeDirectory also traces). Any thread.
#pragma once

#include "kernel/VexaResult.h"

#include <cstdint>
#include <set>
#include <string>

namespace VexaUtil {

// The path with every "\" turned into "/".
std::wstring NormalizeSeparators(const std::wstring& path);

// directory + "/" + name, without doubling a separator: leading separators of name are skipped and
// no "/" is added when directory already ends with one. An empty directory gives name unchanged.
std::wstring JoinPath(const std::wstring& directory, const std::wstring& name);

// The part after the last separator.
std::string FileName(const std::wstring& path);
// The path without its extension: everything before the last "." that follows the last separator;
// the whole path when there is none.
std::string Stem(const std::wstring& path);
// The text after that "."; empty when there is none.
std::string Extension(const std::wstring& path);
// path with the longest leading part it shares with base removed, and one separator after that
// part skipped ("/" and "\" count as equal).
std::wstring RelativePath(const std::wstring& path, const std::wstring& base);

// True for an existing directory (a symbolic link to one included); false for anything else,
// also for a missing path.
bool IsDirectory(const std::wstring& path);
// Gives the owner write permission (the file's read-only attribute) when it lacks it; true when the
// file is writable afterwards, false when the path cannot be examined or changed.
bool ClearReadOnly(const std::wstring& path);
// True when the path itself is a symbolic link (not followed); false for anything else, also for a
// missing path.
bool IsSymbolicLink(const std::wstring& path);
bool FileExists(const std::wstring& path);
// The size in bytes: VEXARESULT_OK, or VEXARESULT_IO_ERROR and 0 when the path cannot be examined.
VEXARESULT GetFileSize(const std::wstring& path, uint64_t& size);
// The modification time in seconds since 1970: VEXARESULT_OK, or VEXARESULT_IO_ERROR and 0.
VEXARESULT GetFileTime(const std::wstring& path, int64_t& time);

// Removes a file (not a directory); false for an empty path or when removing fails.
bool DeleteFile(const std::wstring& path);
// Moves a file. False without trying when from is missing or held open by anyone (this process
// included); false when to exists already. Needs only the write permission of the two folders,
// so a read-only file moves too.
bool MoveFile(const std::wstring& from, const std::wstring& to);
// Creates a file that did not exist and writes "\r\n" into it, which claims the name. False when
// the path exists (also when someone else created it at the same moment) or cannot be created.
bool CreateNewFile(const std::wstring& path);
// Removes a directory with everything in it. Symbolic links inside are removed, never followed;
// a directory that is itself a symbolic link is left alone (false). Files that cannot be removed
// are skipped and make the final removal fail; a subdirectory that cannot be removed stops the
// walk with false. A directory that cannot be listed is only removed.
bool DeleteTree(const std::wstring& directory);
// Creates a directory and any missing parents, outermost first. True when it exists afterwards.
// False for an empty path, or when the path or a parent is an existing file (errno is then
// EEXIST), or when creating fails (traced with the errno value).
bool MakeDirectory(const std::wstring& path);
// directory joined with "file%u" from a process-wide counter seeded from the clock; the file is
// not created.
std::wstring MakeTempFileName(const std::wstring& directory);
// Fills entries with the full path of every entry of directory except "." and "..", sorted.
// VEXARESULT_OK, or VEXARESULT_NOT_FOUND (entries empty) when the directory cannot be listed.
VEXARESULT ListDirectory(const std::wstring& directory, std::set<std::wstring>& entries);

} // namespace VexaUtil
