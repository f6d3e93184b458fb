// Memory of the engine strings and the interned string table. Pieces of at most 160 bytes come from
// a PackedHeap named "#StringData", larger ones from Alloc. The heap is made by the first small
// request and destroyed as soon as a free leaves every block of it empty. Any thread.
#pragma once

#include "kernel/SyncObject.h"

#include <cstddef>

namespace Kiln {

class PackedHeap;

inline constexpr size_t STRING_HEAP_LIMIT = 160;
inline constexpr const char* STRING_HEAP_NAME = "#StringData";

class StringMemory
{
public:
    StringMemory() = default;
    ~StringMemory();
    StringMemory(const StringMemory&) = delete;
    StringMemory& operator=(const StringMemory&) = delete;

    // The one that engine strings and interned strings use; never destroyed.
    static StringMemory& Engine();

    // At least `size` bytes, aligned to 8. Throws std::bad_alloc.
    void* Allocate(size_t size);

    // Gives back memory from Allocate; `size` is the size it was asked for. Null is ignored.
    void Free(void* memory, size_t size);

    // Whether the heap exists at this moment.
    bool HeapExists() const;

private:
    mutable CriticalSection m_lock;
    PackedHeap* m_heap = nullptr;
};

} // namespace Kiln
