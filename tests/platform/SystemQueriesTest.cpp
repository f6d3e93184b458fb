/*
 * Checks the platform queries: library lookup under a root taken from VEXA_ROOT, the reported OS
 * version, free disk space and the temporary folder. The version and disk-space queries can be
 * replaced through test setters. Each test passes nullptr afterwards, so later calls reach the
 * real system again. ScopedEnv changes one environment variable and restores it when its scope
 * ends.
 */
#include "platform/DiskSpace.h"
#include "platform/LibraryProbe.h"
#include "platform/OSVersion.h"
#include "platform/TemporaryFolder.h"

#include "support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Sets an environment variable for one scope.
class ScopedEnv
{
public:
    // Records whether the variable existed, and its old value, before changing it; a null value
    // removes the variable instead of setting it.
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old, m_had = true;
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // Puts the old value back, or removes the variable again if it did not exist before the
    // constructor ran.
    ~ScopedEnv()
    {
        if (m_had)
            ::setenv(m_name, m_old.c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the string it points to must outlive this object.
    const char* m_name;
    std::string m_old;
    bool m_had = false;
};

TEST(LibraryProbe, FindsTheLibraryInSystem32WithoutRegardToCase)
{
    TestSupport::ScratchDirectory root;
    ScopedEnv env("VEXA_ROOT", root.Path().c_str());
    EXPECT_FALSE(OS::LibraryLoads("D3dx9_42.dll"));
    // An empty file whose name differs only in case is enough for the lookup to succeed.
    root.WriteFile("system32/d3dx9_42.DLL", "");
    EXPECT_TRUE(OS::LibraryLoads("D3dx9_42.dll"));
    EXPECT_FALSE(OS::LibraryLoads("D3dx9_43.dll"));
    // A name that carries a folder part is not found, even though that path exists under the root.
    EXPECT_FALSE(OS::LibraryLoads("system32/d3dx9_42.DLL"));
}

TEST(OSVersion, NeverOldWindowsUnlessInjected)
{
    OS::OSVersionRecord record;
    ASSERT_TRUE(OS::GetOSVersion(record));
    EXPECT_FALSE(record.majorVersion == 5 && record.minorVersion == 1);
    EXPECT_FALSE(record.servicePackText.empty());

    OS::OSVersionRecord xp;
    xp.majorVersion = 5;
    xp.minorVersion = 1;
    xp.servicePackMajor = 2;
    // The injected record answers every GetOSVersion call until nullptr is passed.
    OS::SetOSVersionForTesting(&xp);
    ASSERT_TRUE(OS::GetOSVersion(record));
    EXPECT_EQ(record.servicePackMajor, 2);
    OS::SetOSVersionForTesting(nullptr);
    ASSERT_TRUE(OS::GetOSVersion(record));
    EXPECT_NE(record.majorVersion, 5u);
}

TEST(DiskSpace, AsksTheFileSystemUnlessInjected)
{
    TestSupport::ScratchDirectory dir;
    uint64_t bytes = 0;
    EXPECT_TRUE(OS::GetFreeBytesAvailable(dir.Path(), bytes));
    EXPECT_FALSE(OS::GetFreeBytesAvailable(dir / "missing", bytes));

    // The injected query reports the path's length as the free space and fails only for
    // "/unknown".
    OS::SetFreeSpaceQueryForTesting([](const std::string& directory, uint64_t& free) {
        free = directory.size();
        return directory != "/unknown";
    });
    EXPECT_TRUE(OS::GetFreeBytesAvailable("/abc", bytes));
    // "/abc" has 4 characters, hence 4 bytes.
    EXPECT_EQ(bytes, 4u);
    EXPECT_FALSE(OS::GetFreeBytesAvailable("/unknown", bytes));
    OS::SetFreeSpaceQueryForTesting(nullptr);
    // With the real query back, a directory that does not exist fails.
    EXPECT_FALSE(OS::GetFreeBytesAvailable("/unknown", bytes));
}

TEST(TemporaryFolder, TempOrTmp)
{
    {
        ScopedEnv env("TEMP", "/var/tmp/x");
        EXPECT_EQ(OS::TemporaryFolder(), "/var/tmp/x");
    }
    ScopedEnv env("TEMP", nullptr);
    // With TEMP removed, the folder falls back to /tmp.
    EXPECT_EQ(OS::TemporaryFolder(), "/tmp");
}

} // namespace
