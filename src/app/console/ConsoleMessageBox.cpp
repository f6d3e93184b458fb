#include "app/console/ConsoleMessageBox.h"

#include "app/console/ConsoleProgressBar.h"
#include "app/console/ConsoleStatusPrinter.h"
#include "platform/SafeWrite.h"

#include <unistd.h>

#include <wx/defs.h>

namespace VexaPatch {

int ConsoleMessageBox::Show(const std::wstring& text, const std::wstring& caption, long style)
{
    const std::string line =
        ConsoleStatusPrinter::ToConsoleText(caption.empty() ? text : caption + L": " + text) + "\n";
    ConsoleProgressBar::Get().Write([&] { OS::WriteWithoutSignal(STDERR_FILENO, line, 0); });
    // Nobody is there to answer: a notice counts as read, a question as declined.
    return (style & wxYES_NO) ? wxNO : wxOK;
}

} // namespace VexaPatch
