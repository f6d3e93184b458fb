// The segment checksum and reading one segment of a file.
//
// The checksum is a CRC-32 with the polynomial 0x04C11DB7 taken most-significant bit first, initial
// value 0, no reflection and no final exclusive-or (the CRC of POSIX cksum before it appends the
// length); a result of 0 is stored as 1, because 0 means "could not be read". The nine digits
// "123456789" give 0x89A1897F. It is computed sixteen bytes at a time from tables. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace VexaPatch {

// Continues a CRC over more bytes (start with 0). No replacement of 0.
uint32_t UpdateSegmentCRC(uint32_t crc, const void* data, size_t length);

// The checksum of a whole segment's bytes: the CRC, 1 in place of 0.
uint32_t ComputeSegmentChecksum(const void* data, size_t length);

// Reads the segment that a key with a full path names into `data` (resized to the segment's
// length; an empty segment at the file's end is fine). False after a line on standard output when
// the file cannot be opened, the segment starts past its end, or seeking or reading fails.
bool ReadFileSegment(const std::wstring& fullKey, std::vector<uint8_t>& data);

// The checksum of the segment a key with a full path names; 0 when it cannot be read. Prints
// " Checksum <key> .." first.
uint32_t SegmentChecksum(const std::wstring& fullKey);

} // namespace VexaPatch
