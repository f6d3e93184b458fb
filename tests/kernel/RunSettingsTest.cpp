#include "kernel/RunSettings.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

using VexaPatch::RunSettings;

class RunSettingsTest : public testing::Test
{
protected:
    void SetUp() override { RunSettings::ResetForTesting(); }
    void TearDown() override { RunSettings::ResetForTesting(); }
    RunSettings& settings = RunSettings::Get();
};

TEST_F(RunSettingsTest, OneObjectPerProcessStartingEmpty)
{
    EXPECT_EQ(&RunSettings::Get(), &settings);
    EXPECT_TRUE(settings.GetInstallPath().empty());
    EXPECT_TRUE(settings.GetCurrentBuild().empty());
    EXPECT_TRUE(settings.GetPatchName().empty());
    EXPECT_FALSE(settings.GetRepairMode());
    EXPECT_FALSE(settings.GetStandaloneMode());
    EXPECT_FALSE(settings.GetDownloadMode());
    EXPECT_TRUE(settings.GetServerCandidates().empty());
}

TEST_F(RunSettingsTest, CurrentBuildFallsBackToTheBuildListInOrder)
{
    settings.AddBuild("41866");
    settings.AddBuild("40761");
    EXPECT_EQ(settings.GetCurrentBuild(), "41866");
    // Reading took the candidate, but the patch name is only recomputed by the setters.
    EXPECT_EQ(settings.GetPatchName(), "");
    EXPECT_EQ(settings.GetCurrentBuild(), "41866");
    ASSERT_EQ(settings.GetBuildList().size(), 1u);

    settings.SetStepTarget("42000");
    EXPECT_EQ(settings.GetPatchName(), "41866_to_42000");

    // Emptying the current build pulls the next candidate at once.
    settings.SetCurrentBuild("");
    EXPECT_EQ(settings.GetCurrentBuild(), "40761");
    EXPECT_EQ(settings.GetPatchName(), "40761_to_42000");
    EXPECT_TRUE(settings.GetBuildList().empty());

    // With the list used up the build stays empty.
    settings.SetCurrentBuild("");
    EXPECT_EQ(settings.GetCurrentBuild(), "");
    EXPECT_EQ(settings.GetPatchName(), "_to_42000");
    EXPECT_EQ(settings.PopBuild(), "");
}

TEST_F(RunSettingsTest, PatchNameFollowsBothBuilds)
{
    settings.SetCurrentBuild("40761");
    EXPECT_EQ(settings.GetPatchName(), "40761_to_");
    settings.SetStepTarget("41866");
    EXPECT_EQ(settings.GetPatchName(), "40761_to_41866");
    settings.SetCurrentBuild("41866");
    settings.SetStepTarget("42001");
    EXPECT_EQ(settings.GetPatchName(), "41866_to_42001");
    // The final build has nothing to do with the patch name.
    settings.SetFinalBuild("50000");
    EXPECT_EQ(settings.GetPatchName(), "41866_to_42001");
    EXPECT_EQ(settings.GetFinalBuild(), "50000");
}

TEST_F(RunSettingsTest, StandaloneAndDownloadAreNeverBothOn)
{
    struct Step
    {
        bool standalone; // which setter
        bool flag;
        bool expectStandalone;
        bool expectDownload;
    };
    const Step steps[] = {
        {true, true, true, false},   {false, true, false, true},  {true, true, true, false},
        {false, false, true, false}, {true, false, false, false}, {false, true, false, true},
        {true, false, false, true},
    };
    for (const Step& s : steps) {
        if (s.standalone)
            settings.SetStandalone(s.flag);
        else
            settings.SetDownload(s.flag);
        EXPECT_EQ(settings.GetStandaloneMode(), s.expectStandalone);
        EXPECT_EQ(settings.GetDownloadMode(), s.expectDownload);
    }
    settings.SetRepair(true);
    EXPECT_TRUE(settings.GetRepairMode());
    EXPECT_TRUE(settings.GetDownloadMode());
}

TEST_F(RunSettingsTest, ServerListFileAppendsItsLinesAfterEarlierServers)
{
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("vexa_servers_" + std::to_string(::getpid()) + ".txt");
    {
        std::ofstream out(file, std::ios::binary);
        out << "patch1.moxen.example\r\n10.0.0.7\n\n   \nftp://mirror.example/patches\n";
    }
    settings.AddServer(L"first");
    EXPECT_TRUE(settings.ReadServerList(file.wstring()));
    const std::vector<std::wstring> expected = {L"first", L"patch1.moxen.example", L"10.0.0.7",
                                                L"ftp://mirror.example/patches"};
    EXPECT_EQ(settings.GetServerCandidates(), expected);
    std::filesystem::remove(file);

    EXPECT_FALSE(settings.ReadServerList(file.wstring()));
    EXPECT_EQ(settings.GetServerCandidates(), expected);
}

} // namespace
