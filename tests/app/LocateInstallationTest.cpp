// Locate checks the installation that the job will patch: the directory from the command line wins
// over the registered one, and what an earlier read of the build list left behind is gone, empty
// entries included.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <string>

#include "app/CommandLine.h"
#include "app/LocateInstallation.h"
#include "kernel/RunSettings.h"
#include "patch/FileMD5.h"
#include "patch/PatchPayloadWriter.h"
#include "support/ScratchDirectory.h"

namespace {

using TestSupport::ScratchDirectory;
using TestSupport::Wide;
using VexaPatch::RunSettings;

class NoUser : public VexaPatch::LocateHost
{
public:
    bool AskForMainProgram(std::wstring&) override { return false; }
    void EnableBrowse() override {}
    void EnableStart() override {}
};

class LocateInstallationTest : public testing::Test
{
protected:
    void SetUp() override
    {
        RunSettings::ResetForTesting();
        m_savedRoot = std::getenv("VEXA_ROOT") != nullptr ? std::getenv("VEXA_ROOT") : "";
        setenv("VEXA_ROOT", m_dir.MakeDirectory("root").c_str(), 1);
    }
    void TearDown() override
    {
        if (m_savedRoot.empty())
            unsetenv("VEXA_ROOT");
        else
            setenv("VEXA_ROOT", m_savedRoot.c_str(), 1);
        RunSettings::ResetForTesting();
    }

    // An installation whose main program identifies `build`.
    std::string MakeInstallation(const std::string& name, const std::string& build)
    {
        m_dir.WriteFile(name + "/bin/Launcher.exe", "launcher");
        m_dir.WriteFile(name + "/bin/Zenthra.exe", "Zenthra build " + build + "\n");
        return m_dir.Path(name) + "/";
    }

    // A program carrying one step from each build to the next one.
    std::wstring MakePatcher(const std::vector<std::pair<std::string, std::string>>& steps)
    {
        std::vector<VexaPatch::PayloadStep> payload;
        for (const auto& [source, target] : steps) {
            const std::string check = m_dir.WriteFile("checks/" + source, "Zenthra build " + source + "\n");
            std::wstring md5;
            EXPECT_TRUE(VexaPatch::ComputeFileMD5(Wide(check), md5));
            VexaPatch::PayloadStep step;
            step.m_sourceBuild = source;
            step.m_targetBuild = target;
            step.m_checkPath = "bin\\Zenthra.exe";
            step.m_checkChecksum = std::string(md5.begin(), md5.end());
            step.m_archivePath = Wide(m_dir.WriteFile(source + "_to_" + target + ".zip", "archive"));
            payload.push_back(step);
        }
        const std::wstring program = m_dir.WidePath("patcher");
        std::wstring error;
        EXPECT_TRUE(
            VexaPatch::WritePatchPayload(Wide(m_dir.WriteFile("base", "program")), program, payload, error))
            << std::string(error.begin(), error.end());
        return program;
    }

    ScratchDirectory m_dir;
    std::string m_savedRoot;
};

TEST_F(LocateInstallationTest, TheCommandLinesDirectoryIsCheckedAndItsBuildsAloneAreLeft)
{
    const std::string registered = MakeInstallation("registered", "40761");
    const std::string named = MakeInstallation("named", "41866");
    m_dir.WriteFile("root/system.reg",
                    "WINE REGISTRY Version 2\n\n"
                    "[SOFTWARE\\\\Moxen\\\\Products\\\\ZenthraSimulator\\\\Zenthra] 1700000000\n"
                    "\"ProductClass\"=\"Zenthra\"\n"
                    "\"ProductInstallPath\"=\"" +
                        registered + "\"\n");
    const std::wstring patcher = MakePatcher({{"40761", "41866"}, {"41866", "42010"}});

    RunSettings& settings = RunSettings::Get();
    settings.SetInstallPath(Wide(named));
    // What the utility's build list left: "39000,,38000,".
    for (const char* build : {"39000", "", "38000"})
        settings.AddBuild(build);
    NoUser user;
    ASSERT_TRUE(VexaPatch::LocateInstallation(patcher, false, user));

    EXPECT_EQ(settings.GetInstallPath(), Wide(named));
    EXPECT_EQ(settings.GetCurrentBuild(), "41866");
    EXPECT_EQ(settings.GetBuildList(), std::deque<std::string>());
    EXPECT_TRUE(settings.GetStandaloneMode());
}

TEST(CommandLineDirectory, MadeAbsoluteAgainstTheWorkingDirectory)
{
    char* cwd = ::getcwd(nullptr, 0);
    ASSERT_NE(cwd, nullptr);
    const std::wstring here = Wide(cwd) + (std::string(cwd) == "/" ? L"" : L"/");
    std::free(cwd);
    const std::vector<std::pair<std::wstring, std::wstring>> cases = {
        {L"installs/at42010", here + L"installs/at42010"},
        {L"./installs/at42010/", here + L"installs/at42010/"},
        {L".", here},
        {L"/opt/Zenthra/", L"/opt/Zenthra/"},
        {L"", L""},
    };
    for (const auto& [given, expected] : cases)
        EXPECT_EQ(VexaPatch::AbsoluteDirectory(given), expected) << std::string(given.begin(), given.end());
}

} // namespace
