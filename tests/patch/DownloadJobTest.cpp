// The download job on the worker's side, called directly (without the thread) against loopback
// patch servers that serve generated steps: the chain, the candidates, the servers, sizes, cancel,
// stale files and catalogues that lead astray. Whole runs of the console patcher: tests/e2e.
#include "assetdb/RebuildAssetDatabase.h"
#include "kernel/Messages.h"
#include "kernel/RunSettings.h"
#include "kernel/StatusMessage.h"
#include "kernel/TextConversion.h"
#include "kernel/WorkerEvents.h"
#include "patch/PatchThread.h"
#include "patch/RunFolders.h"
#include "support/JobTestSupport.h"
#include "support/LoopbackServer.h"
#include "support/ScratchDirectory.h"
#include "support/StatusRecorder.h"
#include "support/ToolkitEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace VexaPatch;
using TestSupport::LoopbackServer;
namespace fs = std::filesystem;

namespace {

const std::string BIN = VEXA_BIN_DIR;

// Registering at namespace scope makes the environment part of the test program before main runs.
// gtest then sets it up before the first test and tears it down after the last; the pointer itself
// is not used again.
testing::Environment* const g_toolkit =
    testing::AddGlobalTestEnvironment(new TestSupport::ToolkitEnvironment);

using Owner = TestSupport::TestJobOwner;
using TestSupport::RunTool;

// The generated builds and their steps, made once for all tests.
class Steps
{
    TestSupport::ScratchDirectory m_dir;

public:
    // The function-local static is built on the first call, so the three builds and three archives
    // are generated once per test process and shared by every test. It lives until the process
    // exits, and C++ makes its first construction thread-safe.
    static Steps& Get()
    {
        static Steps steps;
        return steps;
    }
    fs::path Build(const std::string& build) const { return fs::path(m_dir.Path()) / "builds" / build; }
    // Names the archive "<from>_to_<to>.zip", for example "40761_to_41866.zip". The job keeps its
    // downloaded copy under the same name in the run folder, which is what the tests look up with
    // TempArchive.
    fs::path Archive(const std::string& from, const std::string& to) const
    {
        return fs::path(m_dir.Path()) / "steps" / (from + "_to_" + to + ".zip");
    }
    // Set by Make in the constructor and checked in every SetUp, so a failed generation fails each
    // test instead of leaving them to run against missing files. m_dir is declared before ok, so
    // the scratch folder exists before Make uses its path.
    const bool ok;

private:
    Steps() : ok(Make()) {}
    bool Make()
    {
        // All three builds use the same product, file count and size divisor and differ only in
        // the build name. Generation stops at the first tool failure.
        for (const char* build : {"40761", "41866", "42010"}) {
            if (!RunTool({BIN + "/vexa-demo-install", "--product", BIN + "/product", "--files", "12",
                          "--size-divisor", "256", build, Build(build).string()}))
                return false;
        }
        // The third step goes backwards, from 41866 to 40761, for the chain-back test. Each step
        // is first diffed into a folder and then packed into the zip that Archive names.
        for (const auto& [from, to] : {std::pair{"40761", "41866"}, {"41866", "42010"}, {"41866", "40761"}}) {
            const fs::path folder = fs::path(m_dir.Path()) / "steps" / (std::string(from) + "_to_" + to);
            if (!RunTool({BIN + "/vexa-patchtool", "diff", Build(from).string(), Build(to).string(), folder.string()}) ||
                !RunTool({BIN + "/vexa-patchtool", "pack", folder.string(), Archive(from, to).string()}))
                return false;
        }
        return true;
    }
};

const std::wstring REBUILD = MSG_UPDATING_DATABASE;
// These servers publish unsigned catalogues and the installations trust no publisher.
const std::wstring NOT_VERIFIED = L"Patches are not verified: no trusted publisher key is installed.";

class DownloadJobTest : public testing::Test
{
protected:
    // RunSettings is a process-wide singleton, so it is reset and refilled for each test. TEMP
    // points the job's temporary folder into this test's scratch folder, which is where
    // TempArchive looks. Every test starts from a fresh copy of build 40761, with its install path
    // ending in "/".
    void SetUp() override
    {
        ASSERT_TRUE(Steps::Get().ok);
        m_work = m_dir.Path();
        fs::create_directories(m_work / "temp");
        fs::create_directories(m_work / "server");
        setenv("TEMP", (m_work / "temp").c_str(), 1);
        setenv("VEXA_ROOT", (m_work / "root").c_str(), 1);
        setenv("ZENTHRAUTIL_STEP_MS", "0", 1);
        fs::copy(Steps::Get().Build("40761"), m_work / "install", fs::copy_options::recursive);
        RunSettings::ResetForTesting();
        RunSettings& settings = RunSettings::Get();
        settings.SetInstallPath(VexaUtil::ToWide((m_work / "install").string() + "/"));
        settings.AddBuild("40761");
    }
    // Where the job keeps an archive: in this run's private folder inside the temporary folder.
    fs::path TempArchive(const std::string& name) const
    {
        // RunFolderIn takes and returns wide strings, so the narrow path is converted there and
        // back before the archive name is appended.
        return fs::path(VexaUtil::ToNarrow(RunFolderIn(VexaUtil::ToWide((m_work / "temp").string())))) / name;
    }
    // Clears the singleton and the two folder variables so the next test's SetUp starts from
    // nothing it left behind.
    void TearDown() override
    {
        RunSettings::ResetForTesting();
        unsetenv("TEMP");
        unsetenv("VEXA_ROOT");
    }

    // Publishes the steps (source, target) in the server folder with the patch tool.
    void Publish(const std::vector<std::pair<std::string, std::string>>& steps)
    {
        // Each step adds four arguments. For {{"40761","41866"}} the call becomes: vexa-patchtool
        // catalogue <server> --step 40761 41866 <steps>/40761_to_41866.zip. An ASSERT inside this
        // helper records the failure but returns only from the helper, not from the calling test.
        std::vector<std::string> argv = {BIN + "/vexa-patchtool", "catalogue", (m_work / "server").string()};
        for (const auto& [from, to] : steps)
            argv.insert(argv.end(), {"--step", from, to, Steps::Get().Archive(from, to).string()});
        ASSERT_TRUE(RunTool(argv));
    }
    // Writes patches.txt by hand, bypassing the patch tool, so a test can publish records the tool
    // would not produce.
    void WriteCatalogue(const std::string& text) { TestSupport::WriteWholeFile(m_work / "server" / "patches.txt", text); }

    // Only bin/Zenthra.exe is compared byte for byte with the generated build, and that is taken
    // as the installation's build.
    bool InstallationIs(const std::string& build)
    {
        return TestSupport::ReadWholeFile(m_work / "install/bin/Zenthra.exe") ==
               TestSupport::ReadWholeFile(Steps::Get().Build(build) / "bin/Zenthra.exe");
    }

    // The given URL is added after any servers the test has already added, so it is tried last.
    // That ordering is what the fallback and cancel tests depend on. A new PatchThread is made per
    // call, bound to m_owner, whose cancel flag the cancel tests set.
    bool Run(const std::string& serverURL, int& installed)
    {
        RunSettings::Get().AddServer(VexaUtil::ToWide(serverURL));
        PatchThread job(&m_owner);
        return job.RunDownload(installed);
    }

    TestSupport::ScratchDirectory m_dir;
    fs::path m_work;
    TestSupport::StatusRecorder m_recorder;
    Owner m_owner;
};

// No final build is set, so the job follows the catalogue from 40761 to 41866 and then to 42010.
// It stops when there is no step from 42010, then rebuilds the asset database and records 42010 as
// the current build.
TEST_F(DownloadJobTest, ChainWithoutFinalBuildInstallsEveryStepThenRebuilds)
{
    Publish({{"40761", "41866"}, {"41866", "42010"}});
    LoopbackServer server(LoopbackServer::HTTP, (m_work / "server").string());
    int installed = -1;
    EXPECT_TRUE(Run(server.URL(""), installed));
    EXPECT_EQ(installed, 2);
    EXPECT_EQ(m_recorder.Count(WORKER_EVENT_PATCH_INSTALLED), 2);
    EXPECT_TRUE(InstallationIs("42010"));
    EXPECT_TRUE(m_recorder.Sent(StatusInfo, L"No (more) patches at server for version: 42010"));
    EXPECT_TRUE(m_recorder.Sent(StatusInfo, REBUILD));
    EXPECT_EQ(RunSettings::Get().GetCurrentBuild(), "42010");
    // Each archive stays in the run's temporary folder under its step's name.
    EXPECT_TRUE(fs::exists(TempArchive("40761_to_41866.zip")));
    EXPECT_TRUE(fs::exists(TempArchive("41866_to_42010.zip")));
}

TEST_F(DownloadJobTest, StopsAtTheFinalBuild)
{
    Publish({{"40761", "41866"}, {"41866", "42010"}});
    // Same chain as above, but over FTP. Setting the final build to 41866 stops the job after one
    // step even though 41866 to 42010 is published.
    LoopbackServer server(LoopbackServer::FTP, (m_work / "server").string());
    RunSettings::Get().SetFinalBuild("41866");
    int installed = -1;
    EXPECT_TRUE(Run(server.URL(""), installed));
    EXPECT_EQ(installed, 1);
    EXPECT_TRUE(InstallationIs("41866"));
    const std::vector<TestSupport::StatusRecorder::Message> expected = {
        {StatusInfo, LoadMessage(141)}, {StatusWarning, NOT_VERIFIED}, {StatusInfo, LoadMessage(147)},
        {StatusInfo, LoadMessage(149)}, {StatusInfo, LoadMessage(151)},
        {StatusInfo, LoadMessage(142) + L"41866"}, {StatusInfo, REBUILD},
    };
    auto messages = m_recorder.Messages();
    // Only the first seven messages are compared; whatever the job sends after the rebuild notice
    // is cut off by the resize.
    ASSERT_GE(messages.size(), expected.size());
    messages.resize(expected.size());
    EXPECT_EQ(messages, expected);
    EXPECT_EQ(m_recorder.Count(WORKER_EVENT_PATCH_INSTALLED), 1);
    // The front ends show the download between these two events.
    const auto events = m_recorder.Events();
    // One step gives exactly one DOWNLOAD event with 1 and one with 0.
    EXPECT_EQ(std::count(events.begin(), events.end(), TestSupport::StatusRecorder::Event{WORKER_EVENT_DOWNLOAD, 1}), 1);
    EXPECT_EQ(std::count(events.begin(), events.end(), TestSupport::StatusRecorder::Event{WORKER_EVENT_DOWNLOAD, 0}), 1);
    EXPECT_FALSE(m_recorder.Has(StatusWarning, L"Unable to determine the size"));
}

// The installation already matches the final build, so the job reports so, downloads nothing and
// does not rebuild, yet still returns true with 0 installed.
TEST_F(DownloadJobTest, AlreadyAtTheFinalBuildInstallsNothingAndSkipsTheRebuild)
{
    Publish({{"40761", "41866"}});
    LoopbackServer server(LoopbackServer::HTTP, (m_work / "server").string());
    RunSettings::Get().SetFinalBuild("40761");
    int installed = -1;
    EXPECT_TRUE(Run(server.URL(""), installed));
    EXPECT_EQ(installed, 0);
    EXPECT_TRUE(m_recorder.Sent(StatusInfo, L"Client is at the final version: 40761"));
    EXPECT_FALSE(m_recorder.Sent(StatusInfo, REBUILD));
    EXPECT_FALSE(m_recorder.Sent(StatusInfo, L"Downloading patch file..."));
    EXPECT_TRUE(InstallationIs("40761"));
}

TEST_F(DownloadJobTest, UnknownCandidateGivesWayToTheNext)
{
    Publish({{"40761", "41866"}});
    LoopbackServer server(LoopbackServer::HTTP, (m_work / "server").string());
    // Settings are rebuilt so that 39000 is listed before 40761. The catalogue has no step from
    // 39000, so the job reports that and tries 40761, which leads to 41866.
    RunSettings::ResetForTesting();
    RunSettings& settings = RunSettings::Get();
    settings.SetInstallPath(VexaUtil::ToWide((m_work / "install").string() + "/"));
    settings.AddBuild("39000");
    settings.AddBuild("40761");
    settings.SetFinalBuild("41866");
    int installed = -1;
    EXPECT_TRUE(Run(server.URL(""), installed));
    EXPECT_EQ(installed, 1);
    EXPECT_TRUE(m_recorder.Sent(StatusInfo, L"No (more) patches at server for version: 39000"));
    EXPECT_TRUE(InstallationIs("41866"));
}

TEST_F(DownloadJobTest, ServerFallsBackToTheNextOneWithACatalogue)
{
    Publish({{"40761", "41866"}});
    TestSupport::ScratchDirectory empty;
    LoopbackServer missing(LoopbackServer::HTTP, empty.Path());
    LoopbackServer server(LoopbackServer::HTTP, (m_work / "server").string());
    RunSettings& settings = RunSettings::Get();
    // Servers are tried in order: an empty entry, then a server whose folder is empty, then the
    // real one. The failure message shows the catalogue name appended to the server's path, giving
    // "patches/patches.txt".
    settings.AddServer(L"");
    settings.AddServer(VexaUtil::ToWide(missing.URL("patches")));
    int installed = -1;
    EXPECT_TRUE(Run(server.URL("") , installed));
    EXPECT_EQ(installed, 1);
    const std::wstring failed = L"Unable to download patch file: " + VexaUtil::ToWide(missing.URL("patches/patches.txt"));
    EXPECT_TRUE(m_recorder.Sent(StatusInfo, failed));
    EXPECT_FALSE(m_recorder.Has(StatusInfo, L"Unable to connect to any patch servers."));
}

TEST_F(DownloadJobTest, NoServerWithAValidCatalogueEndsTheJob)
{
    // Unlike the record written in the test below, this record has no patch-exe-url line.
    WriteCatalogue("source-version: 40761\ntarget-version: 41866\npatch-data-url: 40761_to_41866.zip\n");
    LoopbackServer invalid(LoopbackServer::HTTP, (m_work / "server").string());
    // Serves the same folder but answers 404, so only its failure is reported. It is the last
    // server tried, and Run returns false with 0 installed.
    LoopbackServer missing(LoopbackServer::HTTP, (m_work / "server").string(), {"--status", "404"});
    RunSettings::Get().AddServer(VexaUtil::ToWide(invalid.URL("")));
    int installed = -1;
    EXPECT_FALSE(Run(missing.URL(""), installed));
    EXPECT_EQ(installed, 0);
    // The catalogue without a valid record is passed over silently; the 404 is not read as one.
    const std::vector<TestSupport::StatusRecorder::Message> expected = {
        {StatusInfo, L"Searching for patches..."},
        {StatusWarning, NOT_VERIFIED},
        {StatusInfo, L"Unable to download patch file: " + VexaUtil::ToWide(missing.URL("patches.txt"))},
        {StatusInfo, L"Unable to connect to any patch servers."},
    };
    EXPECT_EQ(m_recorder.Messages(), expected);
}

TEST_F(DownloadJobTest, SizeNotAnnouncedIsAWarningAndAnySizePasses)
{
    Publish({{"40761", "41866"}});
    // The server sends no length. The job warns, then downloads anyway and installs the step.
    LoopbackServer server(LoopbackServer::HTTP, (m_work / "server").string(), {"--no-length"});
    RunSettings::Get().SetFinalBuild("41866");
    int installed = -1;
    EXPECT_TRUE(Run(server.URL(""), installed));
    EXPECT_TRUE(m_recorder.Sent(StatusWarning, L"Unable to determine the size of the patch file. Possible problem "
                                               L"with local proxy or firewall software."));
    EXPECT_TRUE(InstallationIs("41866"));
}

TEST_F(DownloadJobTest, ChainBackToABuildAlreadyPassedEndsTheJob)
{
    // After 41866, the only step leads back to 40761, a build already passed. The job treats this
    // as having no more patches: it keeps the one step, rebuilds and returns true.
    Publish({{"40761", "41866"}, {"41866", "40761"}});
    LoopbackServer server(LoopbackServer::HTTP, (m_work / "server").string());
    int installed = -1;
    EXPECT_TRUE(Run(server.URL(""), installed));
    EXPECT_EQ(installed, 1);
    EXPECT_TRUE(InstallationIs("41866"));
    EXPECT_TRUE(m_recorder.Sent(StatusInfo, L"No (more) patches at server for version: 41866"));
    EXPECT_TRUE(m_recorder.Sent(StatusInfo, REBUILD));
}

TEST_F(DownloadJobTest, BuildsThatAreNotPlainNumbersNeverNameAFile)
{
    fs::copy_file(Steps::Get().Archive("40761", "41866"), m_work / "server/a.zip");
    // The target build "../../escape" is not a plain number. The job refuses to make a file name
    // from it and fails before anything is written beside the work folder.
    WriteCatalogue("source-version: 40761\ntarget-version: ../../escape\npatch-exe-url: x\npatch-data-url: a.zip\n");
    LoopbackServer server(LoopbackServer::HTTP, (m_work / "server").string());
    int installed = -1;
    EXPECT_FALSE(Run(server.URL(""), installed));
    EXPECT_TRUE(m_recorder.Sent(StatusError, L"Unable to create temporary file."));
    EXPECT_FALSE(fs::exists(m_work / "escape.zip"));
    EXPECT_TRUE(InstallationIs("40761"));
}

TEST_F(DownloadJobTest, StaleArchiveOfTheSameNameIsNotResumed)
{
    Publish({{"40761", "41866"}});
    // A shorter file of the same name from an earlier run: resuming after it would keep its bytes
    // in place of the archive's start.
    TestSupport::WriteWholeFile(TempArchive("40761_to_41866.zip"), std::string(1000, 'x'));
    for (const auto kind : {LoopbackServer::FTP, LoopbackServer::HTTP}) {
        SCOPED_TRACE(kind == LoopbackServer::FTP ? "ftp" : "http");
        // Each pass resets the settings and reinstalls 40761, because the previous pass left the
        // installation at 41866 with the final build reached.
        RunSettings::ResetForTesting();
        RunSettings::Get().SetInstallPath(VexaUtil::ToWide((m_work / "install").string() + "/"));
        RunSettings::Get().AddBuild("40761");
        RunSettings::Get().SetFinalBuild("41866");
        fs::remove_all(m_work / "install");
        fs::copy(Steps::Get().Build("40761"), m_work / "install", fs::copy_options::recursive);
        LoopbackServer server(kind, (m_work / "server").string());
        int installed = -1;
        EXPECT_TRUE(Run(server.URL(""), installed));
        // The kept archive must equal the published one byte for byte, so none of the 1000 'x'
        // bytes may survive at its start.
        EXPECT_EQ(TestSupport::ReadWholeFile(TempArchive("40761_to_41866.zip")),
                  TestSupport::ReadWholeFile(Steps::Get().Archive("40761", "41866")));
        EXPECT_TRUE(InstallationIs("41866"));
    }
}

TEST_F(DownloadJobTest, FailingSecondStepKeepsTheFirstAndSkipsTheRebuild)
{
    Publish({{"40761", "41866"}, {"41866", "42010"}});
    // Overwrites the published second archive after the catalogue is made. The second step's
    // download then succeeds but its install fails.
    TestSupport::WriteWholeFile(m_work / "server/41866_to_42010.zip", "not an archive");
    LoopbackServer server(LoopbackServer::HTTP, (m_work / "server").string());
    int installed = -1;
    EXPECT_FALSE(Run(server.URL(""), installed));
    // The first step stays installed and counted, the job returns false, and no rebuild runs. The
    // failed step's archive is removed from the run folder while the first step's archive is kept.
    EXPECT_EQ(installed, 1);
    EXPECT_TRUE(InstallationIs("41866"));
    EXPECT_FALSE(m_recorder.Sent(StatusInfo, REBUILD));
    EXPECT_FALSE(fs::exists(TempArchive("41866_to_42010.zip")));
    EXPECT_TRUE(fs::exists(TempArchive("40761_to_41866.zip")));
}

TEST_F(DownloadJobTest, CancelDuringTheDownloadFailsIt)
{
    Publish({{"40761", "41866"}});
    // The server is told to stall after 1000 bytes, so the download hangs until it is cancelled.
    LoopbackServer server(LoopbackServer::HTTP, (m_work / "server").string(), {"--stall-after", "1000"});
    std::thread canceller([this] {
        // Waits up to 30 seconds for the download notice, then another 200 milliseconds so the
        // cancel lands while the transfer is stalled rather than before it starts.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!m_recorder.Sent(StatusInfo, L"Downloading patch file...") && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        m_owner.cancel = true;
    });
    int installed = -1;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Run(server.URL(""), installed));
    // Joined before the checks so the thread never outlives m_owner or m_recorder. The 20-second
    // bound shows the cancel ended the stalled transfer.
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(installed, 0);
    EXPECT_TRUE(m_recorder.Sent(StatusError, L"Patch download failed."));
    EXPECT_TRUE(InstallationIs("40761"));
}

TEST_F(DownloadJobTest, CancelWhileTheCatalogueLoadsTriesNoFurtherServer)
{
    Publish({{"40761", "41866"}});
    // The stalled server is added first and stalls after 10 bytes of the catalogue. The working
    // server, passed to Run, comes after it.
    LoopbackServer stalled(LoopbackServer::HTTP, (m_work / "server").string(), {"--stall-after", "10"});
    LoopbackServer server(LoopbackServer::HTTP, (m_work / "server").string());
    RunSettings::Get().AddServer(VexaUtil::ToWide(stalled.URL("")));
    std::thread canceller([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        m_owner.cancel = true;
    });
    int installed = -1;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Run(server.URL(""), installed));
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(m_recorder.Sent(StatusInfo, L"Unable to download patch file: " + VexaUtil::ToWide(stalled.URL("patches.txt"))));
    // No message names the second server's catalogue, so once cancel is set the job tries no
    // further server and reports that none could be reached.
    EXPECT_FALSE(m_recorder.Has(StatusInfo, VexaUtil::ToWide(server.URL("patches.txt"))));
    EXPECT_TRUE(m_recorder.Sent(StatusInfo, L"Unable to connect to any patch servers."));
    EXPECT_TRUE(InstallationIs("40761"));
}

TEST_F(DownloadJobTest, ProgressFollowsTheDownload)
{
    Publish({{"40761", "41866"}});
    LoopbackServer server(LoopbackServer::HTTP, (m_work / "server").string());
    // PatchThread's methods are called directly here, without RunDownload. The outputs start at 1
    // so the checks prove GetDownloadProgress writes zeros before any query.
    PatchThread job(&m_owner);
    uint64_t received = 1;
    uint64_t expected = 1;
    uint32_t percent = 1;
    job.GetDownloadProgress(received, expected, percent);
    EXPECT_EQ(received, 0u);
    EXPECT_EQ(expected, 0u);
    EXPECT_EQ(percent, 0u);

    const std::wstring url = VexaUtil::ToWide(server.URL("40761_to_41866.zip"));
    const uint64_t size = fs::file_size(Steps::Get().Archive("40761", "41866"));
    ASSERT_TRUE(job.QueryPatchSize(url));
    EXPECT_EQ(job.GetExpectedSize(), size);
    // The third argument is passed as null. Afterwards the state still reads DOWNLOADING, while
    // the progress shows all bytes received at 100 percent.
    ASSERT_TRUE(job.DownloadPatch(url, VexaUtil::ToWide((m_work / "temp/a.zip").string()), nullptr));
    EXPECT_EQ(job.GetDownloadState(), MoxenPatchTask::DOWNLOAD_STATE_DOWNLOADING);
    job.GetDownloadProgress(received, expected, percent);
    EXPECT_EQ(received, size);
    EXPECT_EQ(expected, size);
    EXPECT_EQ(percent, 100u);

    // A failed size query resets the expected size and the percentage to 0; the received count is
    // not checked.
    EXPECT_FALSE(job.QueryPatchSize(VexaUtil::ToWide(server.URL("missing.zip"))));
    job.GetDownloadProgress(received, expected, percent);
    EXPECT_EQ(expected, 0u);
    EXPECT_EQ(percent, 0u);
}

} // namespace
