/*
 * Converts between raw bytes and their hexadecimal spelling, two digits per byte with the high
 * nibble first; decoding accepts either case and checks the exact length before reading any digit.
 */
#include "kernel/HexText.h"

namespace VexaUtil {

namespace {

// Gives the digit's value from 0 to 15, or -1 for any other character, which FromHexText treats as
// failure.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::string ToHexText(std::string_view bytes)
{
    static const char HEX[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // High nibble first, so byte 0xA5 gives 'a' and then '5'.
        text.push_back(HEX[byte >> 4]);
        text.push_back(HEX[byte & 15]);
    }
    return text;
}

bool FromHexText(std::string_view text, size_t size, std::string& bytes)
{
    if (text.size() != 2 * size)
        return false;
    // Decodes into a local string so that `bytes` changes only on success.
    std::string decoded;
    decoded.reserve(size);
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = HexValue(text[i]);
        const int low = HexValue(text[i + 1]);
        if (high < 0 || low < 0)
            return false;
        decoded.push_back(static_cast<char>(high << 4 | low));
    }
    bytes = std::move(decoded);
    return true;
}

} // namespace VexaUtil
