// Moving files with the rules of the Windows file API: a file that someone holds open is not moved
// (the stand-in for opening it for writing with no sharing) and a move never replaces an existing
// file. Paths are system paths (platform/SystemPath.h), reached through PathParent, so that a move
// inside a confined tree never follows a link on the way. Any thread.
#pragma once

#include <string>

namespace OS {

// 0 when path is an existing file that no open descriptor, in this process or another, refers
// to. Otherwise the errno value that tells why: ENOENT (missing), EISDIR (a directory), ELOOP (a
// link in a confined tree), EBUSY (held open), or another open error. A move needs no write
// permission on the file itself, so a read-only file is probed through a read-only descriptor;
// where the system cannot tell whether the file is held open, it counts as not held.
int ProbeNotHeldOpen(const std::string& path);

// Renames from to to, failing with EEXIST when to exists; needs only write permission on the two
// folders. Where the file system has no no-replace rename, a hard link and an unlink do the same.
// Across file systems a regular file is copied (with its permission bits) and then removed; the
// copy is complete and in place before the original goes. Returns 0 or the errno value.
int MoveNoReplace(const std::string& from, const std::string& to);

} // namespace OS
