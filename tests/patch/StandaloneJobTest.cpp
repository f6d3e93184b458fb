// The standalone job on the worker's side, called directly (without the thread) on generated
// installations: payloads that try to lead the job astray, and a cancel before unpacking. The
// ordinary runs are covered end to end with the console patcher (tests/e2e).
#include "kernel/PublisherKey.h"
#include "kernel/RunSettings.h"
#include "kernel/StatusMessage.h"
#include "kernel/TextConversion.h"
#include "kernel/WorkerEvents.h"
#include "patch/FileMD5.h"
#include "patch/PatchPayloadWriter.h"
#include "patch/PatchThread.h"
#include "patch/ProcessPatchPayload.h"
#include "patch/TempArchivePath.h"
#include "support/JobTestSupport.h"
#include "support/ScratchDirectory.h"
#include "support/StatusRecorder.h"
#include "support/ToolkitEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace VexaPatch;
namespace fs = std::filesystem;

namespace {

// Folder of the built helper tools, taken from the compile-time macro VEXA_BIN_DIR.
const std::string BIN = VEXA_BIN_DIR;

testing::Environment* const g_toolkit =
    testing::AddGlobalTestEnvironment(new TestSupport::ToolkitEnvironment);

using Owner = TestSupport::TestJobOwner;
using TestSupport::RunTool;

// SetUp leaves RunSettings in standalone mode at build 40761 with a fresh installation; each test
// then opens a payload and calls RunStandalone, or StandaloneStep, on a PatchThread directly.
class StandaloneJobTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_work = m_dir.Path();
        fs::create_directories(m_work / "temp");
        setenv("TEMP", (m_work / "temp").c_str(), 1);
        setenv("VEXA_ROOT", (m_work / "root").c_str(), 1);
        setenv("ZENTHRAUTIL_STEP_MS", "0", 1);
        for (const char* build : {"40761", "41866"}) {
            ASSERT_TRUE(RunTool({BIN + "/vexa-demo-install", "--product", BIN + "/product", "--files", "12",
                                 "--size-divisor", "256", build, Build(build).string()}));
        }
        fs::copy(Build("40761"), m_work / "install", fs::copy_options::recursive);
        // Reset before configuring, so each test starts from empty settings whatever an earlier
        // test left in the singleton.
        RunSettings::ResetForTesting();
        RunSettings& settings = RunSettings::Get();
        settings.SetInstallPath(VexaUtil::ToWide((m_work / "install").string() + "/"));
        settings.SetStandalone(true);
        settings.AddBuild("40761");
    }
    void TearDown() override
    {
        // The payload is process-wide; closing it here keeps a patcher opened by one test from
        // being seen by the next.
        GetPatchPayload().Close();
        RunSettings::ResetForTesting();
        unsetenv("TEMP");
        unsetenv("VEXA_ROOT");
    }

    fs::path Build(const std::string& build) const { return m_work / "builds" / build; }

    // EXPECT rather than ASSERT is used because gtest's ASSERT macros only work in functions that
    // return void, and this one returns the archive path.
    fs::path Archive(const std::string& from, const std::string& to)
    {
        const fs::path folder = m_work / "steps" / (from + "_to_" + to);
        const fs::path archive = m_work / "steps" / (from + "_to_" + to + ".zip");
        EXPECT_TRUE(RunTool(
            {BIN + "/vexa-patchtool", "diff", Build(from).string(), Build(to).string(), folder.string()}));
        EXPECT_TRUE(RunTool({BIN + "/vexa-patchtool", "pack", folder.string(), archive.string()}));
        return archive;
    }

    // checkBuild names the build whose file MD5 the step records as its precondition; source and
    // target are the build numbers of the step.
    struct Step
    {
        std::string source, target, checkBuild;
        fs::path archive;
    };

    // Opens the process-wide payload on a patcher carrying the steps, signed with `key` when
    // given; `alter` may change the patcher's bytes before it is opened.
    void OpenPayload(const std::vector<Step>& steps, const VexaUtil::PublisherKey* key = nullptr,
                     const std::function<void(std::string&)>& alter = nullptr)
    {
        // A 7-byte file serves as the patcher's program part; WritePatchPayload joins it with the
        // steps into m_work/patcher.
        const fs::path program = m_work / "program";
        std::ofstream(program) << "program";
        std::vector<PayloadStep> payloadSteps;
        for (const Step& step : steps) {
            // Each step records the MD5 of checkBuild's file under the backslash-separated
            // relative path, together with its archive.
            std::wstring md5;
            ASSERT_TRUE(
                ComputeFileMD5(VexaUtil::ToWide((Build(step.checkBuild) / "bin/Zenthra.exe").string()), md5));
            payloadSteps.push_back({step.source, step.target, "bin\\Zenthra.exe", VexaUtil::ToNarrow(md5),
                                    VexaUtil::ToWide(step.archive.string())});
        }
        std::wstring error;
        // With `key` null the payload is written unsigned.
        ASSERT_TRUE(WritePatchPayload(VexaUtil::ToWide(program.string()),
                                      VexaUtil::ToWide((m_work / "patcher").string()), payloadSteps, error, key))
            << VexaUtil::ToNarrow(error);
        // `alter` edits the finished patcher, after signing, so any change it makes is not covered
        // by the signature.
        if (alter) {
            std::string bytes = TestSupport::ReadWholeFile(m_work / "patcher");
            alter(bytes);
            TestSupport::WriteWholeFile(m_work / "patcher", bytes);
        }
        ASSERT_EQ(GetPatchPayload().Open(VexaUtil::ToWide((m_work / "patcher").string())), VEXARESULT_OK);
    }

    TestSupport::ScratchDirectory m_dir;
    fs::path m_work;
    TestSupport::StatusRecorder m_recorder;
    Owner m_owner;
};

TEST_F(StandaloneJobTest, StepBackToABuildAlreadyPassedEndsTheJob)
{
    // The second step checks 41866's file, so after the first step the file check alone would let
    // it through; it must be refused because 40761 was already passed.
    OpenPayload({{"40761", "41866", "40761", Archive("40761", "41866")},
                 {"41866", "40761", "41866", Archive("41866", "40761")}});
    PatchThread job(&m_owner);
    EXPECT_TRUE(job.RunStandalone());
    EXPECT_TRUE(m_recorder.Sent(StatusInfo, L"Patching from 40761 to 41866."));
    EXPECT_FALSE(m_recorder.Sent(StatusInfo, L"Patching from 41866 to 40761."));
    EXPECT_TRUE(m_recorder.Sent(StatusInfo, L"There are no more patches for this build."));
    EXPECT_EQ(m_recorder.Count(WORKER_EVENT_PATCH_INSTALLED), 1);
    EXPECT_EQ(RunSettings::Get().GetCurrentBuild(), "41866");
    EXPECT_EQ(TestSupport::ReadWholeFile(m_work / "install/bin/Zenthra.exe"),
              TestSupport::ReadWholeFile(Build("41866") / "bin/Zenthra.exe"));
}

// Two entries fit the installation as it was; once the first step has moved it on, the second
// candidate describes a build the installation is no longer at and is not applied.
TEST_F(StandaloneJobTest, CandidatesOfTheOldInstallationAreNotTakenAfterAStep)
{
    // With 39999 also among the builds, both entries fit the installation before the first step;
    // they share one archive and the same file check.
    RunSettings::Get().AddBuild("39999");
    const fs::path archive = Archive("40761", "41866");
    OpenPayload({{"40761", "41866", "40761", archive}, {"39999", "41866", "40761", archive}});
    PatchThread job(&m_owner);
    EXPECT_TRUE(job.RunStandalone());
    EXPECT_TRUE(m_recorder.Sent(StatusInfo, L"Patching from 40761 to 41866."));
    EXPECT_FALSE(m_recorder.Sent(StatusInfo, L"Patching from 39999 to 41866."));
    EXPECT_TRUE(m_recorder.Sent(StatusInfo, L"There are no more patches for this build."));
    EXPECT_EQ(m_recorder.Count(WORKER_EVENT_PATCH_INSTALLED), 1);
}

TEST_F(StandaloneJobTest, BuildThatIsNotPlainDecimalNeverNamesAFile)
{
    // The source build would put the archive one folder above the temporary folder.
    RunSettings::ResetForTesting();
    RunSettings::Get().SetInstallPath(VexaUtil::ToWide((m_work / "install").string() + "/"));
    RunSettings::Get().SetStandalone(true);
    RunSettings::Get().AddBuild("../escaped");
    OpenPayload({{"../escaped", "41866", "40761", Archive("40761", "41866")}});
    PatchThread job(&m_owner);
    // The run must fail at the temporary file; since TEMP is m_work/temp, an archive named from
    // the build would have landed in m_work, where the next lines look.
    EXPECT_FALSE(job.RunStandalone());
    EXPECT_TRUE(m_recorder.Sent(StatusError, L"Unable to create temporary file."));
    EXPECT_FALSE(fs::exists(m_work / "escaped_to_41866.zip"));
    EXPECT_EQ(m_recorder.Count(WORKER_EVENT_PATCH_INSTALLED), 0);
}

// With a trusted publisher, a patcher it did not sign, or whose payload was altered after signing,
// is refused before anything is unpacked, and the installation stays as it was.
TEST_F(StandaloneJobTest, OnlyPatchersSignedByATrustedPublisherAreApplied)
{
    // The key pairs are generated in memory; only publisher's public part is saved into
    // trusted-keys, and stranger's never is.
    VexaUtil::PublisherKey publisher;
    VexaUtil::PublisherKey stranger;
    ASSERT_TRUE(VexaUtil::PublisherKey::Generate(publisher));
    ASSERT_TRUE(VexaUtil::PublisherKey::Generate(stranger));
    fs::create_directories(m_work / "root/trusted-keys");
    std::string error;
    ASSERT_TRUE(publisher.SavePublic((m_work / "root/trusted-keys/publisher.pub").string(), error)) << error;
    const fs::path archive = Archive("40761", "41866");
    const uint64_t archiveSize = fs::file_size(archive);
    // The archive is the first thing after the header, which follows the 7-byte program at 4096.
    const size_t archiveStart = 4096 + 28;
    // 4096 + 28 = 4124; for a 2000-byte archive the flipped byte sits at 4124 + 1000 = 5124,
    // inside the archive's bytes.
    const auto flipArchiveByte = [&](std::string& bytes) { bytes[archiveStart + archiveSize / 2] ^= 0x20; };
    const auto retarget = [&](std::string& bytes) {
        // The target build in the directory (the last 468 bytes): 41866 becomes 41867.
        bytes[bytes.size() - 468 + 420 + 4] = '7';
    };

    // Altering the directory is refused as "not signed by a trusted publisher"; only a change to
    // the archive bytes gets the "does not match its signature" text.
    const wchar_t* const NOT_TRUSTED = L"This patch file is not signed by a trusted publisher.";
    const wchar_t* const ALTERED = L"The patch data in this patch file does not match its signature.";
    const struct
    {
        const char* what;
        const VexaUtil::PublisherKey* key;
        std::function<void(std::string&)> alter;
        const wchar_t* refusal;
    } cases[] = {
        {"not signed", nullptr, nullptr, NOT_TRUSTED},
        {"signed by a key that is not trusted", &stranger, nullptr, NOT_TRUSTED},
        {"directory altered after signing", &publisher, retarget, NOT_TRUSTED},
        {"archive byte altered after signing", &publisher, flipArchiveByte, ALTERED},
    };
    // The messages of the run since `from`.
    const auto messagesSince = [&](size_t from) {
        const auto all = m_recorder.Messages();
        return std::vector<TestSupport::StatusRecorder::Message>(all.begin() + static_cast<ptrdiff_t>(from), all.end());
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t from = m_recorder.Messages().size();
        // Every case, and the final run, start from 40761 whatever an earlier run recorded as the
        // current build.
        RunSettings::Get().SetCurrentBuild("40761");
        OpenPayload({{"40761", "41866", "40761", archive}}, c.key, c.alter);
        PatchThread job(&m_owner);
        EXPECT_FALSE(job.RunStandalone());
        const auto messages = messagesSince(from);
        ASSERT_FALSE(messages.empty());
        // The specific refusal must be the run's last message, so nothing comes after it.
        EXPECT_EQ(messages.back(), std::make_pair(int32_t{StatusError}, std::wstring(c.refusal)));
        for (const auto& message : messages)
            EXPECT_NE(message.second, L"Unpacking patch file...");
        EXPECT_EQ(m_recorder.Count(WORKER_EVENT_PATCH_INSTALLED), 0);
        // Nothing but the run's (empty) private folder.
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(m_work / "temp"))
            EXPECT_TRUE(entry.is_directory() && fs::is_empty(entry.path()))
                << "an archive or unpack folder was left: " << entry.path();
        EXPECT_EQ(TestSupport::ReadWholeFile(m_work / "install/bin/Zenthra.exe"),
                  TestSupport::ReadWholeFile(Build("40761") / "bin/Zenthra.exe"));
        // Closed before the next OpenPayload rewrites and reopens the patcher file.
        GetPatchPayload().Close();
    }

    // The same archive signed by the trusted publisher must apply; Has is given only part of the
    // warning text.
    RunSettings::Get().SetCurrentBuild("40761");
    OpenPayload({{"40761", "41866", "40761", archive}}, &publisher);
    PatchThread job(&m_owner);
    EXPECT_TRUE(job.RunStandalone());
    EXPECT_EQ(m_recorder.Count(WORKER_EVENT_PATCH_INSTALLED), 1);
    EXPECT_FALSE(m_recorder.Has(StatusWarning, L"not verified"));
    EXPECT_EQ(TestSupport::ReadWholeFile(m_work / "install/bin/Zenthra.exe"),
              TestSupport::ReadWholeFile(Build("41866") / "bin/Zenthra.exe"));
}

TEST_F(StandaloneJobTest, CancelBeforeUnpackingFailsQuietlyAndFillsTheGauge)
{
    OpenPayload({{"40761", "41866", "40761", Archive("40761", "41866")}});
    // The cancel flag is set before the run starts, so the job stops before it unpacks anything.
    m_owner.cancel = true;
    PatchThread job(&m_owner);
    EXPECT_FALSE(job.RunStandalone());
    const auto messages = m_recorder.Messages();
    const auto events = m_recorder.Events();
    // Exactly two messages are expected: no error is sent for the cancel.
    ASSERT_EQ(messages.size(), 2u);
    // No publisher is trusted here: one warning, then the step.
    EXPECT_EQ(messages[0], std::make_pair(int32_t{StatusWarning},
                                          std::wstring(L"Patches are not verified: no trusted publisher key is installed.")));
    EXPECT_EQ(messages[1].second, L"Patching from 40761 to 41866.");
    ASSERT_GE(events.size(), 2u);
    // The last two events set the gauge range to 1 and its value to 1, so the gauge shows full.
    const size_t n = events.size();
    EXPECT_EQ(events[n - 2], std::make_pair(int{WORKER_EVENT_GAUGE_RANGE}, int32_t{1}));
    EXPECT_EQ(events[n - 1], std::make_pair(int{WORKER_EVENT_GAUGE_VALUE}, int32_t{1}));
    EXPECT_EQ(TestSupport::ReadWholeFile(m_work / "install/bin/Zenthra.exe"),
              TestSupport::ReadWholeFile(Build("40761") / "bin/Zenthra.exe"));
    // Only the extracted archive is left in the run's private folder; the unpack folder is gone.
    std::vector<std::string> left;
    // The recursive iteration yields the run folder before the file inside it, so left[0] is the
    // folder and left[1] the extracted archive.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(m_work / "temp"))
        left.push_back(fs::relative(entry.path(), m_work / "temp").string());
    const std::string runFolder = "vexa-run-" + std::to_string(getpid()) + "-";
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].rfind(runFolder, 0), 0u) << left[0];
    EXPECT_EQ(left[1], left[0] + "/40761_to_41866.zip");
}

// Another patch changed the installation while this job waited for it: the step no longer fits and
// is not applied over it.
TEST_F(StandaloneJobTest, StepThatNoLongerFitsTheInstallationIsNotApplied)
{
    // StandaloneStep runs one step without RunStandalone choosing it, so the current build and the
    // step target are set by hand.
    OpenPayload({{"40761", "41866", "40761", Archive("40761", "41866")}});
    RunSettings::Get().SetCurrentBuild("40761");
    RunSettings::Get().SetStepTarget("41866");
    // Overwriting the installation's file with 41866's copy means it no longer matches the MD5
    // recorded from 40761.
    fs::copy(Build("41866") / "bin/Zenthra.exe", m_work / "install/bin/Zenthra.exe",
             fs::copy_options::overwrite_existing);
    PatchThread job(&m_owner);
    EXPECT_FALSE(job.StandaloneStep());
    EXPECT_TRUE(m_recorder.Sent(StatusError, L"The installation is no longer at build 40761; it was changed "
                                             L"while the patcher waited for it."));
    EXPECT_FALSE(m_recorder.Has(StatusInfo, L"Unpacking patch file..."));
}

// Per the cases, only "<digits>_to_<digits>" is accepted; an empty side, a letter, a slash, ".."
// or a missing "_to_" is rejected.
TEST(TempArchivePathTest, OnlyPlainBuildsNameTheArchive)
{
    const struct
    {
        const char* name;
        bool plain;
    } cases[] = {
        {"40761_to_41866", true},
        {"1_to_2", true},
        {"../escaped_to_41866", false},
        {"40761_to_../../x", false},
        {"40761_to_", false},
        {"_to_41866", false},
        {"4076a_to_41866", false},
        {"40761_to_41866/x", false},
        {"40761", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsPlainPatchName(c.name), c.plain) << c.name;
}

TEST(TempArchivePathTest, ArchiveIsNamedAfterThePatchInTheTemporaryFolderWhichIsMade)
{
    TestSupport::ScratchDirectory dir;
    // This nested folder does not exist yet, so TempArchivePath has to create it.
    const std::string temp = dir.Path("made/here");
    setenv("TEMP", temp.c_str(), 1);
    RunSettings::ResetForTesting();
    RunSettings::Get().SetCurrentBuild("40761");
    RunSettings::Get().SetStepTarget("41866");
    std::wstring path;
    EXPECT_TRUE(TempArchivePath(path));
    // In a folder of this run's own, which only this user can enter.
    const fs::path folder = fs::path(VexaUtil::ToNarrow(path)).parent_path();
    EXPECT_EQ(folder.parent_path().string(), temp);
    EXPECT_EQ(folder.filename().string().rfind("vexa-run-" + std::to_string(getpid()) + "-", 0), 0u);
    EXPECT_EQ(fs::path(VexaUtil::ToNarrow(path)).filename(), "40761_to_41866.zip");
    // After masking with perms::all, the folder's permissions must be exactly owner read, write
    // and execute (0700).
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    std::wstring again;
    // A second call returns the same path, so one run keeps a single private folder.
    EXPECT_TRUE(TempArchivePath(again));
    EXPECT_EQ(again, path);
    RunSettings::ResetForTesting();
    unsetenv("TEMP");
}

} // namespace
