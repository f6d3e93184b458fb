// The download job against a loopback HTTP patch server when the installation trusts a publisher:
// only a catalogue the publisher signed, and only archives whose SHA-256 it states, are applied;
// everything else is refused before anything is unpacked.
#include "kernel/PublisherKey.h"
#include "kernel/RunSettings.h"
#include "kernel/StatusMessage.h"
#include "kernel/TextConversion.h"
#include "kernel/WorkerEvents.h"
#include "patch/PatchThread.h"
#include "support/JobTestSupport.h"
#include "support/LoopbackServer.h"
#include "support/ScratchDirectory.h"
#include "support/StatusRecorder.h"
#include "support/ToolkitEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace VexaPatch;
namespace fs = std::filesystem;

namespace {

// Folder of the built helper tools, fixed at compile time by the VEXA_BIN_DIR macro; every RunTool
// call below starts its command line with it.
const std::string BIN = VEXA_BIN_DIR;
// The exact refusal texts the job must send at error level; the cases compare them whole, so any
// change to the job's wording makes these tests fail.
const std::wstring CATALOGUE_REFUSED = L"The patch server's catalogue is not signed by a trusted publisher.";
const std::wstring ARCHIVE_REFUSED =
    L"The downloaded patch file does not match the patch server's signed catalogue.";

// Registering the environment while statics are initialized makes gtest set it up once, before any
// test in this binary runs.
testing::Environment* const g_toolkit =
    testing::AddGlobalTestEnvironment(new TestSupport::ToolkitEnvironment);

using Owner = TestSupport::TestJobOwner;
using TestSupport::RunTool;

// Each test gets a fresh scratch folder holding two generated builds, an installation copied from
// 40761, one packed step archive to 41866 and two key pairs; the loopback server serves whatever
// Publish and Alter leave in the server folder.
class SignedDownloadTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The server is handed this folder's path when it is constructed, so the folder is created
        // first.
        fs::create_directories(m_work / "server");
        // The server keeps its request log in the temporary folder; the job gets one of its own.
        m_server = std::make_unique<TestSupport::LoopbackServer>(TestSupport::LoopbackServer::HTTP,
                                                                 (m_work / "server").string());
        fs::create_directories(m_work / "temp");
        // TEMP points into the scratch folder, so the checks that walk "temp" see only what this
        // job left there; the third argument 1 overwrites a value left by an earlier test.
        setenv("TEMP", (m_work / "temp").c_str(), 1);
        // VEXA_ROOT is where TrustPublisher puts trusted-keys; a test that never calls it runs
        // with no trusted key, as the last test shows.
        setenv("VEXA_ROOT", (m_work / "root").c_str(), 1);
        setenv("ZENTHRAUTIL_STEP_MS", "0", 1);
        // Both builds are generated with the same options: 40761 is the starting point and 41866
        // the build that InstallationAt compares against after a successful step.
        for (const char* build : {"40761", "41866"}) {
            ASSERT_TRUE(RunTool({BIN + "/vexa-demo-install", "--product", BIN + "/product", "--files", "12",
                                 "--size-divisor", "256", build, Build(build).string()}));
        }
        // The installation the job patches starts as a copy of 40761, so InstallationAt("40761")
        // holds until a step is applied to it.
        fs::copy(Build("40761"), m_work / "install", fs::copy_options::recursive);
        // diff then pack produce m_archive, the only archive that Publish lists for the step from
        // 40761 to 41866.
        ASSERT_TRUE(RunTool({BIN + "/vexa-patchtool", "diff", Build("40761").string(),
                             Build("41866").string(), (m_work / "step").string()}));
        ASSERT_TRUE(
            RunTool({BIN + "/vexa-patchtool", "pack", (m_work / "step").string(), m_archive.string()}));
        // Two key pairs are made, but only publisher.pub is ever trusted, so a catalogue signed
        // with stranger.pem must be refused.
        for (const char* name : {"publisher", "stranger"}) {
            ASSERT_TRUE(
                RunTool({BIN + "/vexa-patchtool", "keygen", (m_work / (std::string(name) + ".pem")).string(),
                         (m_work / (std::string(name) + ".pub")).string()}));
        }
    }
    // The settings singleton and the environment variables live for the whole process, so they are
    // cleared here for the next test; the server is stopped explicitly before the fixture's
    // members are destroyed.
    void TearDown() override
    {
        RunSettings::ResetForTesting();
        unsetenv("TEMP");
        m_server.reset();
        unsetenv("VEXA_ROOT");
    }

    fs::path Build(const std::string& build) const { return m_work / "builds" / build; }

    // Once publisher.pub is in root/trusted-keys, the job demands signatures; overwrite_existing
    // lets this be called again in the same test without failing.
    void TrustPublisher()
    {
        fs::create_directories(m_work / "root/trusted-keys");
        fs::copy_file(m_work / "publisher.pub", m_work / "root/trusted-keys/publisher.pub",
                      fs::copy_options::overwrite_existing);
    }

    // Publishes the step on the server, signed by `signer` ("publisher", "stranger") or unsigned.
    void Publish(const std::string& signer)
    {
        // The command becomes "catalogue <server> [--sign <key>.pem] --step 40761 41866
        // <archive>"; with an empty signer the --sign pair is left out and the catalogue is
        // unsigned.
        std::vector<std::string> argv{BIN + "/vexa-patchtool", "catalogue", (m_work / "server").string()};
        if (!signer.empty()) {
            argv.push_back("--sign");
            argv.push_back((m_work / (signer + ".pem")).string());
        }
        for (const std::string& argument :
             {std::string("--step"), std::string("40761"), std::string("41866"), m_archive.string()})
            argv.push_back(argument);
        ASSERT_TRUE(RunTool(argv));
    }

    // The whole published file is read, edited in memory by `change`, and written back, so the
    // server afterwards serves the altered bytes.
    void Alter(const std::string& name, const std::function<void(std::string&)>& change)
    {
        std::string bytes = TestSupport::ReadWholeFile(m_work / "server" / name);
        change(bytes);
        TestSupport::WriteWholeFile(m_work / "server" / name, bytes);
    }

    // Runs the download job from 40761 towards 41866; the messages it sent.
    bool RunJob(std::vector<TestSupport::StatusRecorder::Message>& messages)
    {
        // Reset first so that the servers and builds added by an earlier RunJob in the same test
        // do not carry over into this run.
        RunSettings::ResetForTesting();
        RunSettings& settings = RunSettings::Get();
        // The installation path is passed as a folder path ending in "/".
        settings.SetInstallPath(VexaUtil::ToWide((m_work / "install").string() + "/"));
        settings.SetDownload(true);
        // URL("") is the server's base URL, under which Publish placed the catalogue and the
        // archive.
        settings.AddServer(VexaUtil::ToWide(m_server->URL("")));
        settings.SetFinalBuild("41866");
        settings.AddBuild("40761");
        // The recorder keeps messages across runs; with 7 earlier messages and 10 after the run,
        // `messages` receives only the last 3.
        const size_t from = m_recorder.Messages().size();
        PatchThread job(&m_owner);
        int installed = 0;
        const bool result = job.RunDownload(installed);
        const auto all = m_recorder.Messages();
        messages.assign(all.begin() + static_cast<ptrdiff_t>(from), all.end());
        return result;
    }

    // Only one file is compared with the build's copy of it; this is enough to tell whether the
    // step replaced it.
    bool InstallationAt(const std::string& build)
    {
        return TestSupport::ReadWholeFile(m_work / "install/bin/Zenthra.exe") ==
               TestSupport::ReadWholeFile(Build(build) / "bin/Zenthra.exe");
    }

    // Messages are (level, text) pairs, and both must match exactly; a message that only contains
    // the text does not count.
    static bool Contains(const std::vector<TestSupport::StatusRecorder::Message>& messages, int32_t level,
                         const std::wstring& text)
    {
        for (const auto& message : messages) {
            if (message.first == level && message.second == text)
                return true;
        }
        return false;
    }

    // m_dir is declared before m_work and m_archive, so it is constructed first; their
    // initializers call m_dir.Path().
    TestSupport::ScratchDirectory m_dir;
    fs::path m_work = m_dir.Path();
    fs::path m_archive = m_work / "40761_to_41866.zip";
    std::unique_ptr<TestSupport::LoopbackServer> m_server;
    TestSupport::StatusRecorder m_recorder;
    Owner m_owner;
};

} // namespace

TEST_F(SignedDownloadTest, WhatTheTrustedPublisherDidNotSignIsRefusedBeforeUnpacking)
{
    // The publisher is trusted in every case, so each refusal has to come from the signature or
    // hash checks and never from a missing key.
    TrustPublisher();
    // The size stays the same and one bit changes: in a 1000-byte archive, byte 500 gets its
    // lowest bit flipped.
    const auto flipArchiveByte = [](std::string& bytes) { bytes[bytes.size() / 2] ^= 0x01; };
    // The length is kept and every byte is replaced, so a check on size alone would pass it; only
    // the stated SHA-256 can catch it.
    const auto sameSizeOtherContent = [](std::string& bytes) { bytes.assign(bytes.size(), 'Z'); };
    // Nine characters are replaced by nine, so the catalogue keeps its length and only its signed
    // content differs.
    const auto otherProgramURL = [](std::string& bytes) {
        bytes.replace(bytes.find("setup.exe"), 9, "setup.exf");
    };
    const struct
    {
        const char* what;
        std::string signer;
        const char* alteredFile; // null: nothing altered after publishing
        std::function<void(std::string&)> change;
        std::wstring refusal;
    } cases[] = {
        {"catalogue without signature", "", nullptr, nullptr, CATALOGUE_REFUSED},
        {"catalogue signed by a key that is not trusted", "stranger", nullptr, nullptr, CATALOGUE_REFUSED},
        {"catalogue byte changed after signing", "publisher", "patches.txt", otherProgramURL,
         CATALOGUE_REFUSED},
        {"archive byte changed after signing", "publisher", "40761_to_41866.zip", flipArchiveByte,
         ARCHIVE_REFUSED},
        {"archive replaced by one of the same size", "publisher", "40761_to_41866.zip", sameSizeOtherContent,
         ARCHIVE_REFUSED},
    };
    // Each case publishes again, alters at most one file, runs the job, and then checks that
    // nothing was unpacked, installed or left in temp and that the installation is still 40761.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Publish(c.signer);
        if (c.alteredFile != nullptr)
            Alter(c.alteredFile, c.change);
        std::vector<TestSupport::StatusRecorder::Message> messages;
        EXPECT_FALSE(RunJob(messages));
        EXPECT_TRUE(Contains(messages, StatusError, c.refusal));
        // An archive refusal comes after the catalogue was accepted and the download finished, so
        // the general failure must follow the specific refusal as the run's very last message.
        if (c.refusal == ARCHIVE_REFUSED) {
            ASSERT_FALSE(messages.empty());
            EXPECT_EQ(messages.back(),
                      std::make_pair(int32_t{StatusError}, std::wstring(L"Patch download failed.")));
        }
        // The absence of this message shows that the refusal came before any unpacking began.
        EXPECT_FALSE(Contains(messages, StatusInfo, L"Unpacking patch file..."));
        // With a trusted key installed, the "not verified" warning must never appear, not even
        // when the refusal is about the catalogue.
        EXPECT_FALSE(Contains(messages, StatusWarning,
                              L"Patches are not verified: no trusted publisher key is installed."));
        EXPECT_EQ(m_recorder.Count(WORKER_EVENT_PATCH_INSTALLED), 0);
        std::string left; // the run's private folder stays, empty
        // Every file, and every folder that is not empty, is collected; only the run's empty
        // private folder may remain.
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(m_work / "temp")) {
            if (!entry.is_directory() || !fs::is_empty(entry.path()))
                left += entry.path().string() + " ";
        }
        EXPECT_EQ(left, "") << "a downloaded archive or an unpack folder was left";
        EXPECT_TRUE(InstallationAt("40761"));
    }
}

// The positive counterpart: the same set-up with a correctly signed catalogue installs exactly one
// step, reaches 41866 and sends no warning.
TEST_F(SignedDownloadTest, CatalogueSignedByTheTrustedPublisherIsApplied)
{
    TrustPublisher();
    Publish("publisher");
    std::vector<TestSupport::StatusRecorder::Message> messages;
    EXPECT_TRUE(RunJob(messages));
    EXPECT_EQ(m_recorder.Count(WORKER_EVENT_PATCH_INSTALLED), 1);
    EXPECT_TRUE(Contains(messages, StatusInfo, L"Client is at the final version: 41866"));
    EXPECT_FALSE(Contains(messages, StatusWarning,
                          L"Patches are not verified: no trusted publisher key is installed."));
    EXPECT_TRUE(InstallationAt("41866"));
}

TEST_F(SignedDownloadTest, UnsignedCatalogueWithoutTrustedKeysWorksWithOneWarning)
{
    // No TrustPublisher call here, so root/trusted-keys does not exist and the unsigned catalogue
    // is accepted.
    Publish("");
    std::vector<TestSupport::StatusRecorder::Message> messages;
    EXPECT_TRUE(RunJob(messages));
    int warnings = 0;
    // Each comparison adds its bool as 0 or 1, so `warnings` counts exact matches; one run must
    // warn exactly once.
    for (const auto& message : messages)
        warnings +=
            message ==
            std::make_pair(int32_t{StatusWarning},
                           std::wstring(L"Patches are not verified: no trusted publisher key is installed."));
    EXPECT_EQ(warnings, 1);
    EXPECT_EQ(m_recorder.Count(WORKER_EVENT_PATCH_INSTALLED), 1);
    EXPECT_TRUE(InstallationAt("41866"));
}
