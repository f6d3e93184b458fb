// The one place where a wide path becomes the narrow text that the system's file and process calls
// take, and back. The system's narrow text is UTF-8 and its separator is "/"; the wide paths of the
// patcher may use "/" or "\" alike. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace OS {

// UTF-8 with every "\" turned into "/". A character that UTF-8 cannot carry (a lone surrogate,
// anything above U+10FFFF) becomes U+FFFD, except the stand-ins U+DC80..U+DCFF that FromSystemPath
// makes for bytes that were no UTF-8: they become those bytes again, so a name read from the
// system always reaches the same file when it is handed back.
std::string ToSystemPath(std::wstring_view path);

// The same UTF-8 with every character kept, "\" included: for a command line or another text
// that the system takes as narrow text and that may hold paths among other things.
std::string ToSystemText(std::wstring_view text);

// The wide text of a narrow system path or name (UTF-8); each byte that starts no valid UTF-8
// sequence becomes U+DC80 + its value. Separators are left as they are.
std::wstring FromSystemPath(std::string_view path);

} // namespace OS
