// The process-wide payload reader: the window's locate opens it on the program's own file, and the
// standalone job extracts its archives from it.
#pragma once

#include "patch/PatchPayload.h"

namespace VexaPatch {

// Made on first use and never destroyed. Locate (user-interface thread) uses it before a job runs;
// the job (worker thread) while it runs; never both at once.
PatchPayload& GetPatchPayload();

} // namespace VexaPatch
