// TEMPORARY (names in namespaces "Pending", so nothing collides with the real ones): declarations of
// interfaces that other branches are writing, so that this branch builds until they land. Removed after
// rebasing onto them.
#pragma once

#include <string>

#include <wx/thread.h>

#include "kernel/StatusMessage.h"

#include <cstdint>
#include <vector>

#include "app/CommandLine.h"
#include "kernel/VexaResult.h"

namespace VexaPatch {
class MainFrame;
namespace Pending {
class PatchPayload
{
public:
    VEXARESULT Open(const std::wstring&) { return VEXARESULT_NOT_SUPPORTED; }
    std::vector<std::string> FindApplicableSources(const std::wstring&) { return {}; }
};

std::wstring FindInstallPath(const std::wstring& productKey, const std::wstring& productClass);
bool WriteAccessTest(const std::wstring& installDirectory);
bool ElevationRelaunch(const std::wstring& programPath, const ApplicationValues& values);
PatchPayload& GetPatchPayload();
bool PatchContinueCallback();
wxThread* MakePatchThread(MainFrame* owner);
} // namespace Pending
} // namespace VexaPatch

namespace VexaUtil::Pending {
void InstallCrashHandlers(bool shutdownAllowed);
void DisarmCrashHandlers();
void SetApplicationDumpName(const std::wstring& prefix);
bool WriteApplicationDump();
using FatalExceptionHandler = void (*)();
void SetFatalExceptionHandler(FatalExceptionHandler handler);
} // namespace VexaUtil::Pending

namespace OS::Pending {
bool IsDebuggerPresent();
}
