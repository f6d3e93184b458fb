/*
 * Runs the repair job of PatchThread against a scripted repair server and checks both the status
 * messages it reports and the files left in the installation. SetUp takes the socket manager and
 * points RunSettings at a scratch installation in repair mode. RunRepair starts a server for a
 * script and passes its address through VEXA_REPAIR_SERVER, while RunJob reuses whatever address
 * is already set. Each script plays the server's side of the exchange, so the tests cover a clean
 * run, a damaged installation, failures at given stages, a cancel during receiving, and a folder
 * swapped for a link mid-run. TearDown drops the server, unsets the address and resets the
 * settings.
 */
#include "kernel/RunSettings.h"
#include "kernel/StatusMessage.h"
#include "net/CPSocketManager.h"
#include "patch/PatchThread.h"
#include "repair/SegmentChecksum.h"
#include "support/ScratchDirectory.h"
#include "support/StatusRecorder.h"
#include "support/ToolkitEnvironment.h"
#include "support/repair/ScriptedRepairServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

namespace {

using namespace VexaPatch;
using TestSupport::Conversation;
using TestSupport::ScriptedRepairServer;
using Messages = std::vector<TestSupport::StatusRecorder::Message>;

// Registered during static initialization, so the toolkit environment is set up before any test
// here runs; gtest takes ownership of the object.
const testing::Environment* const g_toolkit =
    testing::AddGlobalTestEnvironment(new TestSupport::ToolkitEnvironment);

// Job owner whose cancel flag a server script can raise while the job runs.
class Owner : public JobOwner
{
public:
    bool IsCancelRequested() const override { return cancel; }
    wxCriticalSection& WorkerLock() override { return m_lock; }
    // Atomic because a script sets it while the job reads it through IsCancelRequested.
    std::atomic<bool> cancel{false};

private:
    wxCriticalSection m_lock;
};

// Takes PatchThread's constructors as they are, so a job can be made from an Owner.
class RepairThread : public PatchThread
{
public:
    using PatchThread::PatchThread;
};

// The two messages a run sends once the server address is accepted; the bad addresses in the stage
// test produce neither.
const Messages OPENING = {
    {StatusInfo, L"Scanning installed files. This may take a while."},
    {StatusInfo, L"Connecting to patch servers."},
};

// first is taken by value, so the shared OPENING list is left unchanged.
Messages Join(Messages first, const Messages& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

class RepairJobTest : public testing::Test
{
protected:
    void SetUp() override
    {
        AcquireSocketManager(1);
        // Settings are reset before being set, so nothing carries over from an earlier test.
        RunSettings::ResetForTesting();
        RunSettings::Get().SetInstallPath(install.WidePath());
        RunSettings::Get().SetRepair(true);
    }
    void TearDown() override
    {
        // The server goes first, before the settings and the socket manager are released,
        // reversing SetUp.
        server.reset();
        unsetenv("VEXA_REPAIR_SERVER");
        RunSettings::ResetForTesting();
        ReleaseSocketManager();
    }

    // Each call makes a new server for the script and sets its address before the job starts.
    bool RunRepair(ScriptedRepairServer::Script script)
    {
        server = std::make_unique<ScriptedRepairServer>(std::move(script));
        setenv("VEXA_REPAIR_SERVER", server->Address().c_str(), 1);
        return RunJob();
    }
    bool RunJob()
    {
        // The job runs on the test's thread, with owner supplying the cancel flag and the lock.
        RepairThread thread(&owner);
        // Anything the job prints is captured and thrown away.
        testing::internal::CaptureStdout();
        const bool result = thread.RunRepair();
        testing::internal::GetCapturedStdout();
        return result;
    }

    TestSupport::ScratchDirectory install;
    Owner owner;
    std::unique_ptr<ScriptedRepairServer> server;
};

TEST_F(RepairJobTest, NothingToRepair)
{
    install.WriteFile("a.txt", "abc");
    TestSupport::StatusRecorder recorder;
    // The server sends an empty summary and a count of 0, so nothing is received.
    EXPECT_TRUE(RunRepair([](Conversation& c) {
        std::map<std::wstring, uint32_t> summary;
        c.Open(summary);
        c.SendU32(0);
        c.WaitForClose();
    }));
    EXPECT_EQ(recorder.Messages(), Join(OPENING, {{StatusInfo, L"Preparing download list."},
                                                  {StatusInfo, L"Receiving updated files."},
                                                  {StatusInfo, L"(0 / 0 segments updated.)"}}));
}

TEST_F(RepairJobTest, DamagedInstallationIsRepaired)
{
    TestSupport::ScratchDirectory reference;
    // 9 MiB of 'r'; the installed copy has 7 bytes replaced at the 4 MiB mark and keeps the same
    // length.
    const std::string big(9 * 1024 * 1024, 'r');
    reference.WriteFile("data/big.bin", big);
    reference.WriteFile("bin/tool.exe", "tool");
    reference.WriteFile("short.txt", "the whole text");
    install.WriteFile("data/big.bin",
                      std::string(4 * 1024 * 1024, 'r') + "flipped" + big.substr(4 * 1024 * 1024 + 7));
    // Truncated, while tool.exe is missing from the installation altogether.
    install.WriteFile("short.txt", "the whole");
    // extra.txt is not in the reference and is removed; unins000.exe is not in it either but is
    // kept.
    install.WriteFile("extra.txt", "not in the reference");
    install.WriteFile("unins000.exe", "uninstaller");

    {
        TestSupport::StatusRecorder recorder;
        EXPECT_TRUE(RunRepair(TestSupport::ReferenceScript(reference.WidePath())));
        EXPECT_EQ(recorder.Messages(), Join(OPENING, {{StatusInfo, L"Preparing download list."},
                                                      {StatusInfo, L"Receiving updated files."},
                                                      {StatusInfo, L"(4 / 4 segments updated.)"}}));
    }
    EXPECT_EQ(TestSupport::ReadWholeFile(install / "data/big.bin"), big);
    EXPECT_EQ(TestSupport::ReadWholeFile(install / "bin/tool.exe"), "tool");
    EXPECT_EQ(TestSupport::ReadWholeFile(install / "short.txt"), "the whole text");
    EXPECT_EQ(TestSupport::ReadWholeFile(install / "unins000.exe"), "uninstaller");
    EXPECT_FALSE(std::filesystem::exists(install / "extra.txt"));

    // A second run finds nothing to do.
    TestSupport::StatusRecorder again;
    // Runs against the same server, still held in server, after the installation was repaired.
    EXPECT_TRUE(RunJob());
    EXPECT_EQ(again.Messages().back(),
              (TestSupport::StatusRecorder::Message{StatusInfo, L"(0 / 0 segments updated.)"}));
}

TEST_F(RepairJobTest, FailuresAreReportedByStage)
{
    {
        TestSupport::StatusRecorder recorder;
        // The server reads the client's version and replies 5, which the client reports as a
        // failure to connect: error 10 in stage 3.
        EXPECT_FALSE(RunRepair([](Conversation& c) {
            uint32_t version;
            c.ReadU32(version);
            c.SendU32(5);
            c.WaitForClose();
        }));
        EXPECT_EQ(recorder.Messages(), Join(OPENING, {{StatusError, L"Unable to connect to patch servers."},
                                                      {StatusInfo, L"(Error 10 in stage 3)"}}));
    }
    {
        TestSupport::StatusRecorder recorder;
        EXPECT_FALSE(RunRepair([](Conversation& c) {
            std::map<std::wstring, uint32_t> summary;
            c.Open(summary);
            c.SendU32(2);
            // After two segments are announced, a raw record for key x#000 with an empty data part
            // arrives; the client fails with error 3 in stage 5 and reports 0 of 2 segments
            // updated.
            c.SendBytes(Conversation::EncodeRaw(true, L"x#000", 1, ""));
            c.WaitForClose();
        }));
        EXPECT_EQ(recorder.Messages(), Join(OPENING, {{StatusInfo, L"Preparing download list."},
                                                      {StatusInfo, L"Receiving updated files."},
                                                      {StatusInfo, L"(0 / 2 segments updated.)"},
                                                      {StatusError, L"Error occurred while repairing files."},
                                                      {StatusInfo, L"(Error 3 in stage 5)"}}));
    }
    {
        // A refused connection: nobody listens on the scripted server's port any more.
        server = std::make_unique<ScriptedRepairServer>([](Conversation&) {});
        setenv("VEXA_REPAIR_SERVER", server->Address().c_str(), 1);
        // The address is set while the server exists, and then the server is dropped so its port
        // refuses connections; this gives error 12 in stage 3.
        server.reset();
        TestSupport::StatusRecorder recorder;
        EXPECT_FALSE(RunJob());
        EXPECT_EQ(recorder.Messages(), Join(OPENING, {{StatusError, L"Unable to connect to patch servers."},
                                                      {StatusInfo, L"(Error 12 in stage 3)"}}));
    }
    // Port 0, a port above 65535, an empty host and an unresolvable name are rejected before any
    // connection is made, so neither opening message is sent.
    for (const char* bad : {"127.0.0.1:0", "127.0.0.1:99999", ":6000", "no-such-host.invalid"}) {
        setenv("VEXA_REPAIR_SERVER", bad, 1);
        TestSupport::StatusRecorder recorder;
        EXPECT_FALSE(RunJob());
        EXPECT_EQ(
            recorder.Messages(),
            (Messages{{StatusError, L"Unable to contact repair server; check your network connection."}}))
            << bad;
    }
}

TEST_F(RepairJobTest, CancelWhileReceivingSendsNoFailure)
{
    TestSupport::StatusRecorder recorder;
    Owner* cancelling = &owner;
    // The job reports failure when cancelled, yet no error message is expected.
    EXPECT_FALSE(RunRepair([cancelling](Conversation& c) {
        std::map<std::wstring, uint32_t> summary;
        c.Open(summary);
        c.SendU32(2);
        c.SendRecord({L"first.txt#000", ComputeSegmentChecksum("first", 5), "first", false});
        // Set right after the first record, so the client may or may not have taken it in yet.
        cancelling->cancel = true;
        c.WaitForClose();
    }));
    const Messages messages = recorder.Messages();
    // The list must hold at least OPENING, the two messages after it and a closing count, so that
    // index 3 and the last entry can be checked.
    ASSERT_GE(messages.size(), 5u);
    EXPECT_EQ(messages[3], (TestSupport::StatusRecorder::Message{StatusInfo, L"Receiving updated files."}));
    EXPECT_EQ(messages.back().first, StatusInfo);
    EXPECT_NE(messages.back().second.find(L"segments updated.)"), std::wstring::npos);
    // The cancel may come before or after the client took the first record in; what it took in is
    // written whole, nothing else.
    if (std::filesystem::exists(install / "first.txt")) {
        EXPECT_EQ(TestSupport::ReadWholeFile(install / "first.txt"), "first");
    }
}

// A record's key is checked when it arrives, but written a few records later. A folder swapped for
// a link in between must not lead that write out of the installation.
TEST_F(RepairJobTest, FolderSwappedForALinkAfterTheCheckIsNotWrittenThrough)
{
    TestSupport::ScratchDirectory outside;
    outside.WriteFile("settings.txt", "player's own");
    install.WriteFile("data/settings.txt", "damaged");
    const std::string folder = install / "data";
    const std::string away = install / "data.away";
    const std::string target = outside.Path();

    TestSupport::StatusRecorder recorder;
    // Three records are announced; the write of the first waits until two more arrive, which
    // leaves room for the swap.
    const bool repaired = RunRepair([folder, away, target](Conversation& c) {
        std::map<std::wstring, uint32_t> summary;
        c.Open(summary);
        c.SendU32(3);
        auto record = [](const wchar_t* key, const std::string& data) {
            return TestSupport::ScriptedRecord{key, ComputeSegmentChecksum(data.data(), data.size()), data, false};
        };
        c.SendRecord(record(L"data/settings.txt#000", "from the server"));
        // Give the client time to take the record in and check its key; the write waits for two
        // more records.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // The folder moves away, and a link to the outside folder takes its name.
        std::filesystem::rename(folder, away);
        std::filesystem::create_directory_symlink(target, folder);
        c.SendRecord(record(L"one.txt#000", "one"));
        c.SendRecord(record(L"two.txt#000", "two"));
        c.WaitForClose();
    });
    // The player's file outside the installation is unchanged, so the write did not follow the
    // link.
    EXPECT_EQ(TestSupport::ReadWholeFile(outside / "settings.txt"), "player's own");
    EXPECT_FALSE(repaired);
    // The job ends with the same stage 5 error as the bad record in the stage test.
    EXPECT_EQ(recorder.Messages().back(), (TestSupport::StatusRecorder::Message{StatusInfo, L"(Error 3 in stage 5)"}));
}

} // namespace
