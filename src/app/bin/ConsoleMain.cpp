// moxen-patcher-cli: the patcher without a window, for administrators and scripts. The same command
// line, start-up and jobs as moxen-patcher; see app/ConsoleFrontEnd.h for what differs.
// Exit status: 0 after "Patching completed.", 1 after "Patching aborted." or when no job could
// start, 2 for a command line it cannot parse, 130 when a further Ctrl-C ended it (at once while the
// job waits, after the roll-back while a step is under way).
#include "app/CommandLine.h"
#include "app/ConsoleFrontEnd.h"
#include "app/PatcherStartup.h"
#include "platform/ConsoleSignals.h"
#include "platform/SystemPath.h"

#include <wx/init.h>
#include <wx/string.h>

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    // A reader of our output that goes away (a pager, `head`) costs the rest of the output, never
    // the job: an exit in the middle of a step would leave the installation half-patched.
    OS::IgnoreBrokenPipe();
    wxInitializer toolkit;
    if (!toolkit.IsOk())
        return VexaPatch::ConsoleFrontEnd::EXIT_ABORTED;

    std::vector<std::wstring> arguments;
    for (int i = 0; i < argc; ++i)
        arguments.push_back(OS::FromSystemPath(argv[i])); // UTF-8, whatever the locale says

    {
        std::vector<std::wstring> copy = arguments;
        std::vector<wchar_t*> pointers;
        for (std::wstring& argument : copy)
            pointers.push_back(argument.data());
        pointers.push_back(nullptr);
        switch (VexaPatch::CheckCommandLine(argc, pointers.data())) {
        case VexaPatch::CommandLineCheck::Invalid:
            return VexaPatch::ConsoleFrontEnd::EXIT_BAD_COMMAND_LINE;
        case VexaPatch::CommandLineCheck::Help:
            return VexaPatch::ConsoleFrontEnd::EXIT_COMPLETED;
        case VexaPatch::CommandLineCheck::Valid:
            break;
        }
    }

    VexaPatch::ConsoleFrontEnd frontEnd;
    VexaPatch::PatcherStartup startup(frontEnd);
    // After an elevated relaunch, the elevated copy's status is the run's.
    if (startup.Start(arguments) != VexaPatch::StartupResult::Running)
        return startup.ExitStatus();
    const int status = frontEnd.WaitForJob();
    startup.Finish();
    return status;
}
