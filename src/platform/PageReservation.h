// Whole pages of memory, reserved and committed together (the stand-in for VirtualAlloc with
// MEM_RESERVE | MEM_COMMIT | MEM_TOP_DOWN, read-write, and VirtualFree with MEM_RELEASE): anonymous
// private mappings. Linux places new mappings from the top of the address space down already.
// The memory starts zeroed and is aligned to the page size. Any thread.
#pragma once

#include <cstddef>

namespace OS {

// Null when the system refuses (or when a test has asked for refusals).
void* ReservePages(size_t size);

// Gives back memory from ReservePages; `size` is the size it was reserved with. Null is ignored.
void ReleasePages(void* memory, size_t size);

// From now on ReservePages refuses every request while `refuse` is true, so that tests can reach
// the paths of an exhausted address space. Any thread.
void SetRefusePagesForTesting(bool refuse);

} // namespace OS
