// The uninstaller's data file of the installation ("unins000.dat", an Inno Setup uninstall log):
// the patcher appends a delete-file record for every file that a patch step adds, so that
// uninstalling the product removes those files too.
//
// Layout used here (little-endian): a 448-byte header with the record count (u32 at 324), the
// end offset (u32 at 328) and the CRC-32 of bytes 0..443 (u32 at 444); then blocks of u32 size
// S (at most 4096, every block but the last exactly 4096), u32 ~S, u32 CRC-32 of the data and S
// data bytes. The blocks' data, concatenated, is a sequence of records whose last 28 bytes are
// a closing record that must stay last.
#pragma once

#include <string>
#include <vector>

namespace VexaPatch {

inline constexpr wchar_t UNINSTALL_LOG_NAME[] = L"unins000.dat";
inline constexpr wchar_t UNINSTALL_LOG_TEMP_NAME[] = L"unins000_temp.dat";

// Appends to the installation's "unins000.dat" one delete-file record (type 0x0082) for every
// path of the patch folder's "addedFiles.txt", with the full path JoinPath(installation,
// relative path) in 8-bit text (ToNarrow), inserted before the closing record.
//
// True when the log was extended, and also when there is nothing to do: no added files, no
// log or one we may not write, or a log this operation does not understand (damaged, too short, too large),
// which is left byte-identical with a warning status message. False, with an error status message, when the
// added-files list is damaged or the new log cannot be read or written; the log is then byte-identical and no
// "unins000_temp.dat" is left. The new log is written beside the old one and put in its place in one rename.
// Patch worker thread (any single thread); the uninstaller must not run meanwhile.
bool UpdateUninstallLog(const std::wstring& installDirectory, const std::wstring& patchFolder);

// The pure part of UpdateUninstallLog: `log` extended by one delete-file record per path (8-bit
// full paths). False, with a one-line reason in `fault` and `extended` unspecified, when `log`
// is not a well-formed uninstall log (sizes, complements, CRCs, closing record) or the counts
// would overflow. Any thread.
bool ExtendUninstallLog(const std::string& log, const std::vector<std::string>& paths, std::string& extended,
                        std::wstring& fault);

} // namespace VexaPatch
