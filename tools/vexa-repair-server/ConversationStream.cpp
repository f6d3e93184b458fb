/*
 * Reads go through a fixed read-ahead block that Fill refills from the TCP connection, and each
 * refill is charged against the byte budget. Writes are split into pieces of at most WRITE_PIECE
 * bytes. Each successful refill and each written piece updates the last-transfer time that a
 * watchdog can read. m_consumed counts bytes handed to callers, and m_sent counts bytes written.
 * Finish half-closes the connection and then drains it until the client closes.
 */
#include "ConversationStream.h"

#include <algorithm>
#include <cstring>

namespace {

// Reads ahead at most this much at a time; a summary entry is a few dozen bytes.
constexpr size_t READ_AHEAD = 64 * 1024;
// Writes go out in pieces of this size, so that a slow client that still reads counts as active.
constexpr uint32_t WRITE_PIECE = 128 * 1024;

} // namespace

ConversationStream::ConversationStream(std::unique_ptr<VexaDataBufferTCP> connection)
    : m_connection(std::move(connection)), m_ahead(READ_AHEAD)
{
    m_connection->SetPartialReads(true);
    Touch();
}

VEXARESULT ConversationStream::Fill()
{
    // Once the budget is spent, any further read fails as a protocol mismatch instead of touching
    // the connection.
    if (m_budget == 0) {
        return VEXARESULT_PROTOCOL_MISMATCH;
    }
    // The request is the smaller of the block and the remaining budget. With 100 bytes of budget
    // left, only 100 are requested, so reads never exceed the budget. The block is 64 KiB, so the
    // value fits in uint32_t.
    const uint32_t wanted = uint32_t(std::min<uint64_t>(m_ahead.size(), m_budget));
    const uint64_t before = m_connection->GetPosition();
    const VEXARESULT result = m_connection->ReadData(m_ahead.data(), wanted);
    // The amount actually read is taken from the change in the connection's position, since a
    // partial read may return fewer bytes than requested.
    const uint64_t got = m_connection->GetPosition() - before;
    // A read that reports success but yields zero bytes becomes VEXARESULT_ABORTED, so the loops
    // that call Fill cannot spin forever.
    if ((result != VEXARESULT_OK && result != VEXARESULT_PARTIAL) || got == 0) {
        return result != VEXARESULT_OK && result != VEXARESULT_PARTIAL ? result : VEXARESULT_ABORTED;
    }
    m_aheadStart = 0;
    m_aheadEnd = size_t(got);
    m_budget -= got;
    Touch();
    return VEXARESULT_OK;
}

VEXARESULT ConversationStream::ReadData(void* buffer, uint32_t length)
{
    auto* bytes = static_cast<uint8_t*>(buffer);
    while (length > 0) {
        if (m_aheadStart == m_aheadEnd) {
            if (VEXARESULT result = Fill(); result != VEXARESULT_OK) {
                return result;
            }
        }
        const size_t piece = std::min<size_t>(length, m_aheadEnd - m_aheadStart);
        std::memcpy(bytes, m_ahead.data() + m_aheadStart, piece);
        m_aheadStart += piece;
        // Only bytes delivered to the caller advance m_consumed, so GetPosition excludes data
        // still waiting in the read-ahead.
        m_consumed += piece;
        bytes += piece;
        length -= uint32_t(piece);
    }
    return VEXARESULT_OK;
}

VEXARESULT ConversationStream::WriteData(const void* data, uint32_t length)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (length > 0) {
        const uint32_t piece = std::min(length, WRITE_PIECE);
        if (VEXARESULT result = m_connection->WriteData(bytes, piece); result != VEXARESULT_OK) {
            return result;
        }
        m_sent += piece;
        Touch();
        bytes += piece;
        length -= piece;
    }
    return VEXARESULT_OK;
}

void ConversationStream::Finish()
{
    // The connection is closed gracefully, not abortively. The budget is lifted so that draining
    // is not cut short by a protocol mismatch. The loop ends when Fill fails or reads zero bytes.
    m_connection->Disconnect(false);
    m_budget = UINT64_MAX;
    while (Fill() == VEXARESULT_OK) {
    }
}
