// TEMPORARY stand-ins for interfaces other branches are writing; removed after rebasing.
#include "app/PendingInterfaces.h"

#include "kernel/RunSettings.h"
#include "kernel/TextConversion.h"

namespace VexaPatch::Pending {
// Ignores both names and always returns an empty path.
std::wstring FindInstallPath(const std::wstring&, const std::wstring&)
{
    return std::wstring();
}
// Reports every directory as writable.
bool WriteAccessTest(const std::wstring&)
{
    return true;
}
// Never relaunches: false tells the caller to go on in this process.
bool ElevationRelaunch(const std::wstring&, const ApplicationValues&)
{
    return false;
}
// One function-local static, created on first call and shared by every caller; its Open always
// answers VEXARESULT_NOT_SUPPORTED.
PatchPayload& GetPatchPayload()
{
    static PatchPayload payload;
    return payload;
}
bool PatchContinueCallback()
{
    return true;
}
// Creates no thread and returns null.
wxThread* MakePatchThread(MainFrame*)
{
    return nullptr;
}
} // namespace VexaPatch::Pending

namespace VexaUtil::Pending {
// These crash-handling calls do nothing, and no dump is ever written.
void InstallCrashHandlers(bool) {}
void DisarmCrashHandlers() {}
void SetApplicationDumpName(const std::wstring&) {}
bool WriteApplicationDump()
{
    return false;
}
void SetFatalExceptionHandler(FatalExceptionHandler) {}
} // namespace VexaUtil::Pending

namespace OS::Pending {
// Always reports that no debugger is attached.
bool IsDebuggerPresent()
{
    return false;
}
} // namespace OS::Pending
