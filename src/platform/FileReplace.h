// Putting a finished file in place of another in one step, so that a reader (or a crash) sees
// either the old content or the new one, never a missing or half-written file. Paths are system
// paths (platform/SystemPath.h), reached through PathParent. Any thread.
#pragma once

#include <string>

namespace OS {

// Renames `from` to `to`, replacing `to` when it exists (a link at `to` is replaced, never
// followed), and commits the directory entry to disk. Both must lie on one file system; only
// the folders need write permission. Returns 0 or the errno value of the failure, in which case
// both files are as they were.
int ReplaceFile(const std::string& from, const std::string& to);

// Gives the file `to` the permission bits of the file `original`, and its owner and group where we
// may (as root). Neither path may be a link inside a confined tree. For a file written anew that is
// about to replace `original`. Returns 0 or the errno value of the failed mode change.
int CopyOwnerAndMode(const std::string& original, const std::string& to);

} // namespace OS
