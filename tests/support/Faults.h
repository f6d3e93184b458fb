// Faults that tests cause on purpose, written so that neither the compiler nor a sanitiser stops
// them before the processor does.
#pragma once

namespace TestSupport {

// A write to address 0: SIGSEGV. Not instrumented: the undefined-behaviour sanitiser would stop
// the store before it faults.
__attribute__((noinline, no_sanitize("undefined", "address"))) inline void DereferenceNull()
{
    volatile int* volatile nothing = nullptr; // the compiler must neither know it is null nor drop the store
    *nothing = 1;
    asm volatile("");
}

// Deep enough to overflow any thread stack; the condition only keeps the compiler from seeing it.
__attribute__((noinline)) inline int Recurse(int depth)
{
    volatile char filler[512];
    filler[0] = static_cast<char>(depth);
    if (depth > (1 << 30))
        return 0;
    return Recurse(depth + 1) + filler[0];
}

} // namespace TestSupport
