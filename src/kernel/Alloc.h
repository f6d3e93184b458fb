// The engine's size-class allocator. Requests of up to 1012 bytes fall into 128 classes of 8 bytes
// (class c holds pieces of up to c * 8 bytes with the 4-byte header word); freed pieces wait on
// their class's free list, about 8 KiB per class, for the next request of that class. Larger
// requests go straight to the C runtime heap. Every piece carries its header word in front, so
// Delete needs only the pointer. Memory is aligned to 8 bytes.
//
// Any thread: class c is guarded by critical section c mod 16.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Kiln {

struct AllocStatistics
{
    uint64_t heapBytes = 0;     // bytes held from the C runtime heap at this moment
    uint64_t heapRequests = 0;  // requests made to the C runtime heap
    uint64_t poolHits = 0;      // requests served from a free list
    uint64_t largeRequests = 0; // requests of more than MAX_POOLED_SIZE bytes
};

class Alloc
{
public:
    static constexpr uint32_t CLASS_COUNT = 128;
    static constexpr uint32_t CLASS_GRANULE = 8;
    static constexpr size_t MAX_POOLED_SIZE = 1012;
    static constexpr uint32_t HEADER_CHECK = 0x155;
    static constexpr uint32_t FIRST_LARGE_HEADER = 0x10000;

    // At least `size` bytes (0 is allowed). Throws std::bad_alloc, after writing
    // "Alloc::New> out of memory!\n" to the debugger output, when the C runtime heap refuses.
    static void* New(size_t size);

    // Gives back memory from New; null is ignored. A pointer whose header word is not one that New
    // wrote (a foreign pointer, or a piece already given back that waits on its free list) is
    // left alone and reported on the debugger output.
    static void Delete(void* memory);

    // The class of a request: (size + 11) / 8, class 1 for 0 bytes; CLASS_COUNT or more is large.
    static size_t ClassOf(size_t size);
    // The header word of class c: ((c AND 0x1FF) XOR 0x155) OR (c * 512).
    static uint32_t HeaderOf(uint32_t sizeClass);
    // The longest free list of a pooled class: 8192 / (c * 8) + 1.
    static uint32_t MaxFreeListLength(uint32_t sizeClass);
    // How many pieces wait on the free list of a pooled class now.
    static uint32_t FreeListLength(uint32_t sizeClass);

    static AllocStatistics Statistics();
};

} // namespace Kiln
