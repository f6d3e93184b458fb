#include "app/OnExitProgram.h"

#include "kernel/Messages.h"
#include "kernel/ProcessRunner.h"
#include "kernel/TextConversion.h"

#include <cstdio>

namespace VexaPatch {

void RunOnExitProgram(const std::wstring& program, bool requested)
{
    if (!requested || program.empty())
        return;
    int error = VexaUtil::LaunchDetached(program);
    if (error != 0) {
        std::string line = VexaUtil::ToNarrow(LoadMessage(138)) + std::to_string(error) + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }
}

} // namespace VexaPatch
