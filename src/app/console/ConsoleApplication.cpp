#include "app/console/ConsoleApplication.h"

#include "app/CommandLine.h"
#include "app/console/ConsoleFrontEnd.h"
#include "app/PatcherStartup.h"
#include "kernel/CrashHandler.h"
#include "platform/ConsoleSignals.h"
#include "platform/SystemPath.h"

#include <wx/init.h>

#include <string>
#include <vector>

namespace VexaPatch {

int ConsoleApplication::Run(int argc, char** argv)
{
    // A reader of our output that goes away (a pager, `head`) costs the rest of the output, never
    // the job: an exit in the middle of a step would leave the installation half-patched.
    OS::IgnoreBrokenPipe();
    // Made before the toolkit starts, which then takes it as the application object; otherwise the
    // toolkit makes a plain console application, whose fatal-exception reaction does nothing.
    wxAppConsole::SetInstance(new ConsoleApplication);
    wxInitializer toolkit;
    if (!toolkit.IsOk())
        return ConsoleFrontEnd::EXIT_ABORTED;

    std::vector<std::wstring> arguments;
    for (int i = 0; i < argc; ++i)
        arguments.push_back(OS::FromSystemPath(argv[i])); // UTF-8, whatever the locale says

    {
        std::vector<std::wstring> copy = arguments;
        std::vector<wchar_t*> pointers;
        for (std::wstring& argument : copy)
            pointers.push_back(argument.data());
        pointers.push_back(nullptr);
        switch (CheckCommandLine(argc, pointers.data())) {
        case CommandLineCheck::Invalid:
            return ConsoleFrontEnd::EXIT_BAD_COMMAND_LINE;
        case CommandLineCheck::Help:
            return ConsoleFrontEnd::EXIT_COMPLETED;
        case CommandLineCheck::Valid:
            break;
        }
    }

    ConsoleFrontEnd frontEnd;
    PatcherStartup startup(frontEnd);
    // After an elevated relaunch, the elevated copy's status is the run's.
    if (startup.Start(arguments) != StartupResult::Running)
        return startup.ExitStatus();
    const int status = frontEnd.WaitForJob();
    startup.Finish();
    return status;
}

void ConsoleApplication::OnFatalException()
{
    // The box and the end of the process follow from the caller: the worker's guard asks for the
    // box "Unhandled Exception" and exits with -1; the fatal-signal path ends with the signal.
    VexaUtil::WriteApplicationDump();
}

} // namespace VexaPatch
