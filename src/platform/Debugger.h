// Whether a debugger watches the process (a tracer is attached), as start-up asks before it hands
// fatal faults to the application's own reaction.
#pragma once

namespace OS {

// True when another process traces this one (gdb, strace). Any thread.
bool IsDebuggerPresent();

}  // namespace OS
