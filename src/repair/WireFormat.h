// The building blocks of the repair formats (the checksum file, the summary upload and the agent
// conversation): unsigned little-endian integers and strings of UTF-16LE code units after a u32
// count, read from and written to any data buffer. Wide strings here hold one character per
// element; characters above U+FFFF travel as surrogate pairs. Any thread, one buffer at a time.
#pragma once

#include "kernel/VexaDataBuffer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace VexaPatch {

VEXARESULT WriteU8(VexaDataBuffer& buffer, uint8_t value);
VEXARESULT WriteU32(VexaDataBuffer& buffer, uint32_t value);
VEXARESULT WriteU64(VexaDataBuffer& buffer, uint64_t value);
// The buffer's result; the value is left as it was when the read fails.
VEXARESULT ReadU8(VexaDataBuffer& buffer, uint8_t& value);
VEXARESULT ReadU32(VexaDataBuffer& buffer, uint32_t& value);
VEXARESULT ReadU64(VexaDataBuffer& buffer, uint64_t& value);

// Appends the same encodings to a block of bytes (for writers that send one block at once).
void AppendU32(std::vector<uint8_t>& bytes, uint32_t value);
void AppendU64(std::vector<uint8_t>& bytes, uint64_t value);
void AppendWireString(std::vector<uint8_t>& bytes, const std::wstring& text);

// The number of UTF-16 code units of a text.
uint32_t WireLength(const std::wstring& text);

VEXARESULT WriteWireString(VexaDataBuffer& buffer, const std::wstring& text);
// Reads a count and that many code units. A count above maxUnits is refused with
// VEXARESULT_PROTOCOL_MISMATCH before anything else is read; a failed read returns its result.
// Either way the text is left empty. Unpaired surrogates are kept as they are.
VEXARESULT ReadWireString(VexaDataBuffer& buffer, std::wstring& text, uint32_t maxUnits);

} // namespace VexaPatch
