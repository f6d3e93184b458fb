/*
 * Converts the payload's 28-byte header and 468-byte directory entries between raw little-endian
 * bytes and the PayloadHeader and PayloadEntry structs. An entry is four fixed-width text fields
 * followed by two 64-bit integers, at offsets derived from the field sizes and checked against the
 * entry size at compile time. Decoding never fails, as a text stops at its first NUL or at its
 * field's last byte. Encoding an entry refuses any text that does not fit its field with a
 * terminator.
 */
#include "patch/PayloadFormat.h"

#include <cstring>

namespace VexaPatch {

namespace {

// Field offsets: check path 0, checksum 256, source build 388, target build 420, integers 452; 452
// + 16 = 468.
constexpr size_t CHECKSUM_OFFSET = PAYLOAD_CHECK_PATH_SIZE;
constexpr size_t SOURCE_OFFSET = CHECKSUM_OFFSET + PAYLOAD_CHECKSUM_SIZE;
constexpr size_t TARGET_OFFSET = SOURCE_OFFSET + PAYLOAD_BUILD_SIZE;
constexpr size_t DATA_OFFSET = TARGET_OFFSET + PAYLOAD_BUILD_SIZE;
static_assert(DATA_OFFSET + 16 == PAYLOAD_ENTRY_SIZE);

// Builds the value from the highest byte down, so bytes 01 02 at p give 0x0201.
uint64_t Load(const unsigned char* p, int bytes)
{
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | p[i];
    return value;
}

// Writes the lowest byte first; bits above 8 * bytes are dropped, so a header's 32-bit fields use
// only the 4 bytes given.
void Store(unsigned char* p, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        p[i] = static_cast<unsigned char>(value >> (8 * i));
}

// The field's last byte is treated as NUL whatever it holds.
std::string LoadText(const unsigned char* p, size_t size)
{
    const auto* text = reinterpret_cast<const char*>(p);
    // Reads at most size - 1 bytes: a 32-byte build field holding no NUL decodes to 31 characters.
    return std::string(text, strnlen(text, size - 1));
}

bool StoreText(unsigned char* p, size_t size, const std::string& text)
{
    // A 31-character build fits its 32-byte field, a 32-character one does not; an embedded NUL
    // would cut the text on decoding.
    if (text.size() >= size || text.find('\0') != std::string::npos)
        return false;
    // Zero-fills the field, so the bytes after the text are NUL padding.
    std::memset(p, 0, size);
    std::memcpy(p, text.data(), text.size());
    return true;
}

} // namespace

bool HasPayloadMagic(const unsigned char (&bytes)[PAYLOAD_HEADER_SIZE])
{
    return std::memcmp(bytes, PAYLOAD_MAGIC, sizeof PAYLOAD_MAGIC) == 0;
}

PayloadHeader DecodePayloadHeader(const unsigned char (&bytes)[PAYLOAD_HEADER_SIZE])
{
    PayloadHeader header;
    std::memcpy(header.m_magic, bytes, sizeof header.m_magic);
    // Header layout: magic 0–7, total size 8–11, entry count 12–15, directory offset 16–23,
    // reserved 24–27.
    header.m_totalSize = static_cast<uint32_t>(Load(bytes + 8, 4));
    header.m_entryCount = static_cast<uint32_t>(Load(bytes + 12, 4));
    header.m_directoryOffset = Load(bytes + 16, 8);
    header.m_reserved = static_cast<uint32_t>(Load(bytes + 24, 4));
    return header;
}

void EncodePayloadHeader(const PayloadHeader& header, unsigned char (&bytes)[PAYLOAD_HEADER_SIZE])
{
    std::memcpy(bytes, header.m_magic, sizeof header.m_magic);
    Store(bytes + 8, header.m_totalSize, 4);
    Store(bytes + 12, header.m_entryCount, 4);
    Store(bytes + 16, header.m_directoryOffset, 8);
    Store(bytes + 24, header.m_reserved, 4);
}

PayloadEntry DecodePayloadEntry(const unsigned char (&bytes)[PAYLOAD_ENTRY_SIZE])
{
    PayloadEntry entry;
    entry.m_checkPath = LoadText(bytes, PAYLOAD_CHECK_PATH_SIZE);
    entry.m_checkChecksum = LoadText(bytes + CHECKSUM_OFFSET, PAYLOAD_CHECKSUM_SIZE);
    entry.m_sourceBuild = LoadText(bytes + SOURCE_OFFSET, PAYLOAD_BUILD_SIZE);
    entry.m_targetBuild = LoadText(bytes + TARGET_OFFSET, PAYLOAD_BUILD_SIZE);
    entry.m_dataOffset = Load(bytes + DATA_OFFSET, 8);
    entry.m_dataSize = Load(bytes + DATA_OFFSET + 8, 8);
    return entry;
}

bool EncodePayloadEntry(const PayloadEntry& entry, unsigned char (&bytes)[PAYLOAD_ENTRY_SIZE])
{
    // On false the integers are not written, but earlier text fields may already be in bytes.
    if (!StoreText(bytes, PAYLOAD_CHECK_PATH_SIZE, entry.m_checkPath) ||
        !StoreText(bytes + CHECKSUM_OFFSET, PAYLOAD_CHECKSUM_SIZE, entry.m_checkChecksum) ||
        !StoreText(bytes + SOURCE_OFFSET, PAYLOAD_BUILD_SIZE, entry.m_sourceBuild) ||
        !StoreText(bytes + TARGET_OFFSET, PAYLOAD_BUILD_SIZE, entry.m_targetBuild))
        return false;
    Store(bytes + DATA_OFFSET, entry.m_dataOffset, 8);
    Store(bytes + DATA_OFFSET + 8, entry.m_dataSize, 8);
    return true;
}

} // namespace VexaPatch
