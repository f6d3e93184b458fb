// Starting a program from inside a signal handler (a crash reporter, started by a process that is
// about to end), or from anywhere else that must not allocate.
#pragma once

#include <sys/types.h>

namespace OS {

// signal-safe. Starts the program at `path` with `argv` (terminated by a null pointer) and the
// process's environment. The child inherits descriptors 0, 1 and 2 only, starts with no blocked
// signals and with SIGPIPE at its default action. Returns true and the child's id once the program
// runs (its exec succeeded); false when it could not be started (the failed child is reaped). The
// caller reaps a started child (or leaves it to the system when the process ends).
bool SpawnSignalSafe(const char* path, char* const argv[], pid_t& processId);

} // namespace OS
