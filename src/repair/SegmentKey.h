// Segment keys: the names under which the file summary keeps one fixed-size piece of one file.
//
// A key is a path, "#", and the segment's index in decimal with at least three digits
// ("bin\Launcher.exe#000", "data\big.bin#012", "#1234"). Keys kept in a summary or sent over the wire
// use the path relative to the installation with "\" separators, as spelled on disk; the same form
// with a full path in front reaches the file. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace VexaPatch {

// Bytes per segment: segment i of a file covers [i * SEGMENT_SIZE, min((i + 1) * SEGMENT_SIZE, size)).
inline constexpr uint64_t SEGMENT_SIZE = 0x400000;
inline constexpr uint32_t SEGMENT_SHIFT = 22;

// Number of segments of a file of `size` bytes (an empty file has none).
inline uint64_t SegmentCount(uint64_t size)
{
    return (size + SEGMENT_SIZE - 1) >> SEGMENT_SHIFT;
}

// path + "#" + index, the index zero-padded to three digits and never cut.
std::wstring MakeSegmentKey(const std::wstring& path, uint64_t index);

// The parts of a key. Both come from the last "#" of the key when that "#" lies in the key's last
// path component, so a folder or file named "a#1" keeps its whole name; otherwise the whole key
// is the path and the index is 0.
struct SegmentKeyParts
{
    std::wstring path;
    uint64_t index = 0;
    // The text after the "#" is a decimal number (an optional "+" allowed) no larger than
    // MAX_SEGMENT_INDEX. When false the index is 0.
    bool indexValid = false;
};
SegmentKeyParts ParseSegmentKey(const std::wstring& key);

// The largest index a key may carry: segments up to 4 TiB into a file.
inline constexpr uint64_t MAX_SEGMENT_INDEX = (uint64_t(1) << 20) - 1;

} // namespace VexaPatch
