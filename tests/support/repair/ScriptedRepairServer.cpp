/*
 * A loopback server whose behaviour is a test's script, plus the repair-protocol codec that
 * scripts use. The constructor binds an ephemeral port and starts Serve on its own thread. Serve
 * accepts one connection at a time, wraps it in a Conversation, runs the script to its end, closes
 * the socket and counts it. Conversation reads and writes little-endian 32-bit values, summaries
 * and encoded records over a blocking socket. ReferenceRecords plans the records that bring a
 * client's summary to a reference tree, and ReferenceScript serves them after the opening: record
 * count first, then the records.
 */
#include "support/repair/ScriptedRepairServer.h"

#include "kernel/CompressedStream.h"
#include "kernel/VexaDataBufferMemoryDynamic.h"
#include "kernel/VexaDataBufferMemoryStatic.h"
#include "repair/FileTreeSummary.h"
#include "repair/SegmentChecksum.h"
#include "repair/SegmentKey.h"
#include "repair/SegmentPayload.h"
#include "repair/SegmentRecordPlanner.h"
#include "repair/WireFormat.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace TestSupport {

using namespace VexaPatch;

// Loops because recv may return fewer bytes than asked. A return of 0 (peer closed), an error, or
// a socket already hung up gives false.
bool Conversation::Receive(void* buffer, size_t length)
{
    auto* bytes = static_cast<uint8_t*>(buffer);
    while (length > 0 && m_socket >= 0) {
        ssize_t got = ::recv(m_socket, bytes, length, 0);
        if (got <= 0) {
            return false;
        }
        bytes += got;
        length -= size_t(got);
    }
    return length == 0;
}

bool Conversation::ReadU32(uint32_t& value)
{
    uint8_t bytes[4];
    if (!Receive(bytes, 4)) {
        return false;
    }
    // Little-endian, so bytes 01 02 00 00 give 513.
    value =
        uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    return true;
}

bool Conversation::SendBytes(const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size() && m_socket >= 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
        // would end the test process.
        ssize_t put = ::send(m_socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (put <= 0) {
            return false;
        }
        sent += size_t(put);
    }
    return sent == bytes.size();
}

bool Conversation::SendU32(uint32_t value)
{
    // Sends the low byte first, matching ReadU32.
    return SendBytes(std::string{char(value), char(value >> 8), char(value >> 16), char(value >> 24)});
}

bool Conversation::ReadSummary(std::map<std::wstring, uint32_t>& summary)
{
    summary.clear();
    uint32_t magic = 0;
    uint32_t count = 0;
    // The layout is the magic, the entry count, then per entry a length in 16-bit units, the key's
    // units and 12 more bytes.
    if (!ReadU32(magic) || magic != FileTreeSummary::SUMMARY_MAGIC || !ReadU32(count)) {
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t units = 0;
        // The bound check keeps a bad length from sizing a huge buffer.
        if (!ReadU32(units) || units > FileTreeSummary::MAX_KEY_LENGTH) {
            return false;
        }
        // The length already read is put back in front, so the buffer holds the entry as sent. For
        // example, units = 3 gives 4 + 6 + 12 = 22 bytes.
        std::string entry(4 + 2 * size_t(units) + 12, '\0');
        std::memcpy(entry.data(), &units, 4); // little-endian machine
        if (!Receive(entry.data() + 4, entry.size() - 4)) {
            return false;
        }
        VexaDataBufferMemoryStatic buffer(entry.data(), uint32_t(entry.size()));
        std::wstring key;
        uint32_t checksum = 0;
        // Only the key and the next u32 in the buffer are decoded; the remaining bytes are left
        // unread. A repeated key keeps the later checksum.
        ReadWireString(buffer, key, units);
        VexaPatch::ReadU32(buffer, checksum);
        summary[key] = checksum;
    }
    return true;
}

bool Conversation::Open(std::map<std::wstring, uint32_t>& summary, uint32_t answer)
{
    uint32_t version = 0;
    // Follows the opening order: version in, answer out, then the summary. The version's value is
    // not checked.
    return ReadU32(version) && SendU32(answer) && ReadSummary(summary);
}

std::string Conversation::EncodeRaw(bool compressed, const std::wstring& key, uint32_t checksum,
                                    const std::string& data)
{
    // The layout is one flag byte, the key as a wire string, the checksum, the byte count of the
    // data actually sent (compressed or not), then the data.
    std::vector<uint8_t> bytes{uint8_t(compressed ? 1 : 0)};
    AppendWireString(bytes, key);
    AppendU32(bytes, checksum);
    AppendU32(bytes, uint32_t(data.size()));
    return std::string(bytes.begin(), bytes.end()) + data;
}

std::string Conversation::Encode(const ScriptedRecord& record)
{
    if (!record.compressed) {
        return EncodeRaw(false, record.key, record.checksum, record.data);
    }
    // The plain bytes go through CompressData into a growing buffer whose contents become the
    // record's data, so the length field holds the compressed size.
    std::string plain = record.data;
    VexaDataBufferMemoryStatic source(plain.data(), uint32_t(plain.size()));
    VexaDataBufferMemoryDynamic stream;
    VexaUtil::CompressData(stream, source);
    return EncodeRaw(true, record.key, record.checksum,
                     std::string(reinterpret_cast<const char*>(stream.GetData()), size_t(stream.GetSize())));
}

void Conversation::WaitForClose()
{
    char byte;
    // Reads and discards single bytes until recv reports end of file or an error.
    while (m_socket >= 0 && ::recv(m_socket, &byte, 1, 0) > 0) {
    }
}

void Conversation::HangUp()
{
    if (m_socket >= 0) {
        ::close(m_socket);
        // Resetting to -1 lets HangUp be called twice and makes later sends and receives fail at
        // once.
        m_socket = -1;
    }
}

ScriptedRepairServer::ScriptedRepairServer(Script script) : m_script(std::move(script))
{
    // SOCK_CLOEXEC keeps the listener out of programs the test spawns.
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port stays 0 from value-initialisation, so bind picks a free port, which getsockname
    // then reads back.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 8) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("scripted repair server cannot listen");
    }
    m_port = ntohs(address.sin_port);
    // The thread starts last, once m_listener and m_port are set, since Serve and Port() read
    // them.
    m_thread = std::thread([this] { Serve(); });
}

ScriptedRepairServer::~ScriptedRepairServer()
{
    // Serve sees the flag within one 50 ms poll, but only between conversations, so a script still
    // running delays the join until it returns.
    m_stop = true;
    // The listener is closed after the join, so Serve never polls a closed descriptor.
    m_thread.join();
    ::close(m_listener);
}

std::string ScriptedRepairServer::Address() const
{
    return "127.0.0.1:" + std::to_string(m_port);
}

void ScriptedRepairServer::Serve()
{
    while (!m_stop) {
        pollfd waiting{m_listener, POLLIN, 0};
        // The 50 ms timeout lets the loop check m_stop; a timeout or error just goes round again.
        if (::poll(&waiting, 1, 50) <= 0) {
            continue;
        }
        int socket = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0) {
            continue;
        }
        Conversation conversation(socket);
        // The script runs on this thread, so a second client waits in the listen backlog until it
        // ends.
        m_script(conversation);
        conversation.HangUp();
        // The count rises only after HangUp, so a test that sees Conversations() go up knows the
        // server's end is closed.
        ++m_conversations;
    }
}

std::vector<ScriptedRecord> ReferenceRecords(const std::wstring& referenceRoot,
                                             const std::map<std::wstring, uint32_t>& client)
{
    FileTreeSummary reference;
    std::fflush(stdout);
    // Both names are left out of the scan and also passed to the planner as exclusions.
    const std::set<std::wstring> exclusions{L"repair.cks", L"unins000.exe"};
    reference.Scan(referenceRoot, exclusions);
    const ReferenceSegments segments(reference.GetEntries());
    // Unlike the real server's default, every file the reference lacks is deleted.
    const std::set<std::wstring> deletions{L"*"};
    // The client's entries are fed into the planner, whose Records() then yields the records in
    // order.
    SegmentRecordPlanner planner(segments, exclusions, deletions);
    for (const auto& [key, checksum] : client) {
        planner.AddClientEntry(key, checksum);
    }
    std::vector<ScriptedRecord> records;
    std::vector<uint8_t> data;
    for (const PlannedRecord& planned : planner.Records()) {
        // Records other than data carry only the key, with checksum 0 and no data.
        if (planned.kind != PlannedRecord::Data) {
            records.push_back({planned.key, 0, "", false});
            continue;
        }
        const std::wstring fullKey = referenceRoot + L"/" + planned.key;
        SegmentPayload payload;
        // The payload supplies the checksum and the compressed flag. The bytes kept are the plain
        // segment read from the file, and Encode compresses them again when sending.
        MakeSegmentPayload(fullKey, payload);
        ReadFileSegment(fullKey, data);
        records.push_back({planned.key, payload.checksum, std::string(data.begin(), data.end()), payload.compressed});
    }
    return records;
}

ScriptedRepairServer::Script ReferenceScript(const std::wstring& referenceRoot)
{
    // The lambda captures the root by value, since the script outlives this call. Each
    // conversation rescans the reference, so changes to the tree between conversations show up.
    return [referenceRoot](Conversation& conversation) {
        std::map<std::wstring, uint32_t> summary;
        if (!conversation.Open(summary)) {
            return;
        }
        const std::vector<ScriptedRecord> records = ReferenceRecords(referenceRoot, summary);
        // Sends the record count, then each encoded record. Send failures are ignored, and the
        // wait below ends as soon as the peer is gone.
        conversation.SendU32(uint32_t(records.size()));
        for (const ScriptedRecord& record : records) {
            conversation.SendRecord(record);
        }
        // Keeps the socket open until the client closes it; Serve hangs up afterwards.
        conversation.WaitForClose();
    };
}

} // namespace TestSupport
