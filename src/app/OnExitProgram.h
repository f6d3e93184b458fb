// The program named with the onexit option, started when the patcher is done: by the application's
// exit, or by the first copy after an elevated relaunch (which exits without the application's exit).
#pragma once

#include <string>

namespace VexaPatch {

// Starts `program` (a whole command line) detached when `requested` and the text is not empty. A
// start that fails is reported on standard output as message 138 followed by the error code.
// User-interface thread.
void RunOnExitProgram(const std::wstring& program, bool requested);

} // namespace VexaPatch
