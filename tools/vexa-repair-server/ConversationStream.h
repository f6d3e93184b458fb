// One client's connection as the server's conversation sees it: a data buffer over an accepted TCP
// connection that reads ahead in blocks, stops reading at a byte budget, writes in pieces, counts
// what moved and when something last moved, and can be cut off from another thread.
//
// The client is untrusted: the budget bounds what a conversation reads, and the time of the last
// transfer lets a watchdog drop a client that sends or reads nothing. Reads and writes come from the
// conversation's thread; Abort from any thread.
#pragma once

#include "kernel/VexaDataBuffer.h"
#include "net/VexaDataBufferTCP.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

class ConversationStream : public VexaDataBuffer
{
public:
    using Clock = std::chrono::steady_clock;

    explicit ConversationStream(std::unique_ptr<VexaDataBufferTCP> connection);

    // From now on at most `bytes` more are read from the connection; a read beyond them fails with
    // VEXARESULT_PROTOCOL_MISMATCH.
    void SetReadBudget(uint64_t bytes) { m_budget = bytes; }

    // Closes the connection abortively: a read or write waiting in the conversation's thread fails at
    // once, and every later one fails. Any thread.
    void Abort() { m_connection->Disconnect(true); }
    // Sends our end of the connection, then waits until the client closes its own (or the connection
    // is cut off). Whatever the client still sends is read and dropped.
    void Finish();

    uint64_t BytesSent() const { return m_sent.load(); }
    Clock::time_point LastTransfer() const { return Clock::time_point(Clock::duration(m_lastTransfer.load())); }
    IPv4Address GetRemoteAddress() const { return m_connection->GetRemoteAddress(); }

    uint64_t GetSize() const override { return 0; }
    VEXARESULT SetSize(uint64_t) override { return VEXARESULT_NOT_SUPPORTED; }
    uint64_t GetPosition() const override { return m_consumed; }
    VEXARESULT SetPosition(uint64_t) override { return VEXARESULT_NOT_SUPPORTED; }
    VEXARESULT WriteData(const void* data, uint32_t length) override;
    VEXARESULT ReadData(void* buffer, uint32_t length) override;
    void Flush() override {}

private:
    // Reads what the connection has, up to a block and the budget, into the read-ahead.
    VEXARESULT Fill();
    void Touch() { m_lastTransfer.store(Clock::now().time_since_epoch().count()); }

    std::unique_ptr<VexaDataBufferTCP> m_connection;
    std::vector<uint8_t> m_ahead;
    size_t m_aheadStart = 0;
    size_t m_aheadEnd = 0;
    uint64_t m_budget = UINT64_MAX;
    uint64_t m_consumed = 0;
    std::atomic<uint64_t> m_sent{0};
    std::atomic<Clock::rep> m_lastTransfer{0};
};
