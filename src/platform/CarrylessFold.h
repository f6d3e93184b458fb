// Folding a long message for a CRC that is taken most-significant bit first, with the processor's
// carry-less multiply where it has one (the stand-in keeps processor-specific code out of the CRC).
#pragma once

#include <cstddef>
#include <cstdint>

namespace OS {

// The fold constants for a 32-bit polynomial P: x^n mod P for n = 576, 512, 192 and 128.
struct CarrylessFoldConstants
{
    uint64_t x576, x512, x192, x128;
};

// Folds data[0, consumed) into 16 bytes `folded` such that, for the CRC register `crc` at the start,
// CRC(crc, data[0, consumed)) == CRC(0, folded). Handles a multiple of 64 bytes and at least 128;
// returns the count consumed, or 0 (nothing done) when the data is shorter or the processor has no
// carry-less multiply. Any thread.
size_t FoldCRC(const uint8_t* data, size_t length, uint32_t crc, const CarrylessFoldConstants& constants,
               uint8_t folded[16]);

} // namespace OS
