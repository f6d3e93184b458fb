// Free disk space (the stand-in for GetDiskFreeSpaceExW): the bytes of the file system holding a
// directory that are available to this process (statvfs: available blocks times fragment size).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace OS {

// False when the directory cannot be asked (missing, no permission). Any thread.
bool GetFreeBytesAvailable(const std::string& directory, uint64_t& bytes);

// Replaces the query (an empty function restores statvfs), so that tests can give each directory
// the figure they need. Call it while no other thread asks.
using FreeSpaceQuery = std::function<bool(const std::string& directory, uint64_t& bytes)>;
void SetFreeSpaceQueryForTesting(FreeSpaceQuery query);

} // namespace OS
