/*
 * Returns one function-local PatchPayload, built on first call and destroyed at process exit.
 */
#include "patch/ProgramPayload.h"

namespace VexaPatch {

PatchPayload& ProgramPayload()
{
    static PatchPayload payload;
    return payload;
}

} // namespace VexaPatch
