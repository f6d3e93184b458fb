// Byte pair encoding of one engine-file chunk.
//
// The input is cut into blocks of at most 2048 bytes with at most 210 distinct byte values. In each
// block the most frequent pair (counted in a 4096-entry hash table, counts saturating at 255) is
// replaced by a byte value the block does not use, while the pair occurs at least 3 times and such
// a value is left. A block is written as its pair table (run-length coded: a byte above 127 skips
// that many minus 127 unchanged values and, unless that reaches 256, is followed by one entry; a
// byte n up to 127 is followed by n + 1 entries; an entry is its left byte, then its right byte
// unless it maps to itself), the block length (2 bytes, high byte first) and the block bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Kiln {

// Encodes `size` bytes. The result may be larger than the input; callers then store it as is.
std::vector<uint8_t> BytePairEncode(const uint8_t* data, size_t size);

// Decodes `size` encoded bytes into exactly `outputSize` bytes at `output`. The input is untrusted:
// returns false, without writing past `output + outputSize` or reading past `data + size`, when a
// table or block runs past the input, a table does not decode (a pair that expands into itself),
// or the blocks decode to another length.
bool BytePairDecode(const uint8_t* data, size_t size, uint8_t* output, size_t outputSize);

} // namespace Kiln
