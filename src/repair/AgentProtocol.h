// The agent file-transfer protocol between the repair client and the repair server, version 6.
//
// All integers are unsigned little-endian; strings are WireFormat.h strings.
//   1. client -> server: u32 AGENT_PROTOCOL_VERSION
//   2. server -> client: u32, must equal AGENT_PROTOCOL_VERSION
//   3. client -> server: the serialised summary (FileTreeSummary::Save)
//   4. server -> client: u32 N, the number of segment records that follow
//   5. server -> client: N segment records:
//        u8 compressed (nonzero: the data is a compressed stream), string key (relative segment key),
//        u32 checksum of the segment's new content (0: the segment no longer exists),
//        u32 data length L, L bytes of data (the segment's new bytes from its start, or a compressed
//        stream of them).
// A record with checksum 0 carries no data and is not compressed; a compressed record carries data.
// The client sends nothing after step 3. Pure functions except the buffer reads and writes; any
// thread, one buffer at a time.
#pragma once

#include "kernel/VexaDataBuffer.h"
#include "kernel/VexaDataBufferMemoryDynamic.h"
#include "repair/SegmentKey.h"

#include <cstdint>
#include <string>

namespace VexaPatch {

inline constexpr uint32_t AGENT_PROTOCOL_VERSION = 6;
// The most a record's data may decode to: one segment.
inline constexpr uint32_t MAX_RECORD_DATA = uint32_t(SEGMENT_SIZE);
// The most compressed bytes a record may carry: what compressing one segment can take, with room
// for the stream's headers.
inline constexpr uint32_t MAX_COMPRESSED_RECORD_DATA = MAX_RECORD_DATA + MAX_RECORD_DATA / 64 + 4096;

struct SegmentRecordHeader
{
    bool compressed = false;
    std::wstring key;
    uint32_t checksum = 0;
    uint32_t length = 0;
};

// Reads a record's fields up to its data length. Returns the first failing read's result (keys longer
// than FileTreeSummary::MAX_KEY_LENGTH give VEXARESULT_PROTOCOL_MISMATCH).
VEXARESULT ReadSegmentRecordHeader(VexaDataBuffer& connection, SegmentRecordHeader& header);

// The flag rules: no data and no compression without a checksum; data with compression.
bool HasConsistentFlags(const SegmentRecordHeader& header);
// The length rules: at most MAX_RECORD_DATA plain or MAX_COMPRESSED_RECORD_DATA compressed bytes.
bool HasAcceptableLength(const SegmentRecordHeader& header);

// Decodes a compressed record's data from its position into `plain` (emptied first, left at position
// 0). A stream that would decode to more than MAX_RECORD_DATA bytes is refused as it decodes
// (VEXARESULT_END_OF_DATA); otherwise DecompressData's result.
VEXARESULT DecodeRecordData(VexaDataBufferMemoryDynamic& plain, VexaDataBuffer& compressed);

// Writes one record: the header fields of `header` (its length is ignored) and `data` (length bytes),
// for the server and the tests.
VEXARESULT WriteSegmentRecord(VexaDataBuffer& connection, const SegmentRecordHeader& header, const void* data,
                              uint32_t length);

} // namespace VexaPatch
