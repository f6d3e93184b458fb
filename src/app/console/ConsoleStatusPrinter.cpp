#include "app/console/ConsoleStatusPrinter.h"

#include "app/console/ConsoleProgressBar.h"
#include "kernel/StatusMessage.h"
#include "platform/SafeWrite.h"

#include <unistd.h>

#include <wx/string.h>

#include <atomic>

namespace VexaPatch {

namespace {
std::atomic<bool> g_colours{false};
} // namespace

std::string ConsoleStatusPrinter::ToConsoleText(const std::wstring& text)
{
    return std::string(wxString(text).utf8_str());
}

void ConsoleStatusPrinter::SetColours(bool colours)
{
    g_colours = colours;
}

std::string ConsoleStatusPrinter::Format(int32_t level, const std::wstring& text, bool colours)
{
    // Terminals and pipes on this system take UTF-8, whatever the message language.
    std::string narrow = ToConsoleText(text);
    // Every message gets one line end of its own: the utility's output arrives with its line ends
    // (and the odd text ends with one), which would otherwise leave an empty line after each line.
    while (!narrow.empty() && (narrow.back() == '\n' || narrow.back() == '\r'))
        narrow.pop_back();
    if (colours && level == StatusWarning)
        return "\033[90m" + narrow + "\033[0m\n";
    if (colours && level == StatusError)
        return "\033[31m" + narrow + "\033[0m\n";
    return narrow + "\n";
}

void ConsoleStatusPrinter::Print(int32_t level, const wchar_t* text)
{
    const std::string line = Format(level, text != nullptr ? text : L"", g_colours);
    // A reader that has gone makes the line silently lost; the job goes on.
    ConsoleProgressBar::Get().Write([&] { OS::WriteWithoutSignal(STDOUT_FILENO, line, 0); });
}

} // namespace VexaPatch
