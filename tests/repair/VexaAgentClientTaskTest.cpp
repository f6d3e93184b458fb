/*
 * Drives VexaAgentClientTask against a ScriptedRepairServer on loopback and checks what the task
 * leaves in a scratch installation: file contents, its stage, error and progress, and the checksum
 * file it saves. Each test builds a script that plays the server's side of the conversation. Run
 * points the task at the scratch root, checksum file, server port and exclusion list, starts it,
 * and polls until it stops, capturing standard output for failure messages. Records are keyed as a
 * backslash path, '#', and a segment index; the expectations imply 4 MiB segments, since segment 1
 * begins after 4 MiB and segment 1024 at 4 GiB.
 */
#include "repair/VexaAgentClientTask.h"
#include "kernel/VexaDataBufferFile.h"
#include "net/CPSocketManager.h"
#include "repair/FileTreeSummary.h"
#include "repair/SegmentChecksum.h"
#include "repair/SegmentKey.h"
#include "support/ScratchDirectory.h"
#include "support/repair/ScriptedRepairServer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

namespace {

using namespace VexaPatch;
using TestSupport::Conversation;
using TestSupport::ReadWholeFile;
using TestSupport::ScriptedRecord;
using TestSupport::ScriptedRepairServer;
using TestSupport::Wide;

// The checksum the task is expected to record for a segment holding exactly these bytes; records
// built with other values exercise refusal.
uint32_t Checksum(const std::string& data)
{
    return ComputeSegmentChecksum(data.data(), data.size());
}

// Builds a record whose checksum matches its bytes; `compressed` marks the record as compressed,
// so the task must decode it before writing.
ScriptedRecord Data(const std::wstring& key, const std::string& data, bool compressed = false)
{
    return {key, Checksum(data), data, compressed};
}

// Returns the all-ones value when stat fails, which no expected size equals.
uint64_t FileSize(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 ? uint64_t(info.st_size) : uint64_t(-1);
}

// Sends the count and the records, then waits for the client to close or hangs up.
ScriptedRepairServer::Script Sends(std::vector<std::string> records, uint32_t count, bool hangUp = false)
{
    // On the server's side, Open performs the opening exchange and takes the client's summary. The
    // record count then goes out as a 32-bit value before the raw record bytes. `count` may exceed
    // the records sent, which the hang-up test uses to leave the client expecting more.
    return [records, count, hangUp](Conversation& conversation) {
        std::map<std::wstring, uint32_t> summary;
        // If the opening exchange fails the script stops, leaving only the task's own failure to
        // be checked.
        if (!conversation.Open(summary) || !conversation.SendU32(count)) {
            return;
        }
        for (const std::string& record : records) {
            conversation.SendBytes(record);
        }
        if (!hangUp) {
            conversation.WaitForClose();
        }
    };
}

class AgentClientTest : public testing::Test
{
protected:
    TestSupport::ScratchDirectory scratch;
    std::unique_ptr<ScriptedRepairServer> server;
    // A fresh task per test; loops below replace it for each case so no stage or error carries
    // over.
    std::unique_ptr<VexaAgentClientTask> task = std::make_unique<VexaAgentClientTask>();

    // The socket manager is held for the whole test and released in TearDown only after everything
    // that may use sockets is gone.
    void SetUp() override { AcquireSocketManager(1); }
    void TearDown() override
    {
        // The task goes first so its connection closes, which is what a script waiting in
        // WaitForClose waits for, before the server is destroyed and the socket manager released.
        task.reset();
        server.reset();
        ReleaseSocketManager();
    }

    // Configures the task for the scratch installation and this server and runs it to its end.
    void Run(ScriptedRepairServer::Script script)
    {
        server = std::make_unique<ScriptedRepairServer>(std::move(script));
        Configure();
        // Output is captured while the task runs so it can be shown with a failing stage
        // expectation.
        testing::internal::CaptureStdout();
        task->Start();
        // Polled every 5 ms with no time limit, so a task that never stops hangs the test.
        while (task->IsRunning()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Flushed so everything the task printed reaches the capture before it is taken.
        std::fflush(stdout);
        output = testing::internal::GetCapturedStdout();
    }

    void Configure()
    {
        ASSERT_EQ(task->SetRoot(scratch.WidePath()), VEXARESULT_OK);
        ASSERT_EQ(task->SetChecksumFile(scratch.WidePath("repair.cks")), VEXARESULT_OK);
        ASSERT_EQ(task->SetServerAddress(IPv4Address(0x7F000001, server->Port())), VEXARESULT_OK);
        // The uninstaller is excluded: the task must neither change it nor list it in the summary.
        ASSERT_EQ(task->SetExclusions({scratch.WidePath("unins000.exe")}), VEXARESULT_OK);
    }

    // The checksum file as the task left it.
    FileTreeSummary::Entries Saved()
    {
        // Reads the checksum file from disk independently of the task's in-memory summary.
        FileTreeSummary saved;
        VexaDataBufferFile file(scratch.WidePath("repair.cks"), ACCESS_MODE_READ);
        EXPECT_TRUE(file.IsOpen());
        EXPECT_EQ(saved.Load(file), VEXARESULT_OK);
        return saved.GetEntries();
    }

    std::string output;
};

TEST_F(AgentClientTest, DataTruncateDeleteAndCompressedRecordsAreWritten)
{
    const uint64_t MiB = 1024 * 1024;
    scratch.WriteFile("ten.bin", std::string(10 * MiB, 'a'));
    scratch.WriteFile("short.bin", std::string(MiB, 'b'));
    scratch.WriteFile("cut.bin", std::string(10 * MiB, 'c'));
    scratch.WriteFile("gone.txt", "bye");
    scratch.WriteFile("unins000.exe", "uninstaller");
    const std::string hundred(100, 'N');
    // A segment-sized block with one byte changed, sent compressed, so the decoded bytes must land
    // exactly.
    std::string four(SEGMENT_SIZE, 'z');
    four[12345] = 'y';

    // A data record replaces its segment and the file ends where the record's data ends. An empty
    // record with checksum 0 cuts the file at its segment's start; at segment 0 it removes the
    // file.
    const std::vector<ScriptedRecord> records = {
        Data(L"ten.bin#001", hundred),
        Data(L"short.bin#003", "tail"),
        {L"cut.bin#002", 0, "", false},
        {L"gone.txt#000", 0, "", false},
        Data(L"new\\dir\\four.bin#000", four, true),
        Data(L"a#1\\b.txt#000", "hash in a folder"),
        // Segment 1024 starts at 4 GiB: the file grows sparse to there.
        Data(L"huge.bin#1024", "far"),
    };
    std::vector<std::string> bytes;
    for (const auto& record : records) {
        bytes.push_back(Conversation::Encode(record));
    }
    // The announced count equals the records sent, so the task reads all seven and reaches
    // STAGE_DONE.
    Run(Sends(bytes, uint32_t(records.size())));

    EXPECT_EQ(task->GetStage(), VexaAgentClientTask::STAGE_DONE) << output;
    EXPECT_EQ(task->GetError(), VEXARESULT_OK);
    EXPECT_TRUE(task->Succeeded());
    EXPECT_EQ(task->GetSegmentsReceived(), records.size());
    EXPECT_EQ(task->GetSegmentsTotal(), records.size());
    EXPECT_EQ(task->GetProgress(), 1.0f);

    // Segment 1 starts at 4 MiB: the first 4 MiB of 'a' stay, and the 100 new bytes end the file,
    // dropping the other 6 MiB.
    EXPECT_EQ(ReadWholeFile(scratch / "ten.bin"), std::string(4 * MiB, 'a') + hundred);
    // Segment 3 starts at 12 MiB, so the 1 MiB file is zero-filled for 11 MiB before the four
    // bytes.
    EXPECT_EQ(ReadWholeFile(scratch / "short.bin"),
              std::string(MiB, 'b') + std::string(11 * MiB, '\0') + "tail");
    // The empty record at segment 2 cuts the 10 MiB file at 2 × 4 MiB.
    EXPECT_EQ(FileSize(scratch / "cut.bin"), 8 * MiB);
    // The empty record at segment 0 deletes the file.
    EXPECT_EQ(::access((scratch / "gone.txt").c_str(), F_OK), -1);
    // Missing folders named in the key are created, with backslashes turned into '/'.
    EXPECT_EQ(ReadWholeFile(scratch / "new/dir/four.bin"), four);
    // A '#' in a folder name does not end the path; the index is taken from the end of the key.
    EXPECT_EQ(ReadWholeFile(scratch / "a#1/b.txt"), "hash in a folder");
    // 1024 × 4 MiB is 4 GiB, plus the three bytes; checking only the size avoids reading the
    // sparse file.
    EXPECT_EQ(FileSize(scratch / "huge.bin"), 1024 * SEGMENT_SIZE + 3);
    EXPECT_EQ(ReadWholeFile(scratch / "unins000.exe"), "uninstaller");

    // The summary follows every record, and the checksum file holds it.
    const FileTreeSummary::Entries entries = task->GetSummary().GetEntries();
    // Yields 0 for a missing key, so a missing entry fails against any nonzero expected checksum.
    auto checksumOf = [&](const std::wstring& key) {
        return entries.count(key) ? entries.at(key).checksum : 0u;
    };
    EXPECT_EQ(checksumOf(L"ten.bin#001"), Checksum(hundred));
    // Segments past ten.bin's new end leave the summary.
    EXPECT_EQ(entries.count(L"ten.bin#002"), 0u);
    EXPECT_EQ(checksumOf(L"short.bin#003"), Checksum("tail"));
    // cut.bin keeps segments 0 and 1 after its cut at 8 MiB.
    EXPECT_EQ(entries.count(L"cut.bin#001"), 1u);
    EXPECT_EQ(entries.count(L"cut.bin#002"), 0u);
    EXPECT_EQ(entries.count(L"gone.txt#000"), 0u);
    EXPECT_EQ(checksumOf(L"new\\dir\\four.bin#000"), Checksum(four));
    EXPECT_EQ(checksumOf(L"huge.bin#1024"), Checksum("far"));
    EXPECT_EQ(entries.count(L"unins000.exe#000"), 0u);
    // The checksum file itself is not summarised.
    EXPECT_EQ(entries.count(L"repair.cks#000"), 0u);
    const FileTreeSummary::Entries saved = Saved();
    // Same size plus the same checksum per key means the saved file matches the summary in memory.
    ASSERT_EQ(saved.size(), entries.size());
    for (const auto& [key, entry] : entries) {
        EXPECT_EQ(saved.count(key) ? saved.at(key).checksum : 0u, entry.checksum) << key;
    }
}

TEST_F(AgentClientTest, NoRecordsIsASuccessAndTheScanIsSaved)
{
    scratch.WriteFile("data/a.bin", "abc");
    // With zero records the task still scans the tree and saves the scan.
    Run(Sends({}, 0));
    EXPECT_TRUE(task->Succeeded());
    EXPECT_EQ(task->GetStage(), VexaAgentClientTask::STAGE_DONE);
    EXPECT_EQ(task->GetProgress(), 1.0f);
    const auto saved = Saved();
    ASSERT_EQ(saved.size(), 1u);
    // The scan keys relative paths with backslashes, and a three-byte file has only segment 000.
    EXPECT_EQ(saved.begin()->first, L"data\\a.bin#000");
    EXPECT_EQ(saved.begin()->second.checksum, 0x2C17398Cu);
}

TEST_F(AgentClientTest, ConversationsThatFailBeforeTheRecords)
{
    // Each case stops the server at a different step of the opening exchange. The stage shows how
    // far the task got, and progress stays 0 because no record arrived.
    const struct
    {
        const char* what;
        ScriptedRepairServer::Script script;
        uint32_t stage;
        VEXARESULT error; // 0: any nonzero error
    } cases[] = {
        {"version 5",
         [](Conversation& c) {
             // The client speaks first with its version; answering 5 makes it stop with a
             // mismatch.
             uint32_t version;
             c.ReadU32(version);
             c.SendU32(5);
             c.WaitForClose();
         },
         VexaAgentClientTask::STAGE_CONNECTING, VEXARESULT_PROTOCOL_MISMATCH},
        {"hang-up before answering the version",
         [](Conversation& c) {
             uint32_t version;
             c.ReadU32(version);
         },
         VexaAgentClientTask::STAGE_CONNECTING, 0},
        {"hang-up after the version",
         [](Conversation& c) {
             uint32_t version;
             c.ReadU32(version);
             // Answering 6 is accepted: the task moves on to preparing and then loses the
             // connection.
             c.SendU32(6);
         },
         VexaAgentClientTask::STAGE_PREPARING, 0},
        {"hang-up after the summary",
         [](Conversation& c) {
             std::map<std::wstring, uint32_t> summary;
             c.Open(summary);
         },
         VexaAgentClientTask::STAGE_PREPARING, 0},
    };
    for (const auto& c : cases) {
        // Fresh task per case; Run replaces the server too.
        task = std::make_unique<VexaAgentClientTask>();
        Run(c.script);
        EXPECT_EQ(task->GetStage(), c.stage) << c.what;
        if (c.error != 0) {
            EXPECT_EQ(task->GetError(), c.error) << c.what;
        } else {
            EXPECT_NE(task->GetError(), VEXARESULT_OK) << c.what;
        }
        EXPECT_FALSE(task->Succeeded()) << c.what;
        EXPECT_EQ(task->GetProgress(), 0.0f) << c.what;
    }
}

TEST_F(AgentClientTest, RefusedConnection)
{
    // A script that does nothing; the server only provides a port.
    server = std::make_unique<ScriptedRepairServer>([](Conversation&) {});
    Configure();
    // A port nobody listens on: the scripted server's, after it is gone.
    const uint16_t port = server->Port();
    // Destroying the server frees the port, so connecting to it is refused.
    server.reset();
    task->SetServerAddress(IPv4Address(0x7F000001, port));
    task->Start();
    while (task->IsRunning()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A refusal leaves the task in the connecting stage.
    EXPECT_EQ(task->GetStage(), VexaAgentClientTask::STAGE_CONNECTING);
    EXPECT_EQ(task->GetError(), VEXARESULT_CONNECTION_REFUSED);
}

TEST_F(AgentClientTest, RefusedRecordsEndTheRunAfterTheRecordsBeforeThem)
{
    const std::string outside = TestSupport::ScratchDirectory().Path(); // gone again: just a name
    // Refused on arrival: nothing after the record is read. Data refused as it is decoded or written
    // has let the record after it arrive already, which is still written.
    const struct
    {
        const char* what;
        std::string record;
        // False for records refused after the next record was already read, so third.txt exists.
        bool refusedOnArrival = true;
    } cases[] = {
        {"compressed without data", Conversation::EncodeRaw(true, L"bad.bin#000", 5, "")},
        {"no checksum with data", Conversation::EncodeRaw(false, L"bad.bin#000", 0, "12345")},
        {"plain data beyond a segment",
         Conversation::EncodeRaw(false, L"bad.bin#000", 1, std::string(SEGMENT_SIZE + 1, 'x'))},
        {"stream decoding beyond a segment",
         Conversation::Encode(Data(L"bad.bin#000", std::string(SEGMENT_SIZE + 1, 'x'), true)), false},
        {"data that is not its checksum", Conversation::EncodeRaw(false, L"bad.bin#000", 12345, "data"),
         false},
        {"absolute", Conversation::Encode(Data(Wide(outside) + L"/x#000", "x"))},
        {"backslash absolute", Conversation::Encode(Data(L"\\x#000", "x"))},
        {"dot-dot", Conversation::Encode(Data(L"..\\x#000", "x"))},
        {"dot-dot inside", Conversation::Encode(Data(L"a\\..\\..\\x#000", "x"))},
        {"drive", Conversation::Encode(Data(L"C:\\x#000", "x"))},
        {"stream", Conversation::Encode(Data(L"a:b#000", "x"))},
        {"control character", Conversation::Encode(Data(L"a\x01"
                                                        L"b#000",
                                                        "x"))},
        {"through a link", Conversation::Encode(Data(L"link\\x#000", "x"))},
        {"link itself", Conversation::Encode(Data(L"filelink#000", "x"))},
        {"checksum file", Conversation::Encode(Data(L"repair.cks#000", "x"))},
        {"checksum file dotted", Conversation::Encode(Data(L".\\repair.cks#000", "x"))},
        {"excluded", Conversation::Encode(Data(L"unins000.exe#000", "x"))},
        {"no index", Conversation::Encode(Data(L"x#abc", "x"))},
        {"directory itself", Conversation::Encode(Data(L".#000", "x"))},
    };
    // Each case gets links to a fresh outside directory and file and a restored uninstaller, then
    // the server sends first, the bad record and third.
    for (const auto& c : cases) {
        TestSupport::ScratchDirectory elsewhere;
        elsewhere.WriteFile("x", "outside");
        // `link` points at a directory outside the root and `filelink` at a file there; keys
        // through or onto them must not reach the outside file.
        ASSERT_EQ(::symlink(elsewhere.Path().c_str(), (scratch / "link").c_str()), 0);
        ASSERT_EQ(::symlink((elsewhere / "x").c_str(), (scratch / "filelink").c_str()), 0);
        scratch.WriteFile("unins000.exe", "u");
        task = std::make_unique<VexaAgentClientTask>();
        Run(Sends({Conversation::Encode(Data(L"first.txt#000", "first")), c.record,
                   Conversation::Encode(Data(L"third.txt#000", "third"))},
                  3));

        // Every refusal ends the run as a lost connection during receiving.
        EXPECT_EQ(task->GetStage(), VexaAgentClientTask::STAGE_RECEIVING) << c.what;
        EXPECT_EQ(task->GetError(), VEXARESULT_CONNECTION_LOST) << c.what;
        EXPECT_EQ(ReadWholeFile(scratch / "first.txt"), "first") << c.what;
        // third.txt exists only when the bad record was refused after the third record had
        // arrived.
        EXPECT_EQ(::access((scratch / "third.txt").c_str(), F_OK), c.refusedOnArrival ? -1 : 0) << c.what;
        EXPECT_EQ(::access((scratch / "bad.bin").c_str(), F_OK), -1) << c.what;
        EXPECT_EQ(ReadWholeFile(elsewhere / "x"), "outside") << c.what;
        EXPECT_EQ(ReadWholeFile(scratch / "unins000.exe"), "u") << c.what;
        // The drive-letter key must not create a folder named C:.
        EXPECT_EQ(::access((scratch / "C:").c_str(), F_OK), -1) << c.what;
        // The record before the refused one is kept in the saved checksum file.
        EXPECT_EQ(Saved().count(L"first.txt#000"), 1u) << c.what;
        ::unlink((scratch / "link").c_str());
        ::unlink((scratch / "filelink").c_str());
        ::unlink((scratch / "first.txt").c_str());
        ::unlink((scratch / "third.txt").c_str());
    }
}

TEST_F(AgentClientTest, HangUpInTheMiddleOfARecord)
{
    // A 100000-byte record of which only the first half of its encoding is sent before the server
    // hangs up.
    const std::string second = Conversation::Encode(Data(L"second.bin#000", std::string(100000, 's')));
    // A count of 3 while less than two records arrive, so progress stops at one third.
    Run(Sends({Conversation::Encode(Data(L"first.txt#000", "first")), second.substr(0, second.size() / 2)},
              3, true));
    EXPECT_EQ(task->GetStage(), VexaAgentClientTask::STAGE_RECEIVING);
    EXPECT_EQ(task->GetError(), VEXARESULT_CONNECTION_LOST);
    EXPECT_EQ(task->GetSegmentsReceived(), 1u);
    // Progress is received over announced: 1 of 3.
    EXPECT_NEAR(task->GetProgress(), 1.0f / 3.0f, 1e-6);
    EXPECT_EQ(ReadWholeFile(scratch / "first.txt"), "first");
    // A partly received record writes nothing.
    EXPECT_EQ(::access((scratch / "second.bin").c_str(), F_OK), -1);
}

TEST_F(AgentClientTest, DestroyingTheTaskWhileItWaitsForARecord)
{
    std::atomic<bool> sent{false};
    // The count is 5 but only one record is sent, so the task waits for a second one until it is
    // destroyed.
    server = std::make_unique<ScriptedRepairServer>([&](Conversation& c) {
        std::map<std::wstring, uint32_t> summary;
        c.Open(summary);
        c.SendU32(5);
        c.SendRecord(Data(L"first.txt#000", "first"));
        sent = true;
        c.WaitForClose(); // the client's abortive close ends this
    });
    Configure();
    task->Start();
    // Waits until the server sent the record and the task counted it.
    while (!sent || task->GetSegmentsReceived() < 1) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The 50 ms lets the task start reading the next record, so destruction meets a blocked read.
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // into the next read
    EXPECT_TRUE(task->IsRunning());
    // Destroying a running task must stop it and still leave the first record and the saved
    // checksum file.
    task.reset();

    EXPECT_EQ(ReadWholeFile(scratch / "first.txt"), "first");
    EXPECT_EQ(Saved().count(L"first.txt#000"), 1u);
}

TEST(AgentClientConfiguration, RootsAndPaths)
{
    // Runs without the fixture: no server or socket manager is needed to check configuration.
    VexaAgentClientTask task;
    EXPECT_EQ(task.SetRoot(L""), VEXARESULT_INVALID_ARGUMENT);
    EXPECT_EQ(task.SetRoot(L"/opt"), VEXARESULT_INVALID_ARGUMENT);
    // Quoted paths are refused; spaces and non-ASCII letters are not.
    EXPECT_EQ(task.SetRoot(L"\"/opt/Zenthra\""), VEXARESULT_INVALID_ARGUMENT);
    EXPECT_EQ(task.SetRoot(L"/opt/Zenthra Édition"), VEXARESULT_OK);
    EXPECT_EQ(task.SetChecksumFile(L""), VEXARESULT_INVALID_ARGUMENT);
    EXPECT_EQ(task.GetStage(), VexaAgentClientTask::STAGE_IDLE);
    EXPECT_EQ(task.GetProgress(), 0.0f);

    // Started without a checksum file: ends at once in the starting stage.
    task.Start();
    while (task.IsRunning()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(task.GetStage(), VexaAgentClientTask::STAGE_STARTING);
    EXPECT_EQ(task.GetError(), VEXARESULT_INVALID_ARGUMENT);
}

} // namespace
