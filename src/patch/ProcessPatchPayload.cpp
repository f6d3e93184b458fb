/*
 * Hands out the process's single PatchPayload, allocated on first call and never freed.
 */
#include "patch/ProcessPatchPayload.h"

namespace VexaPatch {

PatchPayload& GetPatchPayload()
{
    static PatchPayload* const payload = new PatchPayload();
    return *payload;
}

} // namespace VexaPatch
