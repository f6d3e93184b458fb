// The product's entries in the machine registry, and the write-access test that decides whether
// this process may patch an installation.
//
//   SOFTWARE\Moxen\Products\<product key>\<one subkey per installation>
//       "ProductClass"        the product class of that installation
//       "ProductInstallPath"  its directory
//   Software\Moxen\Products\ZenthraSimulator
//       "IsPatching"          dword 1 while a patch is applied or after one failed
//
// All functions may be called from any thread; each reads the registry file anew.
#pragma once

#include <string>

namespace VexaPatch {

inline constexpr wchar_t PRODUCT_KEY_NAME[] = L"ZenthraSimulator";
inline constexpr wchar_t PRODUCT_CLASS_NAME[] = L"Zenthra";

// The install path of the last installation (in enumeration order) under the product key whose
// "ProductClass" equals `productClass` without regard to case (any class when `productClass` is
// empty) and whose "ProductInstallPath" is not empty. Empty when there is none.
std::wstring FindInstallPath(const std::wstring& productKey, const std::wstring& productClass);

// What the write-access test found: the first of its probes that failed, in the order they run.
struct WriteAccessResult
{
    enum class Probe {
        Passed,
        Registry,        // the registry file in the platform root cannot be written
        TemporaryFolder, // the temporary folder is missing and cannot be made
        MainProgram,     // the product's main program does not open for update
    };
    Probe failedProbe = Probe::Passed;
    // The registry file, the temporary folder or the main program.
    std::wstring path;
    // Why, as the system's error number: ENOENT for a platform root that does not exist, ETXTBSY
    // for a main program that is running.
    int error = 0;

    bool Passed() const { return failedProbe == Probe::Passed; }
};

// The write-access test: this process may patch the installation when it can write the product's
// registry key ("Software\Moxen" is created when missing), the temporary folder exists or can be
// made, and the product's main program "bin/Zenthra.exe", when present, opens for update (it does
// not while the product runs, nor without the rights to it).
WriteAccessResult CheckWriteAccess(const std::wstring& installDirectory);

// The same test, passed or not.
bool TestWriteAccess(const std::wstring& installDirectory);

// Writes "IsPatching" = 1 / deletes it. Both open the product's key without creating it: false,
// changing nothing, when the key is missing or cannot be written; ClearIsPatching is also false
// when the value was not there.
bool SetIsPatching();
bool ClearIsPatching();

} // namespace VexaPatch
