/*
 * Converts between the wide paths of the patcher and the UTF-8 text the system takes. ToSystemPath
 * and ToSystemText share Encode, which differs only in whether "\" becomes "/". FromSystemPath
 * decodes with DecodeUtf8 and turns each byte that starts no valid sequence into U+DC00 + byte,
 * and Encode turns U+DC80..U+DCFF back into bytes 0x80..0xFF, so a name survives the round trip:
 * byte 0xFF becomes U+DCFF and then 0xFF again.
 */
#include "platform/SystemPath.h"

#include <cstdint>

namespace OS {

namespace {

constexpr uint32_t REPLACEMENT = 0xFFFD;
// Only bytes 0x80..0xFF can fail to decode, because every byte below 0x80 is a one-byte sequence,
// so this range covers every byte FromSystemPath keeps raw.
constexpr uint32_t RAW_BYTE_FIRST = 0xDC80;
constexpr uint32_t RAW_BYTE_LAST = 0xDCFF;

// The caller passes only code points up to U+10FFFF that are not surrogates. Example: U+00E9 gives
// 0xC0 | 0x03 = 0xC3, then 0x80 | 0x29 = 0xA9.
void AppendUtf8(std::string& out, uint32_t code)
{
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// Length of the valid UTF-8 sequence at text[pos] and its code point; 0 when none starts there
// (overlong forms, surrogates and values above U+10FFFF are not valid).
size_t DecodeUtf8(std::string_view text, size_t pos, uint32_t& code)
{
    // Offsets are relative to pos; continuation bytes are read only after the size check below.
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    const unsigned char lead = byte(0);
    size_t length = 0;
    uint32_t minimum = 0;
    if (lead < 0x80) {
        code = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        // The minimum per length rejects overlong forms: C0 80 decodes to 0, which is below 0x80.
        length = 2, minimum = 0x80, code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, minimum = 0x800, code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, minimum = 0x10000, code = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid, so its lead byte is kept raw.
    if (pos + length > text.size())
        return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
        // Example: E2 82 AC gives 0x2, then (0x2 << 6) | 0x02 = 0x82, then (0x82 << 6) | 0x2C =
        // 0x20AC.
        code = (code << 6) | (byte(i) & 0x3F);
    }
    // ED A0 80 decodes to 0xD800 and is refused here, so a surrogate never reaches the wide text
    // as a decoded character.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

std::string Encode(std::wstring_view path, bool systemSeparators)
{
    std::string narrow;
    // Each wide character yields at least one byte, so the wide length is a lower bound.
    narrow.reserve(path.size());
    for (wchar_t c : path) {
        const auto code = static_cast<uint32_t>(c);
        // The raw-byte test must come before the surrogate test, because U+DC80..U+DCFF lies
        // inside the surrogate range and would otherwise become U+FFFD.
        if (c == L'\\' && systemSeparators)
            narrow.push_back('/');
        else if (code >= RAW_BYTE_FIRST && code <= RAW_BYTE_LAST)
            narrow.push_back(static_cast<char>(code - 0xDC00));
        else if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
            AppendUtf8(narrow, REPLACEMENT);
        else
            AppendUtf8(narrow, code);
    }
    return narrow;
}

} // namespace

std::string ToSystemPath(std::wstring_view path)
{
    return Encode(path, true);
}

std::string ToSystemText(std::wstring_view text)
{
    return Encode(text, false);
}

std::wstring FromSystemPath(std::string_view path)
{
    std::wstring wide;
    wide.reserve(path.size());
    for (size_t pos = 0; pos < path.size();) {
        uint32_t code = 0;
        const size_t length = DecodeUtf8(path, pos, code);
        if (length == 0) {
            wide.push_back(static_cast<wchar_t>(0xDC00 + static_cast<unsigned char>(path[pos])));
            ++pos;
        } else {
            wide.push_back(static_cast<wchar_t>(code));
            pos += length;
        }
    }
    return wide;
}

} // namespace OS
