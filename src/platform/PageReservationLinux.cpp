/*
 * Hands out read-write pages as anonymous private mmap mappings and gives them back with munmap;
 * an atomic flag makes every reservation fail for tests.
 */
#include "platform/PageReservation.h"

#include <atomic>
#include <sys/mman.h>

namespace OS {

namespace {
std::atomic<bool> g_refuse{false};
} // namespace

void* ReservePages(size_t size)
{
    // A size of 0 is refused as well.
    if (g_refuse.load(std::memory_order_relaxed) || size == 0)
        return nullptr;
    void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return memory == MAP_FAILED ? nullptr : memory;
}

void ReleasePages(void* memory, size_t size)
{
    // munmap needs the same size the mapping was made with.
    if (memory != nullptr)
        ::munmap(memory, size);
}

void SetRefusePagesForTesting(bool refuse)
{
    g_refuse.store(refuse, std::memory_order_relaxed);
}

} // namespace OS
