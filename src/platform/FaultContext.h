// What a fault's machine context says, in the terms of a crash report: the registers of the
// interrupted thread, whether the faulting access was a write, and reads of the process's own
// memory that cannot fault.
//
// Everything here is signal-safe.
#pragma once

#include <cstddef>
#include <cstdint>

namespace OS {

// The registers a report shows, named as on x86-64. On another machine only `ip` and `sp` (and
// `bp` as the frame pointer) are filled; the rest stay 0.
struct FaultRegisters
{
    uint64_t di = 0, si = 0, ax = 0, bx = 0, cx = 0, dx = 0;
    uint64_t ip = 0, bp = 0, sp = 0;
    uint64_t flags = 0;
    uint32_t cs = 0, ss = 0;
    uint64_t r[8] = {}; // r8 ... r15
    bool writeAccess = false; // the faulting access was a write (the page-fault error code says so)
};

// Fills `out` from a ucontext_t (as a fatal-signal handler or getcontext(3) gives it). False when
// `machineContext` is null.
bool ReadFaultRegisters(const void* machineContext, FaultRegisters& out);

// Copies up to `size` bytes at `address` of this process into `buffer` without faulting: stops at
// the first byte that cannot be read. Returns how many bytes were copied. Sanitisers do not see
// these reads (the kernel makes them), so a thread's stack can be read across its guard zones.
size_t ReadOwnMemory(uint64_t address, void* buffer, size_t size);

// The calling thread's stack: [low, high). False when the system cannot tell. Not signal-safe: call
// it when the thread starts and keep the answer.
bool CurrentThreadStack(uint64_t& low, uint64_t& high);

} // namespace OS
