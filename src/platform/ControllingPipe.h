// The controlling pipe, the stand-in for the named pipe "\\.\pipe\<pid>cout" that a controlling tool
// creates for a process before starting it, to read that process's trace.
//
// Here it is the FIFO "<pid>cout" in the folder "pipe" of the platform root (platform/PlatformRoot.h).
// It is opened for writing without blocking, and only when a reader has it open; anything at that
// path that is not a FIFO is left alone. Any thread.
#pragma once

#include <string>

namespace OS {

// The FIFO's path for a process id.
std::string ControllingPipePath(int processId);

// Returns a non-blocking, close-on-exec descriptor for writing, or -1 when there is no FIFO or no
// reader. Write to it with WriteWithoutSignal (platform/SafeWrite.h).
int OpenControllingPipe(int processId);

} // namespace OS
