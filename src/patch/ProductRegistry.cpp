/*
 * Looks up installations of the product in the registry and runs the write-access probes in a
 * fixed order: registry key, temporary folder, main program. The probes stop at the first failure
 * and report it. It also sets or removes the IsPatching flag. Each function opens its own Registry
 * object, so no state is shared between calls.
 */
#include "patch/ProductRegistry.h"

#include "kernel/FileUtil.h"
#include "platform/PlatformRoot.h"
#include "platform/Registry.h"
#include "platform/SystemPath.h"
#include "platform/TemporaryFolder.h"

#include <cerrno>
#include <cstdio>
#include <cwctype>

namespace VexaPatch {

namespace {

constexpr wchar_t PRODUCTS_KEY[] = L"SOFTWARE\\Moxen\\Products\\";
constexpr wchar_t MOXEN_KEY[] = L"Software\\Moxen";
constexpr wchar_t PATCHING_KEY[] = L"Software\\Moxen\\Products\\ZenthraSimulator";
constexpr wchar_t PATCHING_VALUE[] = L"IsPatching";
constexpr wchar_t MAIN_PROGRAM[] = L"bin/Zenthra.exe";

bool EqualNoCase(const std::wstring& a, const std::wstring& b)
{
    // Strings of different lengths never match; otherwise the characters are compared after
    // towlower, which follows the current C locale.
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i])))
            return false;
    return true;
}

} // namespace

std::wstring FindInstallPath(const std::wstring& productKey, const std::wstring& productClass)
{
    // Reading needs no more than read access, so an unprivileged user finds the installation too.
    const OS::Registry registry;
    const std::wstring key = std::wstring(PRODUCTS_KEY) + productKey;
    if (!registry.KeyExists(PRODUCTS_KEY) || !registry.KeyExists(key))
        return {};
    std::wstring result;
    // Every installation is visited and a later match overwrites an earlier one, so the last
    // matching subkey in enumeration order wins.
    for (const std::wstring& subkey : registry.Subkeys(key)) {
        const std::wstring installation = key + L"\\" + subkey;
        std::wstring foundClass;
        // With a class given, an installation that lacks a ProductClass value is skipped; with
        // none, every installation qualifies.
        if (!productClass.empty() && !(registry.GetString(installation, L"ProductClass", foundClass) &&
                                       EqualNoCase(foundClass, productClass)))
            continue;
        std::wstring path;
        // An empty or missing install path leaves the earlier result in place.
        if (registry.GetString(installation, L"ProductInstallPath", path) && !path.empty())
            result = path;
    }
    return result;
}

WriteAccessResult CheckWriteAccess(const std::wstring& installDirectory)
{
    using Probe = WriteAccessResult::Probe;
    WriteAccessResult result;
    // Fills `result` and returns a copy of it, so each probe can end the test with a single
    // return.
    auto failed = [&result](Probe probe, const std::wstring& path, int error) {
        result.failedProbe = probe;
        result.path = path;
        result.error = error;
        return result;
    };

    OS::Registry registry;
    registry.CreateKey(MOXEN_KEY); // its outcome shows in the next step
    const bool keyExists = registry.KeyExists(MOXEN_KEY);
    // errno is cleared after the key calls, so the value read below can only come from MayWrite;
    // when that sets none, EACCES is reported.
    errno = 0;
    if (!registry.MayWrite() || !keyExists) {
        const int error = errno;
        const std::wstring root = OS::FromSystemPath(OS::PlatformRoot());
        // A missing platform root is reported as ENOENT in preference to any other error; for
        // example, errno 0 with the root present gives EACCES.
        return failed(Probe::Registry, OS::FromSystemPath(registry.FilePath()),
                      !VexaUtil::IsDirectory(root) ? ENOENT : error != 0 ? error : EACCES);
    }

    const std::wstring temporary = OS::FromSystemPath(OS::TemporaryFolder());
    if (!VexaUtil::IsDirectory(temporary) && !VexaUtil::MakeDirectory(temporary))
        return failed(Probe::TemporaryFolder, temporary, errno != 0 ? errno : EACCES);

    const std::wstring mainProgram = VexaUtil::JoinPath(installDirectory, MAIN_PROGRAM);
    // A missing main program passes this probe.
    if (VexaUtil::FileExists(mainProgram)) {
        // Opened for update without truncation; a running program refuses this (ETXTBSY).
        std::FILE* file = std::fopen(OS::ToSystemPath(mainProgram).c_str(), "r+b");
        if (file == nullptr)
            return failed(Probe::MainProgram, mainProgram, errno);
        std::fclose(file);
    }
    // Reached only when every probe passed, so failedProbe is still Passed.
    return result;
}

bool TestWriteAccess(const std::wstring& installDirectory)
{
    return CheckWriteAccess(installDirectory).Passed();
}

bool SetIsPatching()
{
    OS::Registry registry;
    // KeyExists goes first so the key is never created here; a missing key gives false with
    // nothing written.
    return registry.KeyExists(PATCHING_KEY) && registry.SetDword(PATCHING_KEY, PATCHING_VALUE, 1);
}

bool ClearIsPatching()
{
    OS::Registry registry;
    return registry.KeyExists(PATCHING_KEY) && registry.DeleteValue(PATCHING_KEY, PATCHING_VALUE);
}

} // namespace VexaPatch
