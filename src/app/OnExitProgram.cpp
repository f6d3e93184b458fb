/*
 * Starts the onexit command line detached when one was asked for, and reports a failed start on
 * standard output.
 */
#include "app/OnExitProgram.h"

#include "kernel/Messages.h"
#include "kernel/ProcessRunner.h"
#include "kernel/TextConversion.h"
#include "platform/SafeWrite.h"

#include <unistd.h>

namespace VexaPatch {

void RunOnExitProgram(const std::wstring& program, bool requested)
{
    if (!requested || program.empty())
        return;
    // A nonzero result is the launch's error code, written after message 138 in decimal.
    int error = VexaUtil::LaunchDetached(program);
    if (error != 0) {
        std::string line = VexaUtil::ToNarrow(LoadMessage(138)) + std::to_string(error) + "\n";
        OS::WriteWithoutSignal(STDOUT_FILENO, line, 0);
    }
}

} // namespace VexaPatch
