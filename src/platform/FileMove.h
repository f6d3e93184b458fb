// Moving files with the rules of the Windows file API: a file that someone holds open is not moved
// (the stand-in for opening it for writing with no sharing) and a move never replaces an existing
// file. Paths are narrow system paths. Any thread.
#pragma once

#include <string>

namespace OS {

// 0 when path is an existing file that this process may write and that no open descriptor, in this
// process or another, refers to. Otherwise the errno value that tells why: ENOENT (missing),
// EACCES (no write permission), EISDIR (a directory), EBUSY (held open), or another open error.
// Where the file system cannot tell whether the file is held open, it counts as not held.
int ProbeExclusiveWrite(const std::string& path);

// Renames from to to, failing with EEXIST when to exists. Across file systems a regular file is
// copied (with its permission bits) and then removed. Returns 0 or the errno value of the failure.
int MoveNoReplace(const std::string& from, const std::string& to);

} // namespace OS
