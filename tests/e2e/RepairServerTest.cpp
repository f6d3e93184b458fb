// vexa-repair-server as a whole program on loopback, against a test client that speaks the agent
// protocol through the client's own socket layer: the records it chooses, clients that break the
// protocol or stall, and its signals (SIGHUP rescans, SIGTERM lets a running conversation end).
#include "kernel/CompressedStream.h"
#include "kernel/VexaDataBufferMemoryDynamic.h"
#include "net/VexaDataBufferTCP.h"
#include "repair/AgentProtocol.h"
#include "repair/FileTreeSummary.h"
#include "repair/SegmentChecksum.h"
#include "repair/VexaAgentClientTask.h"
#include "repair/WireFormat.h"
#include "support/ScratchDirectory.h"
#include "support/repair/RepairServerProcess.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace VexaPatch;
using TestSupport::RepairServerProcess;
using TestSupport::ScratchDirectory;

constexpr uint32_t LOOPBACK = 0x7F000001;

struct ReceivedRecord
{
    std::wstring key;
    uint32_t checksum = 0;
    bool compressed = false;
    std::string data; // decoded
};

// The client's half of the protocol, step by step.
class TestClient
{
public:
    explicit TestClient(uint16_t port) { m_connected = m_connection.Connect(IPv4Address(LOOPBACK, port)) == VEXARESULT_OK; }
    bool Connected() const { return m_connected; }

    // Sends the version and returns the server's answer (0 when none came).
    uint32_t Handshake(uint32_t version = AGENT_PROTOCOL_VERSION)
    {
        uint32_t answer = 0;
        WriteU32(m_connection, version);
        ReadU32(m_connection, answer);
        return answer;
    }
    bool Send(const std::vector<uint8_t>& bytes)
    {
        return m_connection.WriteData(bytes.data(), uint32_t(bytes.size())) == VEXARESULT_OK;
    }
    static std::vector<uint8_t> Summary(const std::map<std::wstring, uint32_t>& entries)
    {
        std::vector<uint8_t> bytes;
        AppendU32(bytes, FileTreeSummary::SUMMARY_MAGIC);
        AppendU32(bytes, uint32_t(entries.size()));
        for (const auto& [key, checksum] : entries) {
            AppendWireString(bytes, key);
            AppendU32(bytes, checksum);
            AppendU64(bytes, 1700000000);
        }
        return bytes;
    }
    // Reads the count and every record; false when the connection ends early.
    bool Receive(std::vector<ReceivedRecord>& records)
    {
        uint32_t count = 0;
        if (ReadU32(m_connection, count) != VEXARESULT_OK)
            return false;
        for (uint32_t i = 0; i < count; ++i) {
            SegmentRecordHeader header;
            if (ReadSegmentRecordHeader(m_connection, header) != VEXARESULT_OK || !HasConsistentFlags(header) ||
                !HasAcceptableLength(header))
                return false;
            std::vector<uint8_t> data(header.length);
            if (m_connection.ReadData(data.data(), header.length) != VEXARESULT_OK)
                return false;
            ReceivedRecord record{header.key, header.checksum, header.compressed, {}};
            if (header.compressed) {
                VexaDataBufferMemoryDynamic stream, plain;
                stream.WriteData(data.data(), uint32_t(data.size()));
                stream.SetPosition(0);
                if (DecodeRecordData(plain, stream) != VEXARESULT_OK)
                    return false;
                record.data.assign(reinterpret_cast<const char*>(plain.GetData()), size_t(plain.GetSize()));
            } else {
                record.data.assign(data.begin(), data.end());
            }
            records.push_back(record);
        }
        return true;
    }
    // True when the server has closed the connection (a read fails).
    bool ClosedByServer()
    {
        uint8_t byte = 0;
        return m_connection.ReadData(&byte, 1) != VEXARESULT_OK;
    }
    void HangUp() { m_connection.Disconnect(true); }

private:
    VexaDataBufferTCP m_connection;
    bool m_connected = false;
};

class RepairServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // a.bin: two segments, the first compressible, the second of noise; small text files; the
        // uninstaller's data, which differs between installations.
        std::string big(4 * 1024 * 1024, 'z');
        uint32_t noise = 12345;
        for (int i = 0; i < 300000; ++i) {
            noise = noise * 1103515245 + 12345;
            big.push_back(char(noise >> 24));
        }
        m_dir.WriteFile("ref/a.bin", big);
        m_dir.WriteFile("ref/b.txt", "hello repair\n");
        m_dir.WriteFile("ref/sub/c.dat", std::string(100, 'c'));
        m_dir.WriteFile("ref/unins000.dat", "reference uninstaller");
        m_dir.MakeDirectory("cache");
    }

    uint32_t Checksum(const std::string& key) const { return SegmentChecksum(m_dir.WidePath("ref/" + key)); }

    std::unique_ptr<RepairServerProcess> StartServer(std::vector<std::string> options = {},
                                                     const std::map<std::string, std::string>& environment = {})
    {
        options.insert(options.end(), {"--cache-dir", m_dir.Path("cache")});
        auto server = std::make_unique<RepairServerProcess>(m_dir.Path("ref"), options, m_dir.Path(), environment);
        EXPECT_TRUE(server->Started()) << server->Output() << server->Errors();
        return server;
    }

    ScratchDirectory m_dir;
};

TEST_F(RepairServerTest, SendsDataTruncationsAndDeletionsButNothingForExcludedFiles)
{
    auto server = StartServer({"--delete", "saves/*", "--exclude", "config\\*.ini"});
    ASSERT_TRUE(server->Started());
    TestClient client(server->Port());
    ASSERT_TRUE(client.Connected());
    ASSERT_EQ(client.Handshake(), 6u);
    const std::map<std::wstring, uint32_t> summary = {
        {L"a.bin#000", Checksum("a.bin#000")},
        {L"a.bin#001", 1},                            // differs: data
        {L"sub\\c.dat#000", Checksum("sub\\c.dat#000")},
        {L"sub\\c.dat#001", 5},                        // one segment too many: truncate
        {L"saves\\slot1.sav#000", 9},                  // unknown, matches --delete
        {L"screenshot.png#000", 9},                    // unknown, the player's own: left alone
        {L"unins000.dat#000", 9},                      // excluded by default
        {L"config\\user.ini#000", 9},                  // excluded by option
    };                                                 // b.txt missing: data
    ASSERT_TRUE(client.Send(TestClient::Summary(summary)));
    std::vector<ReceivedRecord> records;
    ASSERT_TRUE(client.Receive(records));
    ASSERT_EQ(records.size(), 4u);

    const std::string a = TestSupport::ReadWholeFile(m_dir.Path("ref/a.bin"));
    EXPECT_EQ(records[0].key, L"a.bin#001");
    EXPECT_EQ(records[0].checksum, Checksum("a.bin#001"));
    EXPECT_EQ(records[0].data, a.substr(4 * 1024 * 1024));
    EXPECT_FALSE(records[0].compressed); // noise does not shrink
    EXPECT_EQ(records[1].key, L"b.txt#000");
    EXPECT_EQ(records[1].checksum, Checksum("b.txt#000"));
    EXPECT_EQ(records[1].data, "hello repair\n");
    EXPECT_EQ(records[2].key, L"sub\\c.dat#001");
    EXPECT_EQ(records[2].checksum, 0u);
    EXPECT_EQ(records[2].data, "");
    EXPECT_EQ(records[3].key, L"saves\\slot1.sav#000");
    EXPECT_EQ(records[3].checksum, 0u);
    // The server has said all it had to say; like the real client, we hang up then.
    EXPECT_TRUE(client.ClosedByServer());
    client.HangUp();

    ASSERT_TRUE(server->WaitForOutput("records sent"));
    const auto lines = server->ConversationLines();
    ASSERT_EQ(lines.size(), 1u) << server->Output();
    EXPECT_NE(lines[0].find(": 8 segments received, 4 records sent, "), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find(';'), std::string::npos) << lines[0];

    // A second client lacking everything gets the compressible first segment compressed.
    TestClient empty(server->Port());
    ASSERT_EQ(empty.Handshake(), 6u);
    ASSERT_TRUE(empty.Send(TestClient::Summary({})));
    records.clear();
    ASSERT_TRUE(empty.Receive(records));
    ASSERT_EQ(records.size(), 4u); // a.bin#000, a.bin#001, b.txt#000, sub\c.dat#000
    EXPECT_EQ(records[0].key, L"a.bin#000");
    EXPECT_TRUE(records[0].compressed);
    EXPECT_EQ(records[0].data, a.substr(0, 4 * 1024 * 1024));
    empty.HangUp();
    EXPECT_EQ(server->Stop(SIGTERM), 0);
}

// Clients that break the protocol or stall: each loses its own connection with one log line saying
// why, and the server goes on serving.
TEST_F(RepairServerTest, ClientsThatBreakTheProtocolAreClosedAlone)
{
    auto server = StartServer({"--summary-timeout", "1", "--idle-timeout", "5"});
    ASSERT_TRUE(server->Started());

    auto header = [](uint32_t count) {
        std::vector<uint8_t> bytes;
        AppendU32(bytes, FileTreeSummary::SUMMARY_MAGIC);
        AppendU32(bytes, count);
        return bytes;
    };
    std::vector<uint8_t> cutOff = TestClient::Summary({{L"a.bin#000", 1}, {L"b.txt#000", 2}});
    AppendU32(cutOff, 0); // ... nothing more
    cutOff[4] = 10;       // ten entries announced, two sent
    std::vector<uint8_t> longKey = header(1);
    AppendWireString(longKey, std::wstring(5000, L'x'));
    std::vector<uint8_t> wrongMagic = header(0);
    wrongMagic[0] ^= 1;

    struct Case
    {
        const char* name;
        uint32_t version;
        std::vector<uint8_t> bytes; // after the handshake
        bool hangUp;                // close our end after sending
        const char* logged;
    };
    const std::vector<Case> cases = {
        {"other protocol version", 5, {}, false, "client speaks protocol version 5"},
        {"summary cut off", 6, cutOff, true, "summary refused after 2 of 10 entries"},
        {"absurd entry count", 6, header(0xFFFFFFFF), false, "summary refused: 4294967295 entries, at most"},
        {"over-long key", 6, longKey, false, "summary refused after 0 of 1 entries"},
        {"wrong magic", 6, wrongMagic, false, "summary refused (error 10)"},
        {"client sends nothing", 6, {}, false, "summary not complete in time"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& test = cases[i];
        TestClient client(server->Port());
        ASSERT_TRUE(client.Connected()) << test.name;
        EXPECT_EQ(client.Handshake(test.version), 6u) << test.name;
        if (!test.bytes.empty())
            client.Send(test.bytes);
        if (!test.hangUp) {
            EXPECT_TRUE(client.ClosedByServer()) << test.name;
        }
        client.HangUp();
        ASSERT_TRUE(server->WaitForOutput(" segments received, ", i + 1)) << test.name << server->Output();
        const std::string line = server->ConversationLines().back();
        EXPECT_NE(line.find(test.logged), std::string::npos) << test.name << ": " << line;
    }

    // A client that sends nothing at all, not even a version, is dropped as well; meanwhile a good
    // client is served.
    TestClient silent(server->Port());
    TestClient good(server->Port());
    ASSERT_EQ(good.Handshake(), 6u);
    ASSERT_TRUE(good.Send(TestClient::Summary({})));
    std::vector<ReceivedRecord> records;
    EXPECT_TRUE(good.Receive(records));
    EXPECT_EQ(records.size(), 4u);
    good.HangUp();
    EXPECT_TRUE(silent.ClosedByServer());
    EXPECT_EQ(server->Stop(SIGTERM), 0);
}

TEST_F(RepairServerTest, SignalsRescanAndStopAfterTheRunningConversation)
{
    // With VEXA_TRACE the scan's checksum lines show on standard error: the restart over the cache
    // file reads no file again.
    const std::map<std::string, std::string> trace = {{"VEXA_TRACE", "1"}};
    StartServer({}, trace)->Stop(SIGTERM);
    auto server = StartServer({"--stop-timeout", "20"}, trace);
    ASSERT_TRUE(server->Started());
    EXPECT_EQ(server->Errors().find("Checksum"), std::string::npos) << server->Errors();

    // SIGHUP: the changed file is read again and served.
    m_dir.WriteFile("ref/b.txt", "hello again, a little longer\n");
    // (Times are kept in seconds: a change within the second of the last scan would go unseen.)
    std::filesystem::last_write_time(m_dir.Path("ref/b.txt"),
                                     std::filesystem::last_write_time(m_dir.Path("ref/b.txt")) + std::chrono::seconds(5));
    server->Signal(SIGHUP);
    ASSERT_TRUE(server->WaitForOutput("files, ", 2)) << server->Output();
    EXPECT_NE(server->Errors().find("b.txt#000"), std::string::npos) << server->Errors();

    // SIGTERM while a conversation is under way: the server stops accepting, the conversation ends
    // normally, and the server exits with 0.
    TestClient client(server->Port());
    ASSERT_EQ(client.Handshake(), 6u);
    server->Signal(SIGTERM);
    ASSERT_TRUE(server->WaitForOutput("stopping")) << server->Output();
    TestClient late(server->Port());
    EXPECT_FALSE(late.Connected() && late.Handshake() == 6u);
    ASSERT_TRUE(client.Send(TestClient::Summary({{L"a.bin#000", Checksum("a.bin#000")},
                                                 {L"a.bin#001", Checksum("a.bin#001")},
                                                 {L"sub\\c.dat#000", Checksum("sub\\c.dat#000")}})));
    std::vector<ReceivedRecord> records;
    ASSERT_TRUE(client.Receive(records));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].data, "hello again, a little longer\n");
    client.HangUp();
    EXPECT_EQ(server->Stop(SIGTERM), 0);
    EXPECT_NE(server->Output().find("vexa-repair-server: stopped"), std::string::npos) << server->Output();
}

// Fifty clients at once, more than the server's workers, each with damage of its own: every one is
// repaired to the reference, and each player's own file stays.
TEST_F(RepairServerTest, FiftyClientsAtOnceAreAllRepaired)
{
    namespace fs = std::filesystem;
    const fs::path reference = m_dir.Path("ref");
    for (int i = 0; i < 8; ++i) {
        std::string content;
        for (int j = 0; j < 2000 * (i + 1); ++j)
            content += "line " + std::to_string(i * 7919 + j) + " of file " + std::to_string(i) + "\n";
        m_dir.WriteFile("ref/data/file" + std::to_string(i) + ".txt", content);
    }
    auto server = StartServer({"--workers", "8"});
    ASSERT_TRUE(server->Started());

    const std::vector<fs::path> files = {"a.bin", "b.txt", "sub/c.dat", "data/file0.txt", "data/file3.txt",
                                         "data/file5.txt", "data/file7.txt"};
    constexpr int CLIENTS = 50;
    std::vector<std::unique_ptr<VexaAgentClientTask>> tasks;
    for (int i = 0; i < CLIENTS; ++i) {
        const fs::path root = m_dir.Path("clients/" + std::to_string(i));
        fs::create_directories(root.parent_path());
        fs::copy(reference, root, fs::copy_options::recursive);
        const fs::path target = root / files[size_t(i) % files.size()];
        std::string bytes = TestSupport::ReadWholeFile(target.string());
        switch (i % 5) {
        case 0: // flipped bytes
            bytes[size_t(i * 131) % bytes.size()] ^= 0x5A;
            break;
        case 1: // cut short
            bytes.resize(bytes.size() / 3);
            break;
        case 2: // gone
            fs::remove(target);
            break;
        case 3: // longer than it should be
            bytes += std::string(size_t(1000 + i), 'x');
            break;
        case 4: // a byte changed in a second file too
            bytes[0] ^= 1;
            TestSupport::WriteWholeFile((root / files[size_t(i + 1) % files.size()]).string(), "replaced");
            break;
        }
        if (i % 5 != 2)
            TestSupport::WriteWholeFile(target.string(), bytes);
        TestSupport::WriteWholeFile((root / "my-settings.ini").string(), "player " + std::to_string(i));

        auto task = std::make_unique<VexaAgentClientTask>();
        ASSERT_EQ(task->SetRoot(TestSupport::Wide(root.string())), VEXARESULT_OK);
        ASSERT_EQ(task->SetChecksumFile(TestSupport::Wide((root / "repair.cks").string())), VEXARESULT_OK);
        ASSERT_EQ(task->SetServerAddress(IPv4Address(LOOPBACK, server->Port())), VEXARESULT_OK);
        tasks.push_back(std::move(task));
    }
    for (auto& task : tasks)
        task->Start();
    // As a patcher does, each client hangs up as soon as its task has ended (destroying it), which
    // frees the server's worker for the clients still waiting.
    std::vector<int> succeeded(CLIENTS, -1);
    for (size_t ended = 0; ended < tasks.size();) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        for (size_t i = 0; i < tasks.size(); ++i) {
            if (tasks[i] != nullptr && !tasks[i]->IsRunning()) {
                succeeded[i] = tasks[i]->Succeeded() ? 1 : 0;
                tasks[i].reset();
                ++ended;
            }
        }
    }
    EXPECT_EQ(std::count(succeeded.begin(), succeeded.end(), 1), CLIENTS);

    const auto expected = [&] {
        std::map<std::string, std::string> tree;
        for (const auto& entry : fs::recursive_directory_iterator(reference)) {
            if (entry.is_regular_file())
                tree[fs::relative(entry.path(), reference).string()] = TestSupport::ReadWholeFile(entry.path().string());
        }
        return tree;
    }();
    for (int i = 0; i < CLIENTS; ++i) {
        const fs::path root = m_dir.Path("clients/" + std::to_string(i));
        std::map<std::string, std::string> tree;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            const std::string relative = fs::relative(entry.path(), root).string();
            if (entry.is_regular_file() && relative != "repair.cks" && relative != "my-settings.ini")
                tree[relative] = TestSupport::ReadWholeFile(entry.path().string());
        }
        EXPECT_TRUE(tree == expected) << "client " << i;
        EXPECT_EQ(TestSupport::ReadWholeFile((root / "my-settings.ini").string()), "player " + std::to_string(i));
    }
    ASSERT_TRUE(server->WaitForOutput(" records sent, ", CLIENTS));
    const auto lines = server->ConversationLines();
    EXPECT_EQ(lines.size(), size_t(CLIENTS));
    for (const std::string& line : lines)
        EXPECT_EQ(line.find(';'), std::string::npos) << line;
    EXPECT_EQ(server->Stop(SIGTERM), 0);
}

} // namespace
