// Compressed streams: the block format of patch archives and repair records.
//
// All integers are unsigned 32-bit little-endian:
//   block count N, then N times: compressed length C, decoded length U, C bytes of one zlib stream
//   (RFC 1950) that decodes to U bytes.
// The decoded content is the blocks one after the other. A stream delimits itself, so streams can
// follow one another in a file. Writers make blocks of at most MAX_BLOCK_LENGTH decoded bytes.
#pragma once

#include "kernel/VexaDataBuffer.h"

#include <cstdint>

namespace VexaUtil {

// The largest block a writer makes, and so the largest a reader accepts.
inline constexpr uint32_t MAX_BLOCK_LENGTH = 256u * 1024 * 1024;

// Compresses the source from its position to its end and writes one stream at the destination's
// position, which ends after it (at the destination's end). Stops at the first failure: a failed
// read of the source is returned as it is; out of memory or a compression error gives
// VEXARESULT_FAILED (and a trace line). Even then the destination holds a well-formed stream of
// the blocks written so far. The destination must be able to seek back to patch the count.
VEXARESULT CompressData(VexaDataBuffer& destination, VexaDataBuffer& source);

// Reads one stream at the source's position and writes the decoded bytes at the destination's
// position, which is left after them. The source is untrusted: a block that claims more than
// MAX_BLOCK_LENGTH decoded bytes or more than its compressed bytes can hold, or more compressed
// bytes than a writer can make or than the source has left, is refused with VEXARESULT_END_OF_DATA before
// anything is allocated; a stream that ends early returns the failing read's result. Data that zlib rejects
// gives VEXARESULT_FAILED, data that decodes to another length than recorded VEXARESULT_END_OF_DATA (both
// with trace lines). Blocks before the failing one have already been written.
VEXARESULT DecompressData(VexaDataBuffer& destination, VexaDataBuffer& source);

// DecompressData that also refuses, with VEXARESULT_END_OF_DATA before the block is allocated or
// decoded, the first block that would take the decoded total beyond maxDecoded bytes.
VEXARESULT DecompressData(VexaDataBuffer& destination, VexaDataBuffer& source, uint64_t maxDecoded);

} // namespace VexaUtil
