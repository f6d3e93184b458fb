// Copying bytes between data buffers of any kinds.
#pragma once

#include "kernel/VexaDataBuffer.h"

#include <cstdint>

namespace VexaUtil {

// Reads count bytes at the source's position and writes them at the destination's position, in
// chunks of at most 128 KiB (copies of up to 8 KiB use no heap memory). Returns the first nonzero
// result of either side at once; both positions have then advanced by what was moved. A count of
// 0 touches neither buffer.
VEXARESULT CopyData(VexaDataBuffer& destination, VexaDataBuffer& source, uint64_t count);

// CopyData of everything from the source's position to its end.
VEXARESULT CopyRemaining(VexaDataBuffer& destination, VexaDataBuffer& source);

} // namespace VexaUtil
