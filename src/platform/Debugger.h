// Whether a debugger is attached to this process (the stand-in for IsDebuggerPresent: a tracer in
// /proc/self/status). Any thread; signal-safe.
#pragma once

namespace OS {

bool IsDebuggerPresent();

} // namespace OS
