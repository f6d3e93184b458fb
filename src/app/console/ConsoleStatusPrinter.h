// How the console patcher shows status messages: each on standard output as it arrives, followed by
// one line break (line ends at the end of the text are dropped first), so the lines read as the
// window's text area shows them (a message that begins with "\n" leaves an empty line), in UTF-8
// whatever the message language. When standard output is a
// terminal, warnings are grey and errors red.
//
// Any thread; lines never interleave.
#pragma once

#include <cstdint>
#include <string>

namespace VexaPatch {

class ConsoleStatusPrinter
{
public:
    // Colours on or off; Install decides from whether standard output is a terminal.
    static void SetColours(bool colours);

    // The status message callback of the console patcher.
    static void Print(int32_t level, const wchar_t* text);

    // The bytes of a text on the console: UTF-8.
    static std::string ToConsoleText(const std::wstring& text);

    // The bytes Print writes for a message.
    static std::string Format(int32_t level, const std::wstring& text, bool colours);
};

} // namespace VexaPatch
