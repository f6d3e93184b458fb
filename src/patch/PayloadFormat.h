// The patch payload appended to a standalone patcher: a 28-byte header at a multiple of
// PAYLOAD_ALIGNMENT, the archives, and a directory of 468-byte entries. All integers are
// little-endian; all offsets are absolute offsets in the carrying file.
//
// Header: magic "V0e1x2a3" (8), u32 total file size, u32 entry count, u64 directory offset,
// u32 reserved (0).
// Entry: check path (256), check checksum (132), source build (32), target build (32), each
// NUL-terminated 8-bit text; u64 archive offset, u64 archive size.
#pragma once

#include <cstdint>
#include <string>

namespace VexaPatch {

inline constexpr char PAYLOAD_MAGIC[8] = {'V', '0', 'e', '1', 'x', '2', 'a', '3'};
inline constexpr uint64_t PAYLOAD_ALIGNMENT = 4096;
inline constexpr uint32_t PAYLOAD_HEADER_SIZE = 28;
inline constexpr uint32_t PAYLOAD_ENTRY_SIZE = 468;
inline constexpr size_t PAYLOAD_CHECK_PATH_SIZE = 256;
inline constexpr size_t PAYLOAD_CHECKSUM_SIZE = 132;
inline constexpr size_t PAYLOAD_BUILD_SIZE = 32;

struct PayloadHeader
{
    char m_magic[8] = {};
    uint32_t m_totalSize = 0;
    uint32_t m_entryCount = 0;
    uint64_t m_directoryOffset = 0;
    uint32_t m_reserved = 0;
};

// A directory entry with its texts cut at their first NUL (at most 255, 131, 31 and 31 bytes).
struct PayloadEntry
{
    std::string m_checkPath;
    std::string m_checkChecksum;
    std::string m_sourceBuild;
    std::string m_targetBuild;
    uint64_t m_dataOffset = 0;
    uint64_t m_dataSize = 0;
};

bool HasPayloadMagic(const unsigned char (&bytes)[PAYLOAD_HEADER_SIZE]);
PayloadHeader DecodePayloadHeader(const unsigned char (&bytes)[PAYLOAD_HEADER_SIZE]);
void EncodePayloadHeader(const PayloadHeader& header, unsigned char (&bytes)[PAYLOAD_HEADER_SIZE]);
PayloadEntry DecodePayloadEntry(const unsigned char (&bytes)[PAYLOAD_ENTRY_SIZE]);
// False when a text does not fit its field with its terminator.
bool EncodePayloadEntry(const PayloadEntry& entry, unsigned char (&bytes)[PAYLOAD_ENTRY_SIZE]);

} // namespace VexaPatch
