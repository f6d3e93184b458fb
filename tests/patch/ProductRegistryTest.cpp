#include "patch/ProductRegistry.h"
#include "platform/Registry.h"

#include "support/ProductProgram.h"
#include "support/ScratchDirectory.h"
#include "support/Unprivileged.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace {

using TestSupport::ScratchDirectory;

// Points the platform root and the temporary folder into a scratch directory.
class ProductRegistryTest : public ::testing::Test
{
protected:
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
    std::string RegistryPath() const { return m_dir / "root/system.reg"; }

    ScratchDirectory m_dir;
    std::string m_install;
};

TEST_F(ProductRegistryTest, FindInstallPathMatchesTheClassWithoutRegardToCaseAndTheLastMatchWins)
{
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
    EXPECT_EQ(FindInstallPath(VexaPatch::PRODUCT_KEY_NAME, VexaPatch::PRODUCT_CLASS_NAME), L"/games/second");
    EXPECT_EQ(FindInstallPath(L"zenthrasimulator", L"kitBENCH"), L"/games/kitbench");
    EXPECT_EQ(FindInstallPath(VexaPatch::PRODUCT_KEY_NAME, L""), L"/games/classless");
    EXPECT_EQ(FindInstallPath(VexaPatch::PRODUCT_KEY_NAME, L"Other"), L"");
    EXPECT_EQ(FindInstallPath(L"OtherProduct", L"Zenthra"), L"");

    // Reading needs no write access.
    ::chmod(RegistryPath().c_str(), 0444);
    EXPECT_TRUE(TestSupport::RunUnprivileged([] {
        return VexaPatch::FindInstallPath(VexaPatch::PRODUCT_KEY_NAME, VexaPatch::PRODUCT_CLASS_NAME) ==
               L"/games/second";
    }));
}

TEST_F(ProductRegistryTest, IsPatchingOnlyInAnExistingProductKey)
{
    OS::Registry registry;
    EXPECT_FALSE(VexaPatch::SetIsPatching());
    EXPECT_FALSE(VexaPatch::ClearIsPatching());
    EXPECT_FALSE(registry.KeyExists(L"Software\\Moxen")) << "the key is not created";

    ASSERT_TRUE(registry.CreateKey(L"SOFTWARE\\MOXEN\\PRODUCTS\\ZENTHRASIMULATOR"));
    ASSERT_TRUE(VexaPatch::SetIsPatching());
    uint32_t value = 0;
    ASSERT_TRUE(registry.GetDword(L"Software\\Moxen\\Products\\ZenthraSimulator", L"IsPatching", value));
    EXPECT_EQ(value, 1u);
    EXPECT_TRUE(VexaPatch::ClearIsPatching());
    EXPECT_FALSE(registry.GetDword(L"Software\\Moxen\\Products\\ZenthraSimulator", L"IsPatching", value));
    EXPECT_FALSE(VexaPatch::ClearIsPatching()) << "nothing left to delete";
}

// The write-access test as a user without special rights: it passes on an installation the user
// may write and fails on each of the things that stop patching.
TEST_F(ProductRegistryTest, WriteAccessAsAnUnprivilegedUser)
{
    const std::string program = m_install + "/bin/Zenthra.exe";
    std::filesystem::create_directories(m_install + "/bin");
    std::filesystem::copy_file(TestSupport::ZenthraProgramPath(), program);
    const std::wstring install(m_install.begin(), m_install.end());
    TestSupport::GiveToUnprivilegedUser(m_dir.Path());
    auto test = [&] {
        return TestSupport::RunUnprivileged([&] { return VexaPatch::TestWriteAccess(install); });
    };

    EXPECT_TRUE(test());
    EXPECT_TRUE(OS::Registry().KeyExists(L"Software\\Moxen")) << "made by the test";
    EXPECT_TRUE(std::filesystem::is_directory(m_dir / "temp")) << "made by the test";

    {
        TestSupport::ProductProgram running(program, {});
        ASSERT_TRUE(running.Started());
        EXPECT_FALSE(test()) << "the main program is running";
        EXPECT_FALSE(VexaPatch::TestWriteAccess(install)) << "not even root may write a running program";
    }
    OS::Registry().SetDword(L"Software\\Moxen", L"WrittenByTheTestRunner", 1);
    EXPECT_TRUE(test()) << "a write by another user leaves the file to its owner";

    ::chmod(program.c_str(), 0555);
    EXPECT_FALSE(test()) << "no rights to the main program";
    ::chmod(program.c_str(), 0755);

    ::chmod(RegistryPath().c_str(), 0444);
    EXPECT_FALSE(test()) << "read-only registry";
    ::chmod(RegistryPath().c_str(), 0644);

    ::setenv("TEMP", (m_dir / "install/bin/Zenthra.exe/temp").c_str(), 1);
    EXPECT_FALSE(test()) << "the temporary folder cannot be made";
}

} // namespace
