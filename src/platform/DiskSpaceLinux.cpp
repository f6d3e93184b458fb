/*
 * Answers free space from statvfs unless a test has installed a query, which then answers for
 * every directory in its place.
 */
#include "platform/DiskSpace.h"

#include <sys/statvfs.h>

namespace OS {

namespace {
FreeSpaceQuery g_injectedQuery;
} // namespace

bool GetFreeBytesAvailable(const std::string& directory, uint64_t& bytes)
{
    if (g_injectedQuery)
        return g_injectedQuery(directory, bytes);
    struct statvfs info
    {
    };
    if (::statvfs(directory.c_str(), &info) != 0)
        return false;
    // f_bavail is counted in f_frsize units: 1000 blocks of 4096 bytes give 4096000.
    bytes = static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
    return true;
}

void SetFreeSpaceQueryForTesting(FreeSpaceQuery query)
{
    g_injectedQuery = std::move(query);
}

} // namespace OS
