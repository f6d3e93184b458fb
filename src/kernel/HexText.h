// Bytes spelled as hexadecimal digits, as digests, keys and signatures are written in text files.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace VexaUtil {

// Two lowercase hexadecimal digits per byte, first byte first.
std::string ToHexText(std::string_view bytes);

// Reads exactly `size` bytes spelled as 2 × size hexadecimal digits of either case; false (and
// `bytes` untouched) for anything else.
bool FromHexText(std::string_view text, size_t size, std::string& bytes);

} // namespace VexaUtil
