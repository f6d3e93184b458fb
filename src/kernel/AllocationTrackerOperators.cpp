// The global allocation and release operators of the program, every form of them, routed through
// the allocation tracker. Only in builds with the tracker (see AllocationTracker.h).
//
// Each operator calls TrackedAllocate or TrackedRelease directly and is never inlined or turned
// into a jump, so that the third frame of every recorded stack is the operator and the fourth the
// code that called it.
#include "kernel/AllocationTracker.h"

#include <new>

namespace {

__attribute__((noinline)) void* AllocateOrThrow(size_t size, size_t alignment)
{
    for (;;) {
        if (void* block = VexaUtil::TrackedAllocate(size, alignment))
            return block;
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr)
            throw std::bad_alloc();
        handler();
    }
}

size_t Alignment(std::align_val_t alignment)
{
    return static_cast<size_t>(alignment);
}

} // namespace

// The throwing forms call TrackedAllocate themselves first (the stack recorded then has the
// operator as frame 2) and only after a failure go through the new-handler loop.
__attribute__((noinline)) void* operator new(size_t size)
{
    if (void* block = VexaUtil::TrackedAllocate(size, 0))
        return block;
    return AllocateOrThrow(size, 0);
}

__attribute__((noinline)) void* operator new[](size_t size)
{
    if (void* block = VexaUtil::TrackedAllocate(size, 0))
        return block;
    return AllocateOrThrow(size, 0);
}

__attribute__((noinline)) void* operator new(size_t size, std::align_val_t alignment)
{
    if (void* block = VexaUtil::TrackedAllocate(size, Alignment(alignment)))
        return block;
    return AllocateOrThrow(size, Alignment(alignment));
}

__attribute__((noinline)) void* operator new[](size_t size, std::align_val_t alignment)
{
    if (void* block = VexaUtil::TrackedAllocate(size, Alignment(alignment)))
        return block;
    return AllocateOrThrow(size, Alignment(alignment));
}

__attribute__((noinline)) void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    return VexaUtil::TrackedAllocate(size);
}

__attribute__((noinline)) void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    return VexaUtil::TrackedAllocate(size);
}

__attribute__((noinline)) void* operator new(size_t size, std::align_val_t alignment,
                                             const std::nothrow_t&) noexcept
{
    return VexaUtil::TrackedAllocate(size, Alignment(alignment));
}

__attribute__((noinline)) void* operator new[](size_t size, std::align_val_t alignment,
                                               const std::nothrow_t&) noexcept
{
    return VexaUtil::TrackedAllocate(size, Alignment(alignment));
}

__attribute__((noinline)) void operator delete(void* block) noexcept
{
    VexaUtil::TrackedRelease(block);
}

__attribute__((noinline)) void operator delete[](void* block) noexcept
{
    VexaUtil::TrackedRelease(block);
}

__attribute__((noinline)) void operator delete(void* block, size_t) noexcept
{
    VexaUtil::TrackedRelease(block);
}

__attribute__((noinline)) void operator delete[](void* block, size_t) noexcept
{
    VexaUtil::TrackedRelease(block);
}

__attribute__((noinline)) void operator delete(void* block, std::align_val_t) noexcept
{
    VexaUtil::TrackedRelease(block);
}

__attribute__((noinline)) void operator delete[](void* block, std::align_val_t) noexcept
{
    VexaUtil::TrackedRelease(block);
}

__attribute__((noinline)) void operator delete(void* block, size_t, std::align_val_t) noexcept
{
    VexaUtil::TrackedRelease(block);
}

__attribute__((noinline)) void operator delete[](void* block, size_t, std::align_val_t) noexcept
{
    VexaUtil::TrackedRelease(block);
}

__attribute__((noinline)) void operator delete(void* block, const std::nothrow_t&) noexcept
{
    VexaUtil::TrackedRelease(block);
}

__attribute__((noinline)) void operator delete[](void* block, const std::nothrow_t&) noexcept
{
    VexaUtil::TrackedRelease(block);
}

__attribute__((noinline)) void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept
{
    VexaUtil::TrackedRelease(block);
}

__attribute__((noinline)) void operator delete[](void* block, std::align_val_t,
                                                 const std::nothrow_t&) noexcept
{
    VexaUtil::TrackedRelease(block);
}
