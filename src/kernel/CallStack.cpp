/*
 * Traces the calling thread's stack under the trace lock, so its lines stay together. It walks the
 * return addresses, writes them as one hex line, then, with symbols, resolves each frame to a line
 * of its own, between acquiring and releasing the symbols.
 */
#include "kernel/CallStack.h"

#include "kernel/SyncObject.h"
#include "kernel/Trace.h"
#include "platform/StackWalk.h"

#include <cinttypes>
#include <cstdio>
#include <string>

namespace VexaUtil {

void TraceCallStack(bool withSymbols)
{
    Kiln::ScopedLock lock(TraceLock());
    OS::AcquireSymbols();
    // Skip this function's own frame: the stack starts at the caller.
    std::vector<uint64_t> addresses = OS::WalkStack(CALLSTACK_MAX_FRAMES, 1);
    std::string text;
    for (uint64_t address : addresses) {
        // The limit is checked before appending, so the text can pass 511 by up to one address,
        // e.g. 505 characters plus a 17-character entry.
        if (text.size() >= CALLSTACK_TEXT_LIMIT)
            break;
        // 16 hex digits, a space and the terminator fit in 24.
        char hex[24];
        std::snprintf(hex, sizeof(hex), "%" PRIx64 " ", address);
        text += hex;
    }
    TraceA("callstack: %s", text.c_str());
    if (withSymbols) {
        for (const OS::StackFrame& frame : OS::ResolveFrames(addresses))
            TraceA("  %s %s [%s:%d]", frame.module.c_str(), frame.function.c_str(), frame.file.c_str(),
                   static_cast<int>(frame.line));
    }
    OS::ReleaseSymbols(true);
}

} // namespace VexaUtil
