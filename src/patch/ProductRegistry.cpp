#include "patch/ProductRegistry.h"

#include "kernel/FileUtil.h"
#include "platform/Registry.h"
#include "platform/SystemPath.h"
#include "platform/TemporaryFolder.h"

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
    for (const std::wstring& subkey : registry.Subkeys(key)) {
        const std::wstring installation = key + L"\\" + subkey;
        std::wstring foundClass;
        if (!productClass.empty() && !(registry.GetString(installation, L"ProductClass", foundClass) &&
                                       EqualNoCase(foundClass, productClass)))
            continue;
        std::wstring path;
        if (registry.GetString(installation, L"ProductInstallPath", path) && !path.empty())
            result = path;
    }
    return result;
}

bool TestWriteAccess(const std::wstring& installDirectory)
{
    OS::Registry registry;
    registry.CreateKey(MOXEN_KEY); // its outcome shows in the next step
    if (!registry.KeyExists(MOXEN_KEY) || !registry.MayWrite())
        return false;

    const std::wstring temporary = OS::FromSystemPath(OS::TemporaryFolder());
    if (!VexaUtil::IsDirectory(temporary) && !VexaUtil::MakeDirectory(temporary))
        return false;

    const std::wstring mainProgram = VexaUtil::JoinPath(installDirectory, MAIN_PROGRAM);
    if (VexaUtil::FileExists(mainProgram)) {
        // Opened for update without truncation; a running program refuses this (ETXTBSY).
        std::FILE* file = std::fopen(OS::ToSystemPath(mainProgram).c_str(), "r+b");
        if (file == nullptr)
            return false;
        std::fclose(file);
    }
    return true;
}

bool SetIsPatching()
{
    OS::Registry registry;
    return registry.KeyExists(PATCHING_KEY) && registry.SetDword(PATCHING_KEY, PATCHING_VALUE, 1);
}

bool ClearIsPatching()
{
    OS::Registry registry;
    return registry.KeyExists(PATCHING_KEY) && registry.DeleteValue(PATCHING_KEY, PATCHING_VALUE);
}

} // namespace VexaPatch
