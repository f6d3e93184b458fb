// A repair server for tests: listens on 127.0.0.1 (ephemeral port) and runs a script for each
// connection, one at a time, on a thread of its own. The script speaks the agent protocol through a
// Conversation and decides what to send, when to stop and when to hang up. Stopped and joined by
// the destructor.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace TestSupport {

struct ScriptedRecord
{
    std::wstring key;
    uint32_t checksum = 0;
    std::string data;        // the segment's new bytes (plain)
    bool compressed = false; // send data as a compressed stream
};

class Conversation
{
public:
    explicit Conversation(int socket) : m_socket(socket) {}

    bool ReadU32(uint32_t& value);
    bool SendU32(uint32_t value);
    bool SendBytes(const std::string& bytes);
    // Reads an uploaded summary: key -> checksum.
    bool ReadSummary(std::map<std::wstring, uint32_t>& summary);
    // Version, answer `answer`, summary: the usual opening. False when any of it fails.
    bool Open(std::map<std::wstring, uint32_t>& summary, uint32_t answer = 6);
    // The bytes of one record as the protocol lays it out (data compressed when asked).
    static std::string Encode(const ScriptedRecord& record);
    static std::string EncodeRaw(bool compressed, const std::wstring& key, uint32_t checksum,
                                 const std::string& data);
    bool SendRecord(const ScriptedRecord& record) { return SendBytes(Encode(record)); }
    // Waits until the client closes its end (or resets it).
    void WaitForClose();
    // Closes our end now.
    void HangUp();
    bool IsOpen() const { return m_socket >= 0; }

private:
    bool Receive(void* buffer, size_t length);
    int m_socket;
};

class ScriptedRepairServer
{
public:
    using Script = std::function<void(Conversation&)>;

    explicit ScriptedRepairServer(Script script);
    ~ScriptedRepairServer();
    ScriptedRepairServer(const ScriptedRepairServer&) = delete;
    ScriptedRepairServer& operator=(const ScriptedRepairServer&) = delete;

    uint16_t Port() const { return m_port; }
    // "127.0.0.1:PORT", for VEXA_REPAIR_SERVER.
    std::string Address() const;
    int Conversations() const { return m_conversations.load(); }

private:
    void Serve();

    Script m_script;
    int m_listener = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_conversations{0};
    std::thread m_thread;
};

// The records a repair server sends to turn the client's files into the reference tree's: data for
// every reference segment the client lacks or holds with another checksum (compressed when that is
// smaller), a truncate record for a file with more segments than the reference's, and a delete
// record for a file the reference does not have. The reference is scanned without "repair.cks" and
// "unins000.exe".
std::vector<ScriptedRecord> ReferenceRecords(const std::wstring& referenceRoot,
                                             const std::map<std::wstring, uint32_t>& client);

// A script serving ReferenceRecords of the reference tree.
ScriptedRepairServer::Script ReferenceScript(const std::wstring& referenceRoot);

} // namespace TestSupport
