// Conversions between the narrow texts that the patcher keeps (builds, patch names, file names,
// log lines) and the wide texts that it shows. Both work character by character with fixed tables;
// neither depends on the locale. Safe to call from any thread.
#pragma once

#include <string>

namespace VexaUtil {

// One wide character per byte. Bytes keep their value as the code point, except the code page 1252
// punctuation bytes 133, 145, 146, 147, 148 and 150, which become U+2026, U+2018, U+2019, U+201C,
// U+201D and U+2013.
std::wstring ToWide(const std::string& text);

// One byte per UTF-16 unit (a character above U+FFFF counts as two). Code points 32 to 127 and
// 9, 10, 13 are copied; 171, 176 and 187 keep their value; U+2013, U+2018, U+2019, U+201C, U+201D
// and U+2026 become the code page 1252 bytes 150, 145, 146, 147, 148 and 133; everything else,
// zero included, becomes '?'. File names pass through this too, so a name with other characters
// does not survive the round trip.
std::string ToNarrow(const std::wstring& text);

} // namespace VexaUtil
