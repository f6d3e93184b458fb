/*
 * Counts starts and clean-ups in one atomic counter; besides that count there is no library state.
 */
#include "platform/SocketLibrary.h"

#include "platform/SocketErrors.h"

#include <atomic>

namespace OS {

namespace {
std::atomic<int> g_socketLibraryStarts{0};
}

int StartSocketLibrary(uint16_t requestedVersion, uint16_t& deliveredVersion)
{
    const uint16_t highest = 0x0202; // 2.2
    // Major is the low byte and minor the high byte. A request of 0x0302 is 2.3, which is above
    // 2.2, so 0x0202 is delivered.
    const unsigned requestedMajor = requestedVersion & 0xFF;
    const unsigned requestedMinor = requestedVersion >> 8;
    deliveredVersion =
        (requestedMajor > 2 || (requestedMajor == 2 && requestedMinor > 2)) ? highest : requestedVersion;
    ++g_socketLibraryStarts;
    return 0;
}

int CleanupSocketLibrary()
{
    int starts = g_socketLibraryStarts.load();
    // The compare-exchange keeps the count from going below zero when clean-ups run at once; a
    // failed exchange reloads `starts`.
    while (starts > 0) {
        if (g_socketLibraryStarts.compare_exchange_weak(starts, starts - 1))
            return 0;
    }
    return static_cast<int>(WSANOTINITIALISED);
}

} // namespace OS
