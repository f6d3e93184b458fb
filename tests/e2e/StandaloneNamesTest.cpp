// The standalone console patcher where folder names are not plain ASCII: the installation and the
// patcher each live in a folder with "é", "–" and blanks in its name; the installation is
// registered, and also named on the command line.
#include "StandaloneFixture.h"

namespace {

using namespace StandaloneTest;
using StandaloneNamesTest = StandaloneFixture;

TEST_F(StandaloneNamesTest, InstallationAndPatcherInFoldersWithNonAsciiNames)
{
    struct Case
    {
        const char* install;
        const char* patcherFolder;
        bool onCommandLine;
    };
    const Case cases[] = {
        {"Zenthra \xc3\x89" "dition", "T\xc3\xa9l\xc3\xa9" "chargements", false},
        {"Zenthra \xe2\x80\x93 Deluxe", "Zenthra \xc3\x89" "dition \xe2\x80\x93 patch", true},
    };
    const fs::path patcher = MakePatcher({FirstStep()});
    const fs::path plain = m_install;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.install);
        m_install = m_work / c.install;
        fs::rename(plain, m_install);
        const std::string registry = ReadWholeFile(m_work / "root" / "system.reg");
        const std::string old = "\"ProductInstallPath\"=\"" + plain.string() + "/\"";
        ASSERT_NE(registry.find(old), std::string::npos);
        std::string edited = registry;
        edited.replace(edited.find(old), old.size(), "\"ProductInstallPath\"=\"" + m_install.string() + "/\"");
        WriteWholeFile(m_work / "root" / "system.reg", edited);
        const fs::path copy = m_work / c.patcherFolder / "ZenthraPatch";
        fs::create_directories(copy.parent_path());
        fs::copy_file(patcher, copy);

        const RunResult result =
            Run(copy, c.onCommandLine ? std::vector<std::string>{"40761", m_install.string()}
                                      : std::vector<std::string>{});
        EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
        EXPECT_NE(Find(Lines(result.out), "Current version: 40761."), -1) << result.out;
        ASSERT_FALSE(Lines(result.out).empty());
        EXPECT_EQ(Lines(result.out).back(), "Patching completed.") << result.out;
        EXPECT_TRUE(SameFiles(Build("41866"), m_install));

        // Back to the old build for the next case.
        fs::remove_all(m_install);
        WriteWholeFile(m_work / "root" / "system.reg", registry);
        fs::copy(Build("40761"), plain, fs::copy_options::recursive);
    }
}

} // namespace
