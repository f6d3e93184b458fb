// TEMPORARY stand-ins for interfaces other branches are writing; removed after rebasing.
#include "app/PendingInterfaces.h"

#include <sys/stat.h>

#include <wx/cmdline.h>

#include "kernel/RunSettings.h"
#include "kernel/TextConversion.h"

namespace VexaPatch {
bool ProcessCommandLine(int argc, wchar_t** argv, ApplicationValues& values)
{
    for (int i = 1; i < argc; ++i) {
        std::wstring a = argv[i];
        if (a == L"--admin")
            values.adminSwitch = true;
        else if (a == L"--repair")
            RunSettings::Get().SetRepair(true);
        else if (a.rfind(L"--", 0) != 0)
            RunSettings::Get().SetInstallPath(a);
    }
    return true;
}
std::wstring FindInstallPath(const std::wstring&, const std::wstring&) { return std::wstring(); }
bool WriteAccessTest(const std::wstring&) { return true; }
bool ElevationRelaunch(const std::wstring&, const ApplicationValues&) { return false; }
PatchPayload& GetPatchPayload()
{
    static PatchPayload payload;
    return payload;
}
bool PatchContinueCallback() { return true; }
wxThread* MakePatchThread(MainFrame*) { return nullptr; }
}  // namespace VexaPatch

namespace VexaUtil {
void InstallCrashHandlers(bool) {}
void DisarmCrashHandlers() {}
void SetApplicationDumpName(const std::wstring&) {}
bool WriteApplicationDump() { return false; }
void SetFatalExceptionHandler(FatalExceptionHandler) {}
std::wstring JoinPath(const std::wstring& directory, const std::wstring& name)
{
    if (directory.empty() || directory.back() == L'/' || directory.back() == L'\\')
        return directory + name;
    return directory + L"/" + name;
}
bool FileExists(const std::wstring& path)
{
    struct stat st;
    return stat(VexaUtil::ToNarrow(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
}  // namespace VexaUtil

namespace OS {
bool IsDebuggerPresent() { return false; }
}
