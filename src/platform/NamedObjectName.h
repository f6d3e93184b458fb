// POSIX names for named kernel objects. Windows object names may hold "/", ":" and any other
// character and be up to 260 characters long; a POSIX shared memory name is one path component of
// at most 255 bytes. Characters outside [A-Za-z0-9._-] become "%XX" (UTF-8 bytes); a name that
// would still be too long keeps its start and ends in a hash of the whole name, so different
// Windows names stay different. `kind` keeps mutexes and sections apart.
#pragma once

#include <string>

namespace OS {

std::string PosixObjectName(const std::string& kind, const std::string& name);

} // namespace OS
