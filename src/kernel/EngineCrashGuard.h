// The engine crash guard: every engine thread body (Kiln::Thread) runs inside it.
//
// - After a fatal engine failure (a report that itself failed) no further body runs: the guard
//   returns 0 at once.
// - An engine exception (Kiln::Exception) thrown by a body is reported: "ERRORLOG.TXT" in the
//   temporary folder with its source place, class, reason, call stack and the system section; then
//   the crash reporter runs with "-assert" and the guard waits for it: a reporter that ends with a
//   nonzero code ends the process with exit code 0. Then the critical shutdown runs and the body
//   counts as ended with 0. A Kiln::AssertEx only runs the critical shutdown.
// - A fatal signal in the body's thread, or another C++ exception leaving the body, goes to the
//   engine's system-exception report (kernel/EngineSystemReport.h). After a signal the process
//   ends with it; a C++ exception that was reported ends only the body (result 0). A fault the
//   report passes on goes to the process's own crash handling (kernel/CrashHandler.h).
//
// The guard counts the bodies running in it; the first one gathers the report context
// (kernel/EngineReportContext.h: the temporary folder, the program, the system facts) and makes
// the critical section that serialises engine exception reports; the last one deletes it.
#pragma once

#include "kernel/KilnThread.h"

#include <cstdint>

namespace Kiln {

// Runs `body(argument)` inside the guard; returns its result, or 0 after an exception or when the
// engine has failed fatally. Any thread; Kiln::Thread calls it for each body.
uint32_t RunInCrashGuard(ThreadBody body, void* argument);

// True once an engine report failed: no engine thread body runs any more.
bool IsEngineFatal();

// How many bodies run inside the guard now.
int GuardedThreadCount();

// Runs the chained shutdown callbacks in chain order (a callback that throws ends the chain with
// "Critical Shutdown failure!" on the "ExceptionHandler" channel while the engine log runs). Does
// nothing when a shutdown already runs and no callback is chained, and never starts again inside
// one of its own callbacks. Any thread.
void CriticalShutdown();

using ShutdownCallback = void (*)();
// Appends a callback to the shutdown chain. Any thread.
void ChainShutdownCallback(ShutdownCallback callback);
// Empties the chain (for hosts that tear the engine down, and tests).
void ClearShutdownCallbacks();

// The engine log says whether it runs; while it does, the guard writes what happens on the
// "ExceptionHandler" channel. Off in the patcher.
void SetEngineLogRunning(bool running);

} // namespace Kiln
