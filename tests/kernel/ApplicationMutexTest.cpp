/*
 * Tests the installation-wide mutex: how its name is derived from the installation path, and how
 * shared and exclusive opens behave within one process and between two. The second process is this
 * same test binary run again, filtered to a child test. That child reads its path and mode from
 * environment variables and prints the outcome for the parent to find.
 */
#include "kernel/ApplicationMutex.h"
#include "kernel/ProcessRunner.h"
#include "platform/NamedMutex.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

using namespace VexaUtil;

TEST(ApplicationMutex, NamesComeFromTheLowerCasePathWithoutSeparators)
{
    // The name is VEXA_ followed by the path lowercased, with a trailing separator dropped. Every
    // slash, backslash, colon, space or non-ASCII character becomes '_', while '-' and '.' stay,
    // so "C:\" gives "c__".
    EXPECT_EQ(ApplicationMutexName(L"/opt/Zenthra Sim"), "VEXA__opt_zenthra_sim");
    EXPECT_EQ(ApplicationMutexName(L"/opt/Zenthra Sim/"), "VEXA__opt_zenthra_sim");
    EXPECT_EQ(ApplicationMutexName(L"C:\\Games\\Zenthra-2.0\\"), "VEXA_c__games_zenthra-2.0");
    EXPECT_EQ(ApplicationMutexName(L"/\u00e9t\u00e9"), "VEXA___t_");
}

// A unique installation path per test run, so that runs on one machine do not meet.
std::wstring TestPath(const char* what)
{
    return L"/tmp/vexa-appmutex-" + std::to_wstring(getpid()) + L"-" +
           std::wstring(what, what + strlen(what));
}

TEST(ApplicationMutex, SharedOpenersMeetAndExclusiveNeedsItAlone)
{
    const std::wstring path = TestPath("inprocess");
    ASSERT_TRUE(OpenApplicationMutex(path, false));
    EXPECT_TRUE(IsApplicationMutexCreator());
    // A second open while this process holds the mutex still reports success.
    EXPECT_TRUE(OpenApplicationMutex(path, false)); // held already
    CloseApplicationMutex();
    EXPECT_FALSE(IsApplicationMutexCreator());

    // Somebody else has it open: exclusive fails, shared joins without being the creator.
    OS::NamedMutex other;
    bool existed = false;
    // other holds the same name shared, as another opener would.
    ASSERT_TRUE(other.Create(ApplicationMutexName(path), false, existed));
    EXPECT_FALSE(OpenApplicationMutex(path, true));
    EXPECT_TRUE(OpenApplicationMutex(path, false));
    EXPECT_FALSE(IsApplicationMutexCreator());
    CloseApplicationMutex();
    other.Close();

    // Alone: exclusive works, and asking again for either kind is answered at once.
    ASSERT_TRUE(OpenApplicationMutex(path, true));
    EXPECT_TRUE(IsApplicationMutexCreator());
    EXPECT_TRUE(OpenApplicationMutex(path, true));
    EXPECT_TRUE(OpenApplicationMutex(path, false));
    CloseApplicationMutex();
}

// Run by the test below in a second process: opens the path it is given.
TEST(ApplicationMutexChild, OpenFromAnotherProcess)
{
    const char* path = std::getenv("VEXA_APPMUTEX_CHILD_PATH");
    const char* exclusive = std::getenv("VEXA_APPMUTEX_CHILD_EXCLUSIVE");
    if (path == nullptr || exclusive == nullptr)
        GTEST_SKIP() << "only run as the second process of ApplicationMutex.ProcessesSeeEachOther";
    const std::string narrow(path);
    const bool opened = OpenApplicationMutex(std::wstring(narrow.begin(), narrow.end()), *exclusive == '1');
    // The leading newline puts the marker on its own line among the gtest output the parent
    // searches.
    std::printf("\nopened=%d\n", opened ? 1 : 0);
    CloseApplicationMutex();
}

std::string OpenInOtherProcess(const std::wstring& path, bool exclusive)
{
    // The child inherits these variables. They are removed afterwards, so the child test skips
    // when this process's own run reaches it.
    setenv("VEXA_APPMUTEX_CHILD_PATH", std::string(path.begin(), path.end()).c_str(), 1);
    setenv("VEXA_APPMUTEX_CHILD_EXCLUSIVE", exclusive ? "1" : "0", 1);
    const std::string output =
        RunAndCapture(L"/proc/self/exe", "--gtest_filter=ApplicationMutexChild.OpenFromAnotherProcess");
    unsetenv("VEXA_APPMUTEX_CHILD_PATH");
    unsetenv("VEXA_APPMUTEX_CHILD_EXCLUSIVE");
    if (output.find("\nopened=1\n") != std::string::npos)
        return "opened";
    if (output.find("\nopened=0\n") != std::string::npos)
        return "refused";
    // With neither marker, the whole output is returned so that a failing expectation shows what
    // the child printed.
    return output;
}

TEST(ApplicationMutex, ProcessesSeeEachOther)
{
    const std::wstring path = TestPath("processes");
    ASSERT_TRUE(OpenApplicationMutex(path, false));
    // Held shared here: another process is refused exclusive but may join shared.
    EXPECT_EQ(OpenInOtherProcess(path, true), "refused");
    EXPECT_EQ(OpenInOtherProcess(path, false), "opened");
    CloseApplicationMutex();

    // Held exclusive here: both kinds are refused elsewhere, and exclusive succeeds once this
    // process closes.
    ASSERT_TRUE(OpenApplicationMutex(path, true));
    EXPECT_EQ(OpenInOtherProcess(path, false), "refused");
    EXPECT_EQ(OpenInOtherProcess(path, true), "refused");
    CloseApplicationMutex();
    EXPECT_EQ(OpenInOtherProcess(path, true), "opened");
}

} // namespace
