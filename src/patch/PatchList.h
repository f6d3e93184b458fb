// The list files of a patch folder: "addedFiles.txt", "deletedFiles.txt", "patchedFiles.txt".
//
// A list file is UTF-8 text of records of three lines each (CR LF, LF or CR line ends): the
// file's path relative to the installation with "\" separators, its MD5 after the step, its MD5
// before the step.
#pragma once

#include <string>
#include <vector>

namespace VexaPatch {

inline constexpr wchar_t ADDED_FILES_LIST[] = L"addedFiles.txt";
inline constexpr wchar_t DELETED_FILES_LIST[] = L"deletedFiles.txt";
inline constexpr wchar_t PATCHED_FILES_LIST[] = L"patchedFiles.txt";
// Folder of the patch folder that holds added files and difference files.
inline constexpr wchar_t PATCH_DATA_FOLDER[] = L"data";

// One record of a list file. The path is used as written (no trimming, case-sensitive).
struct PatchListEntry
{
    std::wstring m_path;
    std::wstring m_checksumBefore;
    std::wstring m_checksumAfter;
};

// How reading a list file ended.
enum class PatchListResult {
    Ok,
    CannotOpen, // missing or unreadable file
    Damaged,    // not valid UTF-8, a cut-off record, too large, or a path outside the installation
};

// Reads the list file at `path` into `entries` (replacing their content), in file order.
// Every line counts, an empty one too; empty lines at the very end are dropped only while the
// number of lines is not a multiple of three, so a complete record is never lost. The number of
// lines must then be a multiple of three, and every path must pass IsSafeRelativePath. On failure `entries` is
// empty and an error status message has been sent: for a file that cannot be opened
// "Could not open: <path> for reading. The file might not be present", for a damaged one a
// message naming the file and the fault. Any thread (status messages go to the installed
// callback on the calling thread).
PatchListResult ReadPatchListFile(const std::wstring& path, std::vector<PatchListEntry>& entries);

// ReadPatchListFile, true only for PatchListResult::Ok (an empty file gives true and no entries).
bool ReadPatchList(const std::wstring& path, std::vector<PatchListEntry>& entries);

} // namespace VexaPatch
