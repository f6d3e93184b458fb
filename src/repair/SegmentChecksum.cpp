/*
 * Computes the segment CRC and reads one segment of a file. The CRC runs through sixteen tables
 * built at compile time, each handling one byte position of a 16-byte block, with a processor fold
 * in front for long runs. OpenSegment clamps the segment's byte range to the file's size and seeks
 * to it. ReadFileSegment then reads that range in one piece, while SegmentChecksum streams it
 * through a per-thread buffer.
 */
#include "repair/SegmentChecksum.h"

#include "kernel/TextConversion.h"
#include "kernel/Trace.h"
#include "kernel/VexaDataBufferFile.h"
#include "platform/CarrylessFold.h"
#include "repair/SegmentKey.h"

#include <algorithm>
#include <array>
#include <memory>

namespace VexaPatch {

namespace {

constexpr uint32_t POLYNOMIAL = 0x04C11DB7;
constexpr size_t SLICES = 16;

using Tables = std::array<std::array<uint32_t, 256>, SLICES>;

// tables[0][b]: the CRC of byte b at the top of the register; tables[k][b]: the same byte followed
// by k zero bytes, so that sixteen bytes fold into the register with sixteen lookups.
constexpr Tables MakeTables()
{
    Tables tables{};
    for (uint32_t byte = 0; byte < 256; ++byte) {
        // The byte is placed in the register's top eight bits and shifted out bit by bit, adding
        // the polynomial whenever a 1 leaves the top: most-significant-bit-first division.
        uint32_t crc = byte << 24;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x80000000u) ? (crc << 1) ^ POLYNOMIAL : crc << 1;
        }
        tables[0][byte] = crc;
    }
    for (size_t k = 1; k < SLICES; ++k) {
        for (uint32_t byte = 0; byte < 256; ++byte) {
            const uint32_t previous = tables[k - 1][byte];
            // Each table is the one before it pushed on by one zero byte: its top byte is shifted
            // out and folded back in through tables[0].
            tables[k][byte] = (previous << 8) ^ tables[0][previous >> 24];
        }
    }
    return tables;
}

constexpr Tables TABLES = MakeTables();

// x^n mod P, for the carry-less fold.
constexpr uint64_t PowerOfX(int n)
{
    uint32_t r = 1;
    for (int i = 0; i < n; ++i) {
        r = (r & 0x80000000u) ? (r << 1) ^ POLYNOMIAL : r << 1;
    }
    return r;
}

constexpr OS::CarrylessFoldConstants FOLD = {PowerOfX(576), PowerOfX(512), PowerOfX(192), PowerOfX(128)};

uint32_t TableCRC(uint32_t crc, const uint8_t* p, size_t length);

inline uint32_t LoadBigEndian(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

} // namespace

uint32_t UpdateSegmentCRC(uint32_t crc, const void* data, size_t length)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // Long runs fold with the processor's carry-less multiply down to 16 bytes of the same CRC.
    uint8_t folded[16];
    // When the fold takes bytes, the 16 bytes it leaves already carry the incoming crc, so the
    // tables restart from 0 over them and then go on over the unconsumed tail; when it takes none,
    // the whole run goes to the tables with the incoming crc.
    if (const size_t consumed = OS::FoldCRC(p, length, crc, FOLD, folded); consumed > 0) {
        crc = TableCRC(0, folded, sizeof folded);
        p += consumed;
        length -= consumed;
    }
    return TableCRC(crc, p, length);
}

namespace {

uint32_t TableCRC(uint32_t crc, const uint8_t* p, size_t length)
{
    const auto& t = TABLES;
    while (length >= SLICES) {
        // The register joins the block's first four bytes, read big-endian because it is MSB
        // first; each byte is then looked up in the table for its distance from the block's end,
        // from t[15] for the first byte to t[0] for the last.
        const uint32_t a = crc ^ LoadBigEndian(p);
        const uint32_t b = LoadBigEndian(p + 4);
        const uint32_t c = LoadBigEndian(p + 8);
        const uint32_t d = LoadBigEndian(p + 12);
        crc = t[15][a >> 24] ^ t[14][(a >> 16) & 0xFF] ^ t[13][(a >> 8) & 0xFF] ^ t[12][a & 0xFF] ^
              t[11][b >> 24] ^ t[10][(b >> 16) & 0xFF] ^ t[9][(b >> 8) & 0xFF] ^ t[8][b & 0xFF] ^
              t[7][c >> 24] ^ t[6][(c >> 16) & 0xFF] ^ t[5][(c >> 8) & 0xFF] ^ t[4][c & 0xFF] ^
              t[3][d >> 24] ^ t[2][(d >> 16) & 0xFF] ^ t[1][(d >> 8) & 0xFF] ^ t[0][d & 0xFF];
        p += SLICES;
        length -= SLICES;
    }
    // Fewer than sixteen bytes remain; they go one table lookup at a time.
    while (length-- > 0) {
        crc = (crc << 8) ^ t[0][(crc >> 24) ^ *p++];
    }
    return crc;
}

} // namespace

uint32_t ComputeSegmentChecksum(const void* data, size_t length)
{
    const uint32_t crc = UpdateSegmentCRC(0, data, length);
    // With an initial value of 0, empty data has CRC 0, so an empty segment's checksum is 1.
    return crc == 0 ? 1 : crc;
}

namespace {

// Opens the segment's file and moves to the segment's start; its length in `length`. False after
// the line naming what failed.
bool OpenSegment(const std::wstring& fullKey, std::unique_ptr<VexaDataBufferFile>& file, uint64_t& length)
{
    const SegmentKeyParts parts = ParseSegmentKey(fullKey);
    // Example, a 5 MiB file: index 1 gives offset 4194304 and an end clamped to 5242880, so
    // 1048576 bytes. Index 2 starts at 8388608, past the end, and fails. Index 1 of a file of
    // exactly 4 MiB gives offset equal to end and length 0, which is allowed.
    const uint64_t offset = parts.index * SEGMENT_SIZE;
    uint64_t end = offset + SEGMENT_SIZE;
    file = std::make_unique<VexaDataBufferFile>(parts.path, ACCESS_MODE_READ);
    if (!file->IsOpen()) {
        VexaUtil::TraceToA(VexaUtil::TraceStdOut, "ReadFileSegment> unabled to open file: %s",
                           VexaUtil::ToNarrow(fullKey).c_str());
        return false;
    }
    if (file->GetSize() < end) {
        end = file->GetSize();
    }
    if (end < offset) {
        VexaUtil::TraceToA(VexaUtil::TraceStdOut, "ReadFileSegment> segment past end of file for: %s",
                           VexaUtil::ToNarrow(fullKey).c_str());
        return false;
    }
    if (file->SetPosition(offset) != VEXARESULT_OK) {
        VexaUtil::TraceToA(VexaUtil::TraceStdOut, "ReadFileSegment> unabled to seek file: %s",
                           VexaUtil::ToNarrow(fullKey).c_str());
        return false;
    }
    length = end - offset;
    return true;
}

void ReportReadFailure(const std::wstring& fullKey)
{
    VexaUtil::TraceToA(VexaUtil::TraceStdOut, "ReadFileSegment> unabled to read from file: %s",
                       VexaUtil::ToNarrow(fullKey).c_str());
}

// Piece read at a time by SegmentChecksum: small enough to stay in the processor's cache between
// the read and the checksum.
constexpr uint32_t CHECKSUM_CHUNK = 256 * 1024;

} // namespace

bool ReadFileSegment(const std::wstring& fullKey, std::vector<uint8_t>& data)
{
    std::unique_ptr<VexaDataBufferFile> file;
    uint64_t length = 0;
    if (!OpenSegment(fullKey, file, length)) {
        return false;
    }
    // A segment is at most SEGMENT_SIZE bytes, so its length fits the uint32_t read size.
    data.resize(size_t(length));
    if (file->ReadData(data.data(), uint32_t(data.size())) != VEXARESULT_OK) {
        ReportReadFailure(fullKey);
        data.clear();
        return false;
    }
    return true;
}

uint32_t SegmentChecksum(const std::wstring& fullKey)
{
    VexaUtil::TraceToA(VexaUtil::TraceStdOut, " Checksum %s ..", VexaUtil::ToNarrow(fullKey).c_str());
    std::unique_ptr<VexaDataBufferFile> file;
    uint64_t length = 0;
    if (!OpenSegment(fullKey, file, length)) {
        return 0;
    }
    // Allocated once per thread and reused by later calls, so concurrent checksums on different
    // threads never share a buffer.
    thread_local std::vector<uint8_t> chunk(CHECKSUM_CHUNK);
    uint32_t crc = 0;
    while (length > 0) {
        // Each piece is at most 256 KiB, so a full 4 MiB segment takes sixteen reads.
        const uint32_t piece = uint32_t(std::min<uint64_t>(length, CHECKSUM_CHUNK));
        if (file->ReadData(chunk.data(), piece) != VEXARESULT_OK) {
            ReportReadFailure(fullKey);
            return 0;
        }
        crc = UpdateSegmentCRC(crc, chunk.data(), piece);
        length -= piece;
    }
    // Because the CRC carries on across the pieces, this gives the same value as
    // ComputeSegmentChecksum over the whole segment's bytes.
    return crc == 0 ? 1 : crc;
}

} // namespace VexaPatch
