// The data of one segment record as a repair server sends it: the segment's bytes, compressed as a
// compressed stream when that makes them smaller. Whether to try is decided on a sample of the
// segment first, so that data that does not compress (already packed assets) costs no full attempt.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace VexaPatch {

struct SegmentPayload
{
    bool compressed = false;
    uint32_t checksum = 0; // of the plain bytes that were read (never 0)
    std::vector<uint8_t> bytes;
};

// Reads the segment a key with a full path names and makes its payload. The checksum is that of the
// bytes read, so a file that changed since it was scanned is still described truly. False when the
// segment cannot be read or compressing fails. Any thread.
bool MakeSegmentPayload(const std::wstring& fullKey, SegmentPayload& payload);

} // namespace VexaPatch
