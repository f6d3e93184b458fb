// Invariant checks that stay in release builds.
#pragma once

namespace VexaUtil {

// Does nothing when `condition` holds. Otherwise traces "Assertion failed: <expression>", writes the
// library dump (kernel/CrashHandler.h; none when one was written before), traces the call stack with
// symbols and ends the process with abort(): its exit status shows SIGABRT. The expression text
// quotes the invariant, such as "IsInIOCPThread()". Any thread.
void Assert(bool condition, const char* expression);

} // namespace VexaUtil
