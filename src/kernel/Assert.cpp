#include "kernel/Assert.h"

#include "kernel/CallStack.h"
#include "kernel/CrashHandler.h"
#include "kernel/SyncObject.h"
#include "kernel/Trace.h"
#include "platform/FatalSignals.h"

#include <csignal>

namespace VexaUtil {

void Assert(bool condition, const char* expression)
{
    if (condition)
        return;
    // An invariant that fails while the failure is being reported ends the process at once.
    static thread_local bool reporting = false;
    if (!reporting) {
        reporting = true;
        // One block in the trace: no other thread's line comes between the failure and its stack.
        Kiln::ScopedLock lock(TraceLock());
        TraceA("Assertion failed: %s", expression != nullptr ? expression : "");
        WriteSnapshotDump();
        TraceCallStack(true);
    }
    // As abort() would, but past the fatal-signal handler: the evidence is written already.
    OS::TerminateWithSignal(SIGABRT);
}

} // namespace VexaUtil
