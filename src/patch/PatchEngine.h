// The patch engine: applies one unpacked patch folder ("addedFiles.txt", "deletedFiles.txt",
// "patchedFiles.txt" and the "data" folder) to one installation, file by file, and has the
// uninstaller's log learn the added files. Every file the step changes is first kept as a ".pbk"
// backup beside it, so a failure anywhere rolls the whole step back.
//
// Threads: the patch worker thread only. The engine state is process-wide and not locked; only
// one ApplyPatch may run at a time. The progress, continue and status message callbacks
// (kernel/StatusMessage.h) are called on the calling thread.
#pragma once

#include <string>

namespace VexaPatch {

// Product programs in the installation's "bin" folder that rebuild changed files.
inline constexpr wchar_t PATCH_APPLIER_PROGRAM[] = L"kpatchl-w32.exe";
inline constexpr wchar_t PATCH_CONVERTER_PROGRAM[] = L"KAConverter.exe";
// The deferred name that standalone and download mode pass: the product's launcher is patched last.
inline constexpr wchar_t PATCH_DEFERRED_LAUNCHER[] = L"VexaLauncher.exe";

// Applies the patch folder to the installation directory. The first patched entry whose relative
// path contains `deferredName` (case-sensitive; none when empty) is applied after all others.
//
// True when every file was applied and the uninstaller log was updated; no ".pbk" file of the
// step remains. False after an error status message (or silently after a cancel through the
// continue callback); the installation then holds exactly its files from before the call, except
// a file reported with "Failed to restore backup file %s". A list that cannot be read, or that
// names a path outside the installation (absolute, "..", a drive prefix, through a symbolic link)
// or one file twice, fails before anything is changed.
bool ApplyPatch(const std::wstring& installDirectory, const std::wstring& patchFolder,
                const std::wstring& deferredName);

// How the last ApplyPatch call of this process left the installation.
enum class PatchOutcome {
    Applied,            // the step is applied
    NothingChanged,     // refused or cancelled before any file was touched
    RolledBack,         // files were touched, and every one has its old content back
    RollBackIncomplete, // some file could not be given its old content back
};
PatchOutcome LastPatchOutcome();

} // namespace VexaPatch
