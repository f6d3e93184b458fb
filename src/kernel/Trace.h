// The developer trace: printf-style front ends that format one line and hand it to one sink, which
// writes it under one process-wide lock to any of four targets. Never shown to the user, never
// throws, never reports a failed write.
//
// Formats follow the Windows C runtime: in a wide format "%s" and "%c" take a wide string or
// character and "%S" a narrow one; in a narrow format it is the other way round ("%S" wide).
// "%ls"/"%hs"/"%ws" and "%I64d" work as well. A message is cut at 65535 characters.
// Any thread.
#pragma once

#include "kernel/SyncObject.h"

#include <cstdint>
#include <string>

namespace VexaUtil {

enum TraceTarget : uint32_t {
    TraceStdOut = 1,    // standard output, or the controlling pipe when a tool listens (ConsoleOutput)
    TraceSystemLog = 2, // the system log file, when one is open
    TraceDebugger = 4,  // the debugger output (platform/DebugOutput.h)
    TraceObservers = 8, // every registered VexaSystemLogObserver
    TraceAll = 0xFFFFFFFF,
};

void Trace(const wchar_t* format, ...);
void TraceA(const char* format, ...);
void TraceTo(uint32_t targets, const wchar_t* format, ...);
void TraceToA(uint32_t targets, const char* format, ...);

// The sink. Writes, in this order: the text and "\r\n" to the system log; then, with "\n" appended
// (always), the text to the debugger output, to standard output, and as a wide text to the observers.
void TraceWrite(uint32_t targets, const std::string& text);

// The process-wide lock of the trace (recursive). It also serialises the observer registry, the
// call-stack dump and the crash-report writers; any other lock that those take is taken after it.
// It exists from before the first trace until the process ends.
Kiln::CriticalSection& TraceLock();

// Where TraceSystemLog goes: the system log installs its line writer when it opens and null when it
// closes. The writer is called under TraceLock with the narrow text followed by "\r\n".
using TraceSystemLogWriter = void (*)(const std::string& line);
void SetTraceSystemLogWriter(TraceSystemLogWriter writer);

} // namespace VexaUtil
