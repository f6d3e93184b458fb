/*
 * Sends each request by size: above STRING_HEAP_LIMIT to Alloc, otherwise, under m_lock, to a
 * PackedHeap that is created on demand and deleted once it is empty.
 */
#include "kernel/StringMemory.h"

#include "kernel/Alloc.h"
#include "kernel/PackedHeap.h"

namespace Kiln {

namespace {

size_t RoundedToEight(size_t size)
{
    // Example: 13 + 7 = 20, masked to 16; 16 stays 16.
    return (size + 7) & ~size_t{7};
}

} // namespace

StringMemory::~StringMemory()
{
    delete m_heap;
}

StringMemory& StringMemory::Engine()
{
    // Never destroyed, so that strings of static objects can still be freed at exit.
    static StringMemory* engine = new StringMemory;
    return *engine;
}

void* StringMemory::Allocate(size_t size)
{
    if (size > STRING_HEAP_LIMIT)
        return Alloc::New(size);
    ScopedLock lock(m_lock);
    if (m_heap == nullptr)
        m_heap = new PackedHeap(STRING_HEAP_NAME);
    try {
        return m_heap->Allocate(RoundedToEight(size));
    } catch (...) {
        // Without this, a failed first allocation would leave an empty heap alive.
        if (m_heap->IsEmpty()) {
            delete m_heap;
            m_heap = nullptr;
        }
        throw;
    }
}

void StringMemory::Free(void* memory, size_t size)
{
    if (memory == nullptr)
        return;
    // The size, not the pointer, picks the allocator, so it must fall on the same side of the
    // limit as it did in Allocate.
    if (size > STRING_HEAP_LIMIT) {
        Alloc::Delete(memory);
        return;
    }
    ScopedLock lock(m_lock);
    if (m_heap == nullptr)
        return;
    if (m_heap->Free(memory)) {
        delete m_heap;
        m_heap = nullptr;
    }
}

bool StringMemory::HeapExists() const
{
    ScopedLock lock(m_lock);
    return m_heap != nullptr;
}

} // namespace Kiln
