// The calling thread's id as a 32-bit number (the stand-in for GetCurrentThreadId): unique among the
// threads of the process that run at the same moment, never 0 and never 0xFFFFFFFF, which callers use
// for "no thread". Any thread.
#pragma once

#include <cstdint>

namespace OS {

uint32_t GetCurrentThreadId();

} // namespace OS
