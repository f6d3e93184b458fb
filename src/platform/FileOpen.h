// Opening a file by its system path (platform/SystemPath.h), the stand-in for every open of a
// named file: the path is reached through PathParent, and inside a confined tree the file itself
// is never a link that is followed. Any thread.
#pragma once

#include <string>
#include <sys/types.h>

namespace OS {

// open(2) with `flags` (O_CLOEXEC is always added) and `mode` for a created file. Returns the
// descriptor, or -1 with errno set.
int OpenFile(const std::string& path, int flags, mode_t mode = 0666);

} // namespace OS
