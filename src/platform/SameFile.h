// Whether two paths name one file (the same device and inode, links followed), for refusing to
// write a file over one of its own inputs. Paths are system paths (platform/SystemPath.h).
// Any thread.
#pragma once

#include <string>

namespace OS {

// False when either path does not exist.
bool SameFile(const std::string& first, const std::string& second);

} // namespace OS
