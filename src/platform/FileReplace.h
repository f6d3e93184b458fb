// Putting a finished file in place of another in one step, so that a reader (or a crash) sees
// either the old content or the new one, never a missing or half-written file. Paths are narrow
// system paths. Any thread.
#pragma once

#include <string>

namespace OS {

// Renames `from` to `to`, replacing `to` when it exists, and commits the directory entry to
// disk. Both must lie on one file system. Returns 0 or the errno value of the failure, in which
// case both files are as they were.
int ReplaceFile(const std::string& from, const std::string& to);

} // namespace OS
