#include "app/ConsoleStatusPrinter.h"

#include "app/ConsoleProgressBar.h"
#include "kernel/StatusMessage.h"
#include "kernel/TextConversion.h"
#include "platform/SafeWrite.h"

#include <unistd.h>

#include <atomic>

namespace VexaPatch {

namespace {
std::atomic<bool> g_colours{false};
} // namespace

void ConsoleStatusPrinter::SetColours(bool colours)
{
    g_colours = colours;
}

std::string ConsoleStatusPrinter::Format(int32_t level, const std::wstring& text, bool colours)
{
    // Texts go out in the patcher's 8-bit form, as every narrow log line does.
    const std::string narrow = VexaUtil::ToNarrow(text);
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
