// The temporary folder the patcher works in, and the private folders of its runs.
//
// TemporaryFolder: the environment variable "TEMP" when it is set and not empty, else "/tmp"
// (where Windows falls back to "C:\temp"). Read anew on every call; the folder may not exist yet.
//
// A run keeps its archives and unpacked steps in a private folder of its own, made with mkdtemp
// (mode 0700, so no other user can add, change or replace anything in it) and named
// RUN_FOLDER_PREFIX + process id + "-" + six random characters, so that a later run can tell
// whether the run that made it is still alive. Any thread.
#pragma once

#include <string>

namespace OS {

std::string TemporaryFolder();

inline constexpr char RUN_FOLDER_PREFIX[] = "vexa-run-";

// Makes a new private folder of this process inside `base` (which must exist) and returns its
// path; empty when it cannot be made (errno tells why).
std::string MakeRunFolder(const std::string& base);

// The process id in a run folder's name; 0 when the name is not one of a run folder.
long RunFolderProcess(const std::string& name);

// Removes, with everything in them, the run folders directly inside `base` whose process has
// ended: only real folders (never a symbolic link) owned by this process's user, never
// following a link inside. A folder of a live process, or of a process that cannot be told
// ended (another user's), stays. Returns how many were removed.
int RemoveFoldersOfEndedRuns(const std::string& base);

} // namespace OS
