/*
 * Turns a failed write-access probe into a user-facing message naming the path, the system's
 * reason and a remedy. The remedy depends on which probe failed and on whether the process already
 * runs as root. The box text and caption functions wrap that advice for a message box, with a
 * stock text added only for non-root users.
 */
#include "patch/WriteAccessAdvice.h"

#include "kernel/Messages.h"
#include "platform/PlatformRoot.h"
#include "platform/SystemPath.h"

#include <cerrno>
#include <system_error>

namespace VexaPatch {

namespace {

constexpr int MSG_PRIVILEGES_TEXT = 132;
constexpr int MSG_PRIVILEGES_CAPTION = 134;

std::wstring Reason(int error)
{
    // The errno value is turned into the C library's text for it through the generic category,
    // then into a wide string.
    return OS::FromSystemPath(std::error_code(error, std::generic_category()).message());
}

std::wstring RegistryAdvice(const WriteAccessResult& result, bool administrator)
{
    const std::wstring root = OS::FromSystemPath(OS::PlatformRoot());
    // ENOENT means the platform root itself is missing. The text then says whether VEXA_ROOT was
    // unset and the default root used, and tells non-root users to create the root as root.
    if (result.error == ENOENT) {
        std::wstring text = L"The platform root " + root + L" does not exist";
        if (!OS::PlatformRootFromEnvironment())
            text += L" (VEXA_ROOT is not set, so the default is used)";
        return text + L"; it holds the registry file system.reg that names the installation.\n"
                      L"Set VEXA_ROOT to the platform root of the installation, or create " +
               root + (administrator ? L"." : L" as root.");
    }
    std::wstring text = L"The registry file " + result.path + L" cannot be written (" + Reason(result.error) + L").\n";
    if (administrator)
        return text + L"Make " + root + L" writable (is it on a read-only file system?), or set VEXA_ROOT to a "
                      L"platform root that is.";
    return text + L"Run the patcher as root, or give this user write access to " + root + L" and to the file.";
}

std::wstring MainProgramAdvice(const WriteAccessResult& result, bool administrator)
{
    // ETXTBSY on the main program means it is being executed, so the remedy is to close the
    // running program, not to change rights.
    if (result.error == ETXTBSY)
        return result.path + L" is in use: Zenthra is running.\nClose every instance of Zenthra and try again.";
    std::wstring text = result.path + L" cannot be opened for writing (" + Reason(result.error) + L").\n";
    if (administrator)
        return text + L"Make the installation writable (is it on a read-only file system, or the file marked "
                      L"immutable?).";
    return text + L"Run the patcher as root, or give this user write access to the installation.";
}

} // namespace

std::wstring WriteAccessAdvice(const WriteAccessResult& result, bool administrator)
{
    switch (result.failedProbe) {
    case WriteAccessResult::Probe::Passed:
        return {};
    case WriteAccessResult::Probe::Registry:
        return RegistryAdvice(result, administrator);
    case WriteAccessResult::Probe::TemporaryFolder:
        return L"The temporary folder " + result.path + L" does not exist and cannot be made.\n"
                                                         L"Set TEMP to a folder this user may write.";
    case WriteAccessResult::Probe::MainProgram:
        return MainProgramAdvice(result, administrator);
    }
    // Reached only for a value outside the enumeration; gives no advice, like a passed probe.
    return {};
}

std::wstring WriteAccessBoxText(const WriteAccessResult& result, bool administrator)
{
    const std::wstring advice = WriteAccessAdvice(result, administrator);
    if (administrator)
        return advice;
    // A blank line separates the loaded message from the two-line advice.
    return LoadMessage(MSG_PRIVILEGES_TEXT) + L"\n\n" + advice;
}

std::wstring WriteAccessBoxCaption(bool administrator)
{
    return administrator ? L"No write access" : LoadMessage(MSG_PRIVILEGES_CAPTION);
}

} // namespace VexaPatch
