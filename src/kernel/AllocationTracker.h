// The debug allocation tracker: every global allocation and release operator of the program goes
// through one process-wide tracker, which records each live block with its size, the allocating
// thread and the call stack of the allocation (up to 18 frames), reports releases of blocks it
// never handed out, and at process end lists the blocks never released, grouped by call site.
//
// Built only with the CMake option VEXA_ALLOC_TRACKER (on by default in Debug builds, impossible
// with the sanitizers, which own the allocator); in other builds none of this exists and the
// toolchain's operators are used.
//
// Report lines go to the debugger output (platform/DebugOutput.h) and to the report callback:
//   "<file>(<line>): unknown memory block starting at <pointer> freed."   (at the release)
// and at exit, between "\n\n>>>>>>>>>> DEBUG ALLOCATION >>>>>>>>>>\n\n" and
// "\n\n<<<<<<<<<< DEBUG ALLOCATION <<<<<<<<<<\n\n":
//   "<file>(<line>): 1 memory block of size <n> was never freed (thread id <id>)."
//   "<file>(<line>): <count> memory blocks of size <n> were never freed (thread id <id>)."
//   "<file>(<line>): Called from."                    (each further frame of the site)
//   "\n\nA total of <blocks> leaks at <sites> locations.\n"
// The file and line are those of the code that called the allocation or release operator; stacks
// of three frames or fewer give "Unknown location: ..." lines instead.
//
// A release that the tracker cannot match is reported and the block is not freed, so a block
// released twice is never freed twice. The one exception is a block handed out before the tracker
// was built (during static initialisation): the tracker keeps a list of those, reports their
// release as unknown too and frees them.
#pragma once

#include <cstddef>

namespace VexaUtil {

// Frames recorded per allocation.
inline constexpr int ALLOCATION_STACK_FRAMES = 18;

// A block of `size` bytes aligned to `alignment` (0: the default alignment of operator new), or
// null when memory is exhausted. The global allocation operators call it. Any thread.
void* TrackedAllocate(size_t size, size_t alignment = 0);

// Releases a block of TrackedAllocate; null does nothing. The global release operators call it.
// Any thread.
void TrackedRelease(void* block);

// Run-time tracking: from now on every allocation is also recorded in a second map, listed at exit
// under "----------- RUN-TIME ALLOCATIONS ------------". With run-time release on, a release also
// removes the block from that map. Both off at start. Any thread.
void SetRunTimeTracking(bool on);
void SetRunTimeRelease(bool on);

// Guard pages (off at start, and the patcher leaves them off): from now on each block gets whole
// pages of its own with a read-only page behind its end (or, with `before`, in front of its start),
// so that an overrun faults at once. Blocks end within 15 bytes of the guard page (they keep their
// alignment). Any thread.
void SetGuardPages(bool on, bool before);

// Receives every report line (zero-terminated, at most 1023 characters) besides the debugger
// output; null removes it. It may run on any thread, also during static destruction at exit, and
// must not release blocks allocated before the report started.
using AllocationReportCallback = void (*)(const char* line);
void SetAllocationReportCallback(AllocationReportCallback callback);

} // namespace VexaUtil
