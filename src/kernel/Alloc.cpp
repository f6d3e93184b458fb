#include "kernel/Alloc.h"

#include "kernel/SyncObject.h"
#include "platform/DebugOutput.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace Kiln {

namespace {

constexpr uint32_t STRIPE_COUNT = 16;
constexpr uint32_t CHECK_BITS = 0x1FF;
// A pooled piece that waits on its free list has these check bits flipped in its header, so that a
// second Delete of it is recognised instead of putting it on the list twice.
constexpr uint32_t WAITING_MARK = CHECK_BITS;
// The class that a header of a large piece names at most (the class field has 23 bits); the true
// size of a large piece is kept in its prefix.
constexpr size_t LARGEST_HEADER_CLASS = 0x7FFFFF;

// Pooled piece from the C runtime heap: [4 unused][header][c * 8 bytes]. The 4 bytes in front of the
// header keep the memory aligned to 8 and make room for the free-list link in class 1.
constexpr size_t POOLED_PREFIX = 8;
// Large piece: [size requested, 8 bytes][4 unused][header][size bytes].
constexpr size_t LARGE_PREFIX = 16;

struct FreePiece
{
    FreePiece* next;
};

// One cache line each, so that threads working on different classes do not share lines. The
// counters are guarded by the class's critical section like the list.
struct alignas(64) SizeClass
{
    FreePiece* head = nullptr;
    uint32_t length = 0;
    uint64_t poolHits = 0;
    uint64_t heapRequests = 0;
    uint64_t heapBytes = 0;
};

struct AllocState
{
    CriticalSection sections[STRIPE_COUNT];
    SizeClass classes[Alloc::CLASS_COUNT];
    // Large pieces; pooled pieces are counted per class.
    std::atomic<uint64_t> largeBytes{0};
    std::atomic<uint64_t> largeHeapRequests{0};
    std::atomic<uint64_t> largeRequests{0};
};

// Made on first use and never destroyed: strings made during static initialisation and freed at
// exit use it on both ends.
AllocState& State()
{
    static AllocState* state = new AllocState;
    return *state;
}

uint32_t& HeaderWord(void* memory)
{
    return *reinterpret_cast<uint32_t*>(static_cast<char*>(memory) - sizeof(uint32_t));
}

bool HeaderIsSound(uint32_t header)
{
    return (((header >> 9) & CHECK_BITS) ^ Alloc::HEADER_CHECK) == (header & CHECK_BITS) &&
           (header >> 9) != 0;
}

[[noreturn]] void OutOfMemory()
{
    OS::OutputDebugText("Alloc::New> out of memory!\n");
    throw std::bad_alloc();
}

void NotAPiece()
{
    OS::OutputDebugText("Alloc::Delete> not a piece of this allocator\n");
}

// The header of a large piece of `size` bytes.
uint32_t LargeHeader(size_t size)
{
    const size_t sizeClass = Alloc::ClassOf(size);
    return Alloc::HeaderOf(
        static_cast<uint32_t>(sizeClass < LARGEST_HEADER_CLASS ? sizeClass : LARGEST_HEADER_CLASS));
}

size_t PooledBytes(uint32_t sizeClass)
{
    return POOLED_PREFIX + size_t{sizeClass} * Alloc::CLASS_GRANULE;
}

} // namespace

size_t Alloc::ClassOf(size_t size)
{
    if (size == 0)
        return 1;
    if (size > SIZE_MAX - 11)
        return size / CLASS_GRANULE + 1;
    return (size + 11) / CLASS_GRANULE;
}

uint32_t Alloc::HeaderOf(uint32_t sizeClass)
{
    return ((sizeClass & CHECK_BITS) ^ HEADER_CHECK) | (sizeClass << 9);
}

uint32_t Alloc::MaxFreeListLength(uint32_t sizeClass)
{
    return sizeClass == 0 ? 1 : 8192 / (sizeClass * CLASS_GRANULE) + 1;
}

uint32_t Alloc::FreeListLength(uint32_t sizeClass)
{
    if (sizeClass >= CLASS_COUNT)
        return 0;
    AllocState& state = State();
    ScopedLock lock(state.sections[sizeClass % STRIPE_COUNT]);
    return state.classes[sizeClass].length;
}

void* Alloc::New(size_t size)
{
    AllocState& state = State();
    const size_t sizeClass = ClassOf(size);
    if (sizeClass >= CLASS_COUNT) {
        state.largeRequests.fetch_add(1, std::memory_order_relaxed);
        if (size > SIZE_MAX - LARGE_PREFIX)
            OutOfMemory();
        char* memory = static_cast<char*>(std::malloc(size + LARGE_PREFIX));
        if (memory == nullptr)
            OutOfMemory();
        state.largeBytes.fetch_add(size + LARGE_PREFIX, std::memory_order_relaxed);
        state.largeHeapRequests.fetch_add(1, std::memory_order_relaxed);
        std::memcpy(memory, &size, sizeof size);
        char* piece = memory + LARGE_PREFIX;
        HeaderWord(piece) = LargeHeader(size);
        return piece;
    }

    const uint32_t c = static_cast<uint32_t>(sizeClass);
    SizeClass& list = state.classes[c];
    CriticalSection& section = state.sections[c % STRIPE_COUNT];
    {
        ScopedLock lock(section);
        if (FreePiece* piece = list.head) {
            list.head = piece->next;
            --list.length;
            ++list.poolHits;
            HeaderWord(piece) ^= WAITING_MARK;
            return piece;
        }
        // Counted before the request so that the lock is taken once; taken back if it fails.
        ++list.heapRequests;
        list.heapBytes += PooledBytes(c);
    }
    char* memory = static_cast<char*>(std::malloc(PooledBytes(c)));
    if (memory == nullptr) {
        {
            ScopedLock lock(section);
            --list.heapRequests;
            list.heapBytes -= PooledBytes(c);
        }
        OutOfMemory();
    }
    char* piece = memory + POOLED_PREFIX;
    HeaderWord(piece) = HeaderOf(c);
    return piece;
}

void Alloc::Delete(void* memory)
{
    if (memory == nullptr)
        return;
    const uint32_t header = HeaderWord(memory);
    if (!HeaderIsSound(header)) {
        NotAPiece();
        return;
    }
    AllocState& state = State();
    if (header >= FIRST_LARGE_HEADER) {
        char* start = static_cast<char*>(memory) - LARGE_PREFIX;
        size_t size = 0;
        std::memcpy(&size, start, sizeof size);
        if (ClassOf(size) < CLASS_COUNT || LargeHeader(size) != header) {
            NotAPiece();
            return;
        }
        std::free(start);
        state.largeBytes.fetch_sub(size + LARGE_PREFIX, std::memory_order_relaxed);
        return;
    }

    const uint32_t c = header >> 9;
    SizeClass& list = state.classes[c];
    {
        ScopedLock lock(state.sections[c % STRIPE_COUNT]);
        if (list.length < MaxFreeListLength(c)) {
            HeaderWord(memory) = header ^ WAITING_MARK;
            FreePiece* piece = static_cast<FreePiece*>(memory);
            piece->next = list.head;
            list.head = piece;
            ++list.length;
            return;
        }
        list.heapBytes -= PooledBytes(c);
    }
    std::free(static_cast<char*>(memory) - POOLED_PREFIX);
}

AllocStatistics Alloc::Statistics()
{
    AllocState& state = State();
    AllocStatistics statistics;
    statistics.heapBytes = state.largeBytes.load(std::memory_order_relaxed);
    statistics.heapRequests = state.largeHeapRequests.load(std::memory_order_relaxed);
    statistics.largeRequests = state.largeRequests.load(std::memory_order_relaxed);
    for (uint32_t c = 0; c < CLASS_COUNT; ++c) {
        ScopedLock lock(state.sections[c % STRIPE_COUNT]);
        const SizeClass& list = state.classes[c];
        statistics.heapBytes += list.heapBytes;
        statistics.heapRequests += list.heapRequests;
        statistics.poolHits += list.poolHits;
    }
    return statistics;
}

} // namespace Kiln
