// Patch archives: one file per patch step, unpacked into a fresh folder (the patch folder).
//
// Format: u32 version (PATCH_ARCHIVE_VERSION), then items to the end of the file. An item is a
// compressed stream (kernel compressed-stream format) holding the name, u32 N and N UTF-16LE
// code units, followed, when the item is a file, by a compressed stream with its content. Names
// are relative paths with "\" separators and a leading ".\" (.\data\Builtin\route-diff.ka). An
// item whose last name component contains "." is a file; any other item is a directory.
// Directories come before the items inside them.
#pragma once

#include <cstdint>
#include <string>

namespace VexaPatch {

inline constexpr uint32_t PATCH_ARCHIVE_VERSION = 1;
// Longest item name in UTF-16 code units that an archive may carry.
inline constexpr uint32_t PATCH_ARCHIVE_MAX_NAME = 32767;

// True when an item of this name is a file (its last component contains "."), false when it
// is a directory.
bool IsArchiveFileName(const std::wstring& name);

// Unpacks the archive at `archivePath` into the existing directory `unpackDirectory`, front to
// back. True when every item was unpacked; false at the first failure (a damaged stream, a file
// that cannot be created, or an item name that is absolute, holds "..", a drive prefix, or
// would be reached through a symbolic link), with the items before it left on disk for the
// caller to delete with the folder. Refused names and damaged streams send an error status
// message that says why; the caller reports the failure itself. Any thread.
bool UnpackPatchArchive(const std::wstring& archivePath, const std::wstring& unpackDirectory);

} // namespace VexaPatch
