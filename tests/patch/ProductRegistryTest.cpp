/*
 * Tests the product helpers that read and write the emulated registry file system.reg under the
 * platform root: finding an install path by product key and class, setting and clearing the
 * IsPatching flag, and checking write access to an installation. SetUp points VEXA_ROOT and TEMP
 * into a fresh scratch directory, and TearDown unsets them, so each test starts from an empty root
 * and its own registry file. The write-access tests run the checks as a user without special
 * rights through RunUnprivileged and compare the failed probe, path and errno with what each
 * broken setup should give.
 */
#include "patch/ProductRegistry.h"
#include "platform/Registry.h"

#include "support/ProductProgram.h"
#include "support/ScratchDirectory.h"
#include "support/Unprivileged.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace {

using TestSupport::ScratchDirectory;

// Points the platform root and the temporary folder into a scratch directory.
class ProductRegistryTest : public ::testing::Test
{
protected:
    // Only the root folder is made; temp is left missing so the write-access test can show that
    // the check creates it.
    void SetUp() override
    {
        ::setenv("VEXA_ROOT", m_dir.MakeDirectory("root").c_str(), 1);
        ::setenv("TEMP", (m_dir / "temp").c_str(), 1);
        m_install = m_dir.MakeDirectory("install");
    }
    void TearDown() override
    {
        ::unsetenv("VEXA_ROOT");
        ::unsetenv("TEMP");
    }
    // The registry file that the helpers read and write inside the platform root.
    std::string RegistryPath() const { return m_dir / "root/system.reg"; }

    ScratchDirectory m_dir;
    std::string m_install;
};

TEST_F(ProductRegistryTest, FindInstallPathMatchesTheClassWithoutRegardToCaseAndTheLastMatchWins)
{
    // Five product subkeys: a, B and c name the class in different cases, c with an empty path; d
    // names another class, and e has no class at all.
    m_dir.WriteFile("root/system.reg",
                    "WINE REGISTRY Version 2\n\n"
                    "[SOFTWARE\\\\Moxen\\\\Products\\\\ZenthraSimulator\\\\a] 1\n"
                    "\"ProductClass\"=\"ZENTHRA\"\n\"ProductInstallPath\"=\"/games/first\"\n\n"
                    "[SOFTWARE\\\\Moxen\\\\Products\\\\ZenthraSimulator\\\\B] 1\n"
                    "\"ProductClass\"=\"zenthra\"\n\"ProductInstallPath\"=\"/games/second\"\n\n"
                    "[SOFTWARE\\\\Moxen\\\\Products\\\\ZenthraSimulator\\\\c] 1\n"
                    "\"ProductClass\"=\"Zenthra\"\n\"ProductInstallPath\"=\"\"\n\n"
                    "[SOFTWARE\\\\Moxen\\\\Products\\\\ZenthraSimulator\\\\d] 1\n"
                    "\"ProductClass\"=\"Kitbench\"\n\"ProductInstallPath\"=\"/games/kitbench\"\n\n"
                    "[SOFTWARE\\\\Moxen\\\\Products\\\\ZenthraSimulator\\\\e] 1\n"
                    "\"ProductInstallPath\"=\"/games/classless\"\n");
    using VexaPatch::FindInstallPath;
    // a and B both match and B comes later; c also matches, but its empty path does not replace
    // /games/second.
    EXPECT_EQ(FindInstallPath(VexaPatch::PRODUCT_KEY_NAME, VexaPatch::PRODUCT_CLASS_NAME), L"/games/second");
    // Key name and class are both compared without regard to case.
    EXPECT_EQ(FindInstallPath(L"zenthrasimulator", L"kitBENCH"), L"/games/kitbench");
    // An empty class finds e, the subkey without a ProductClass value.
    EXPECT_EQ(FindInstallPath(VexaPatch::PRODUCT_KEY_NAME, L""), L"/games/classless");
    // No subkey has this class, so the result is an empty string.
    EXPECT_EQ(FindInstallPath(VexaPatch::PRODUCT_KEY_NAME, L"Other"), L"");
    EXPECT_EQ(FindInstallPath(L"OtherProduct", L"Zenthra"), L"");

    // Reading needs no write access.
    ::chmod(RegistryPath().c_str(), 0444);
    // With the file made read-only, another user still gets the same answer.
    EXPECT_TRUE(TestSupport::RunUnprivileged([] {
        return VexaPatch::FindInstallPath(VexaPatch::PRODUCT_KEY_NAME, VexaPatch::PRODUCT_CLASS_NAME) ==
               L"/games/second";
    }));
}

TEST_F(ProductRegistryTest, IsPatchingOnlyInAnExistingProductKey)
{
    OS::Registry registry;
    // With no product key yet, both calls fail, and neither call creates the key.
    EXPECT_FALSE(VexaPatch::SetIsPatching());
    EXPECT_FALSE(VexaPatch::ClearIsPatching());
    EXPECT_FALSE(registry.KeyExists(L"Software\\Moxen")) << "the key is not created";

    // Created in upper case; the lookups below use mixed case and still find it.
    ASSERT_TRUE(registry.CreateKey(L"SOFTWARE\\MOXEN\\PRODUCTS\\ZENTHRASIMULATOR"));
    ASSERT_TRUE(VexaPatch::SetIsPatching());
    uint32_t value = 0;
    ASSERT_TRUE(registry.GetDword(L"Software\\Moxen\\Products\\ZenthraSimulator", L"IsPatching", value));
    EXPECT_EQ(value, 1u);
    EXPECT_TRUE(VexaPatch::ClearIsPatching());
    // Clearing deletes the value rather than writing 0, so reading it fails.
    EXPECT_FALSE(registry.GetDword(L"Software\\Moxen\\Products\\ZenthraSimulator", L"IsPatching", value));
    EXPECT_FALSE(VexaPatch::ClearIsPatching()) << "nothing left to delete";
}

// The write-access test as a user without special rights: it passes on an installation the user
// may write and fails on each of the things that stop patching, naming the path that is not writable.
TEST_F(ProductRegistryTest, WriteAccessAsAnUnprivilegedUser)
{
    using Probe = VexaPatch::WriteAccessResult::Probe;
    // A real program is copied in so it can be started below to make the file busy.
    const std::string program = m_install + "/bin/Zenthra.exe";
    std::filesystem::create_directories(m_install + "/bin");
    std::filesystem::copy_file(TestSupport::ZenthraProgramPath(), program);
    const std::wstring install(m_install.begin(), m_install.end());
    // Hands the whole scratch tree to the unprivileged user, who then owns the installation and
    // the root.
    TestSupport::GiveToUnprivilegedUser(m_dir.Path());
    auto test = [&] {
        return TestSupport::RunUnprivileged([&] { return VexaPatch::TestWriteAccess(install); });
    };
    // The test fails at `probe` on `path` (and for `error`, when not 0).
    auto failsAt = [&](Probe probe, const std::string& path, int error) {
        return TestSupport::RunUnprivileged([&] {
            const VexaPatch::WriteAccessResult result = VexaPatch::CheckWriteAccess(install);
            return result.failedProbe == probe && result.path == std::wstring(path.begin(), path.end()) &&
                   (error == 0 || result.error == error);
        });
    };

    // Passing also has side effects: the product key and the temporary folder are created.
    EXPECT_TRUE(test());
    EXPECT_TRUE(OS::Registry().KeyExists(L"Software\\Moxen")) << "made by the test";
    EXPECT_TRUE(std::filesystem::is_directory(m_dir / "temp")) << "made by the test";

    {
        TestSupport::ProductProgram running(program, {});
        ASSERT_TRUE(running.Started());
        // Linux refuses to open a running executable for writing and reports ETXTBSY.
        EXPECT_TRUE(failsAt(Probe::MainProgram, program, ETXTBSY)) << "the main program is running";
        const VexaPatch::WriteAccessResult asRoot = VexaPatch::CheckWriteAccess(install);
        EXPECT_EQ(asRoot.failedProbe, Probe::MainProgram) << "not even root may write a running program";
        EXPECT_EQ(asRoot.error, ETXTBSY);
    }
    // This write runs as the test's own user, after the registry file was handed over.
    OS::Registry().SetDword(L"Software\\Moxen", L"WrittenByTheTestRunner", 1);
    EXPECT_TRUE(test()) << "a write by another user leaves the file to its owner";

    ::chmod(program.c_str(), 0555);
    // With the write bits removed, the probe reports EACCES on the program.
    EXPECT_TRUE(failsAt(Probe::MainProgram, program, EACCES)) << "no rights to the main program";
    ::chmod(program.c_str(), 0755);

    ::chmod(RegistryPath().c_str(), 0444);
    // An error of 0 here means any errno is accepted.
    EXPECT_TRUE(failsAt(Probe::Registry, RegistryPath(), 0)) << "read-only registry";
    ::chmod(RegistryPath().c_str(), 0644);

    // TEMP now lies under the program file, which is a regular file, so no folder can be made
    // there.
    const std::string temporary = m_dir / "install/bin/Zenthra.exe/temp";
    ::setenv("TEMP", temporary.c_str(), 1);
    EXPECT_TRUE(failsAt(Probe::TemporaryFolder, temporary, 0)) << "the temporary folder cannot be made";
}

// A platform root that does not exist (a root shell without VEXA_ROOT) fails at the registry, even
// for root, and says that the root is missing.
TEST_F(ProductRegistryTest, WriteAccessWithoutThePlatformRoot)
{
    const std::string missing = m_dir / "no-such-root";
    ::setenv("VEXA_ROOT", missing.c_str(), 1);
    // Runs as the test's own user; the missing root still fails at the registry probe, with
    // ENOENT.
    const VexaPatch::WriteAccessResult result = VexaPatch::CheckWriteAccess(std::wstring(m_install.begin(), m_install.end()));
    EXPECT_EQ(result.failedProbe, VexaPatch::WriteAccessResult::Probe::Registry);
    EXPECT_EQ(result.error, ENOENT);
    const std::string file = missing + "/system.reg";
    EXPECT_EQ(result.path, std::wstring(file.begin(), file.end()));
    // The check reports the missing root without creating it.
    EXPECT_FALSE(std::filesystem::exists(missing)) << "nothing is made in its place";
}

} // namespace
