#include "kernel/TextConversion.h"

namespace VexaUtil {

namespace {

// The code page 1252 punctuation that both directions translate.
struct Punctuation
{
    unsigned char narrow;
    wchar_t wide;
};

constexpr Punctuation PUNCTUATION[] = {
    {133, L'\u2026'}, {145, L'\u2018'}, {146, L'\u2019'},
    {147, L'\u201C'}, {148, L'\u201D'}, {150, L'\u2013'},
};

} // namespace

std::wstring ToWide(const std::string& text)
{
    std::wstring wide;
    wide.reserve(text.size());
    for (char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        wchar_t converted = static_cast<wchar_t>(byte);
        for (const Punctuation& p : PUNCTUATION) {
            if (p.narrow == byte)
                converted = p.wide;
        }
        wide.push_back(converted);
    }
    return wide;
}

std::string ToNarrow(const std::wstring& text)
{
    std::string narrow;
    narrow.reserve(text.size());
    for (wchar_t c : text) {
        const unsigned long code = static_cast<unsigned long>(c);
        if ((code >= 32 && code <= 127) || code == 9 || code == 10 || code == 13 || code == 171 ||
            code == 176 || code == 187) {
            narrow.push_back(static_cast<char>(code));
            continue;
        }
        char converted = '?';
        for (const Punctuation& p : PUNCTUATION) {
            if (static_cast<unsigned long>(p.wide) == code)
                converted = static_cast<char>(p.narrow);
        }
        narrow.push_back(converted);
        // A character outside the basic plane is a surrogate pair in the system's wide format,
        // and each unit of the pair becomes its own '?'.
        if (code > 0xFFFF && code <= 0x10FFFF)
            narrow.push_back('?');
    }
    return narrow;
}

} // namespace VexaUtil
