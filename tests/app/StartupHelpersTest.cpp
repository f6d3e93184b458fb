#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/LocateInstallation.h"
#include "app/PatcherStartup.h"

namespace {

using VexaPatch::InstallDirectoryFromMainProgram;
using VexaPatch::PatcherStartup;

// The main program the user picked -> the installation directory: the file's directory with its
// separator, or the directory above when that is named exactly "bin".
TEST(LocateInstallation, InstallDirectoryFromThePickedMainProgram)
{
    const std::vector<std::pair<std::wstring, std::wstring>> cases = {
        {L"/games/Zenthra/Zenthra.exe", L"/games/Zenthra/"},
        {L"/games/Zenthra/bin/Zenthra.exe", L"/games/Zenthra/"},
        {L"/games/Zenthra/BIN/Zenthra.exe", L"/games/Zenthra/BIN/"},
        {L"/games/Zenthra/cabin/Zenthra.exe", L"/games/Zenthra/cabin/"},
        {L"C:\\Games\\Zenthra\\bin\\Zenthra.exe", L"C:\\Games\\Zenthra\\"},
        {L"/bin/Zenthra.exe", L"/"},
    };
    for (const auto& [chosen, expected] : cases)
        EXPECT_EQ(InstallDirectoryFromMainProgram(chosen), expected)
            << std::string(chosen.begin(), chosen.end());
}

// A quoted directory that ends in a separator arrives with a stray quote; only that quote goes.
TEST(PatcherStartup, ArgumentCleanUpRemovesTheStrayQuoteAfterABackslash)
{
    std::vector<std::wstring> arguments = {
        L"moxen-patcher", L"--server=s1", L"40761", L"C:\\Games\\Zenthra\\\"",
        L"\\\"",          L"\"",          L"a\"",   L"/games/Zenthra/"};
    PatcherStartup::CleanUpArguments(arguments);
    const std::vector<std::wstring> expected = {
        L"moxen-patcher", L"--server=s1",    L"40761", L"C:\\Games\\Zenthra\\", L"\\", L"\"",
        L"a\"",           L"/games/Zenthra/"};
    EXPECT_EQ(arguments, expected);
}

} // namespace
