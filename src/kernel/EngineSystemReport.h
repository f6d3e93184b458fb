// The engine's report of a fault that no code handled in an engine thread (a fatal signal, or a C++
// exception that is not an engine exception): "ERRORLOG.TXT" with what happened, the registers,
// the code and stack around the fault and the loaded modules, then the dump "CRASH.DMP" (format of
// docs/dump-format.md), then the crash reporter. docs/engine-crash-report.md shows a report.
#pragma once

#include <cstdint>

namespace Kiln {

// Exception codes, as the report names them.
inline constexpr uint32_t EXCEPTION_CODE_ACCESS_VIOLATION = 0xC0000005;
inline constexpr uint32_t EXCEPTION_CODE_NO_MEMORY = 0xC0000017;
inline constexpr uint32_t EXCEPTION_CODE_STACK_OVERFLOW = 0xC00000FD;
inline constexpr uint32_t EXCEPTION_CODE_CPP = 0xE06D7363;
inline constexpr uint32_t EXCEPTION_CODE_ABORT = 0x40000015;

struct EngineFault
{
    uint32_t code = 0;
    int signal = 0;                     // 0 for a C++ exception
    int signalCode = 0;                 // si_code
    uint64_t faultAddress = 0;
    bool hasAddress = false;            // the signal names the address it could not access
    const void* machineContext = nullptr; // ucontext_t of the faulting thread
    uint64_t stackLow = 0, stackHigh = 0; // the faulting thread's stack; 0 when unknown
};

// The exception code of a fatal signal: SIGSEGV is an access violation, or a stack overflow when
// the address lies just below the thread's stack; SIGBUS a datatype misalignment or an in-page
// error; SIGILL an illegal or privileged instruction; SIGFPE by its kind; SIGABRT the fatal
// application exit. signal-safe.
uint32_t ExceptionCodeOfSignal(int signal, int signalCode, uint64_t faultAddress, uint64_t stackLow);

// "an Access Violation" and the other texts of the table; "an Unknown exception type" for a code
// not in it. signal-safe.
const char* ExceptionDescription(uint32_t code);

// Writes the report (only the first call of the process writes), the dump, and starts the
// reporter. Returns 1 when the reporter started, 0 when the fault is to go on to the process's own
// crash handling: the report could not be created, a report was written before, a debugger is
// attached, or the reporter did not start. signal-safe.
int EngineSystemExceptionFilter(const EngineFault& fault);

} // namespace Kiln
