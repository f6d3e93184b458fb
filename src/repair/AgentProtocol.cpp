/*
 * Reads and writes the segment records of step 5. A reader takes the fields with
 * ReadSegmentRecordHeader, checks them with HasConsistentFlags and HasAcceptableLength before it
 * reads the data, and passes compressed data through DecodeRecordData. WriteSegmentRecord produces
 * the same layout.
 */
#include "repair/AgentProtocol.h"

#include "kernel/CompressedStream.h"
#include "repair/FileTreeSummary.h"
#include "repair/WireFormat.h"

#include <vector>

namespace VexaPatch {

VEXARESULT ReadSegmentRecordHeader(VexaDataBuffer& connection, SegmentRecordHeader& header)
{
    // Reset first, so a failed read leaves no stale fields from an earlier record.
    header = SegmentRecordHeader{};
    uint8_t compressed = 0;
    VEXARESULT result = ReadU8(connection, compressed);
    // Any nonzero byte counts as compressed.
    header.compressed = compressed != 0;
    if (result == VEXARESULT_OK) {
        // Each later field is read only if every earlier read succeeded, so the result is the
        // first failure.
        result = ReadWireString(connection, header.key, FileTreeSummary::MAX_KEY_LENGTH);
    }
    if (result == VEXARESULT_OK) {
        result = ReadU32(connection, header.checksum);
    }
    if (result == VEXARESULT_OK) {
        result = ReadU32(connection, header.length);
    }
    return result;
}

bool HasConsistentFlags(const SegmentRecordHeader& header)
{
    // A record with checksum 0, meaning a deleted segment, is refused if it is flagged compressed
    // or has any length, such as length 5.
    if (header.checksum == 0 && (header.compressed || header.length != 0)) {
        return false;
    }
    // A compressed record with length 0 is refused.
    return !header.compressed || header.length > 0;
}

bool HasAcceptableLength(const SegmentRecordHeader& header)
{
    // The compressed allowance is larger than the plain one by MAX_RECORD_DATA / 64 + 4096 bytes.
    return header.length <= (header.compressed ? MAX_COMPRESSED_RECORD_DATA : MAX_RECORD_DATA);
}

VEXARESULT DecodeRecordData(VexaDataBufferMemoryDynamic& plain, VexaDataBuffer& compressed)
{
    plain.SetSize(0);
    // The cap stops the decoding as soon as the output would pass one segment.
    VEXARESULT result = VexaUtil::DecompressData(plain, compressed, MAX_RECORD_DATA);
    // Rewinding lets the caller read the decoded bytes from the start.
    plain.SetPosition(0);
    return result;
}

VEXARESULT WriteSegmentRecord(VexaDataBuffer& connection, const SegmentRecordHeader& header, const void* data,
                              uint32_t length)
{
    // The header is built in memory so it goes out in one write. The data follows only if that
    // write succeeded.
    std::vector<uint8_t> bytes;
    bytes.push_back(header.compressed ? 1 : 0);
    AppendWireString(bytes, header.key);
    AppendU32(bytes, header.checksum);
    // The length written is the argument, not header.length.
    AppendU32(bytes, length);
    VEXARESULT result = connection.WriteData(bytes.data(), uint32_t(bytes.size()));
    if (result == VEXARESULT_OK) {
        result = connection.WriteData(data, length);
    }
    return result;
}

} // namespace VexaPatch
