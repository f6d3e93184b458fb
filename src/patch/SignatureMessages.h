// What the patcher tells the user about publishers' signatures (built-in English texts).
#pragma once

namespace VexaPatch {

// Once per job when the installation trusts no publisher.
inline constexpr wchar_t MSG_PATCHES_NOT_VERIFIED[] =
    L"Patches are not verified: no trusted publisher key is installed.";
// Standalone patchers.
inline constexpr wchar_t MSG_PAYLOAD_NOT_TRUSTED[] = L"This patch file is not signed by a trusted publisher.";
inline constexpr wchar_t MSG_PAYLOAD_ARCHIVE_ALTERED[] =
    L"The patch data in this patch file does not match its signature.";
// Download mode.
inline constexpr wchar_t MSG_CATALOGUE_NOT_TRUSTED[] =
    L"The patch server's catalogue is not signed by a trusted publisher.";
inline constexpr wchar_t MSG_DOWNLOAD_NOT_SIGNED[] =
    L"The downloaded patch file does not match the patch server's signed catalogue.";

} // namespace VexaPatch
