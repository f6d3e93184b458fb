/*
 * Encodes unsigned integers as little-endian bytes, and wide strings as a u32 count of UTF-16 code
 * units followed by the units, each two bytes with the low byte first. The Write and Read
 * functions work directly on a data buffer, while the Append functions build a byte block in
 * memory; WriteWireString builds such a block with AppendWireString and hands it to the buffer in
 * one write. WireLength and AppendWireString apply the same rule to each character, so the count
 * written always equals the number of units that follow. ReadWireString checks the count against a
 * caller's limit before it allocates or reads any units.
 */
#include "repair/WireFormat.h"

namespace VexaPatch {

namespace {

// Byte i is the value shifted right by 8*i, so the u32 0x11223344 is written as 44 33 22 11.
template <typename T> VEXARESULT WriteLE(VexaDataBuffer& buffer, T value)
{
    uint8_t bytes[sizeof(T)];
    for (size_t i = 0; i < sizeof(T); ++i) {
        bytes[i] = uint8_t(value >> (8 * i));
    }
    return buffer.WriteData(bytes, sizeof bytes);
}

// The bytes are read into a local array and the value is built in a temporary, so a failed read
// leaves the caller's value untouched. Each byte is converted to T before shifting, so the upper
// bytes of a u64 are shifted in 64-bit arithmetic.
template <typename T> VEXARESULT ReadLE(VexaDataBuffer& buffer, T& value)
{
    uint8_t bytes[sizeof(T)];
    if (VEXARESULT result = buffer.ReadData(bytes, sizeof bytes); result != VEXARESULT_OK) {
        return result;
    }
    T read = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
        read |= T(bytes[i]) << (8 * i);
    }
    value = read;
    return VEXARESULT_OK;
}

template <typename T> void AppendLE(std::vector<uint8_t>& bytes, T value)
{
    for (size_t i = 0; i < sizeof(T); ++i) {
        bytes.push_back(uint8_t(value >> (8 * i)));
    }
}

// Keeps only the low 16 bits of unit, low byte first; every caller here passes a value below
// 0x10000.
void AppendUnit(std::vector<uint8_t>& bytes, uint32_t unit)
{
    bytes.push_back(uint8_t(unit));
    bytes.push_back(uint8_t(unit >> 8));
}

} // namespace

VEXARESULT WriteU8(VexaDataBuffer& buffer, uint8_t value)
{
    return buffer.WriteData(&value, 1);
}

VEXARESULT WriteU32(VexaDataBuffer& buffer, uint32_t value)
{
    return WriteLE(buffer, value);
}

VEXARESULT WriteU64(VexaDataBuffer& buffer, uint64_t value)
{
    return WriteLE(buffer, value);
}

VEXARESULT ReadU8(VexaDataBuffer& buffer, uint8_t& value)
{
    return ReadLE(buffer, value);
}

VEXARESULT ReadU32(VexaDataBuffer& buffer, uint32_t& value)
{
    return ReadLE(buffer, value);
}

VEXARESULT ReadU64(VexaDataBuffer& buffer, uint64_t& value)
{
    return ReadLE(buffer, value);
}

void AppendU32(std::vector<uint8_t>& bytes, uint32_t value)
{
    AppendLE(bytes, value);
}

void AppendU64(std::vector<uint8_t>& bytes, uint64_t value)
{
    AppendLE(bytes, value);
}

// A character above U+FFFF counts as two units, matching the surrogate pair that AppendWireString
// writes for it; for example, 'a' followed by U+1F600 gives 3.
uint32_t WireLength(const std::wstring& text)
{
    uint32_t units = 0;
    for (wchar_t c : text) {
        units += uint32_t(c) > 0xFFFF ? 2 : 1;
    }
    return units;
}

void AppendWireString(std::vector<uint8_t>& bytes, const std::wstring& text)
{
    AppendU32(bytes, WireLength(text));
    for (wchar_t c : text) {
        const uint32_t code = uint32_t(c);
        // Worked example: U+1F600 gives offset 0xF600, a high unit of 0xD800 + 0x3D = 0xD83D and a
        // low unit of 0xDC00 + 0x200 = 0xDE00.
        if (code > 0xFFFF) {
            const uint32_t offset = code - 0x10000;
            AppendUnit(bytes, 0xD800 + ((offset >> 10) & 0x3FF));
            AppendUnit(bytes, 0xDC00 + (offset & 0x3FF));
        } else {
            AppendUnit(bytes, code);
        }
    }
}

VEXARESULT WriteWireString(VexaDataBuffer& buffer, const std::wstring& text)
{
    std::vector<uint8_t> bytes;
    // Reserves four bytes for the count and two per element; the vector still grows if surrogate
    // pairs need more room.
    bytes.reserve(4 + 2 * text.size());
    AppendWireString(bytes, text);
    return buffer.WriteData(bytes.data(), uint32_t(bytes.size()));
}

VEXARESULT ReadWireString(VexaDataBuffer& buffer, std::wstring& text, uint32_t maxUnits)
{
    text.clear();
    uint32_t units = 0;
    if (VEXARESULT result = ReadU32(buffer, units); result != VEXARESULT_OK) {
        return result;
    }
    // Refused before the allocation below, so a large count read from the stream never causes
    // 2*units bytes to be allocated.
    if (units > maxUnits) {
        return VEXARESULT_PROTOCOL_MISMATCH;
    }
    // The byte count is computed in size_t, so doubling the unit count is not done in 32-bit
    // arithmetic.
    std::vector<uint8_t> bytes(size_t(units) * 2);
    if (VEXARESULT result = buffer.ReadData(bytes.data(), uint32_t(bytes.size())); result != VEXARESULT_OK) {
        return result;
    }
    text.reserve(units);
    for (size_t i = 0; i < units; ++i) {
        const uint32_t unit = uint32_t(bytes[2 * i]) | uint32_t(bytes[2 * i + 1]) << 8;
        // A high surrogate is combined only when another unit follows and that unit is a low
        // surrogate; otherwise the unit is stored on its own. Example: D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600.
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units) {
            const uint32_t next = uint32_t(bytes[2 * i + 2]) | uint32_t(bytes[2 * i + 3]) << 8;
            if (next >= 0xDC00 && next < 0xE000) {
                text.push_back(wchar_t(0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00)));
                // Skips the low surrogate that was just consumed.
                ++i;
                continue;
            }
        }
        text.push_back(wchar_t(unit));
    }
    return VEXARESULT_OK;
}

} // namespace VexaPatch
