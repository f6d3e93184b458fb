// The process-wide payload reader: the one PatchPayload through which the window's locate and the
// standalone job read the payload of the program's own file.
#pragma once

#include "patch/PatchPayload.h"

namespace VexaPatch {

// Made empty (closed) on first use, destroyed at exit. Used by one thread at a time: the
// user-interface thread before a job starts, the job's worker thread while it runs.
PatchPayload& ProgramPayload();

} // namespace VexaPatch
