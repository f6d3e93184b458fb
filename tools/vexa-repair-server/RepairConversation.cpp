#include "RepairConversation.h"

#include "kernel/FileUtil.h"
#include "platform/SystemPath.h"
#include "repair/AgentProtocol.h"
#include "repair/SegmentRecordPlanner.h"
#include "repair/WireFormat.h"

#include <cstdio>

using namespace VexaPatch;

namespace {

std::string Format(const char* format, auto... values)
{
    char text[512];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

std::string AddressText(const IPv4Address& address)
{
    const uint32_t a = address.m_address;
    return Format("%u.%u.%u.%u:%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255, unsigned(address.m_port));
}

} // namespace

RepairConversation::RepairConversation(std::unique_ptr<VexaDataBufferTCP> connection,
                                       std::shared_ptr<const ReferenceSnapshot> reference,
                                       const ServerOptions& options, SegmentPayloadCache& cache)
    : m_stream(std::move(connection)), m_reference(std::move(reference)), m_options(options), m_cache(cache),
      m_start(ConversationStream::Clock::now())
{
}

void RepairConversation::Abort(const char* reason)
{
    const char* none = nullptr;
    m_abortReason.compare_exchange_strong(none, reason);
    m_stream.Abort();
}

void RepairConversation::CheckTimeouts(ConversationStream::Clock::time_point now)
{
    if (!m_summaryIn.load() && now - m_start > m_options.summaryTimeout) {
        Abort("summary not complete in time");
    } else if (now - m_stream.LastTransfer() > m_options.idleTimeout) {
        Abort("idle for too long");
    }
}

void RepairConversation::Fail(const std::string& reason)
{
    const char* aborted = m_abortReason.load();
    m_failure = aborted != nullptr ? aborted : reason;
}

std::string RepairConversation::Refuse(const char* reason)
{
    Abort(reason);
    Fail(reason);
    return LogLine();
}

std::string RepairConversation::Run()
{
    if (Converse() == Ending::Broken) {
        m_stream.Abort();
    } else {
        m_stream.Finish();
    }
    return LogLine();
}

RepairConversation::Ending RepairConversation::Converse()
{
    uint32_t version = 0;
    if (VEXARESULT result = ReadU32(m_stream, version); result != VEXARESULT_OK) {
        Fail(Format("no protocol version (error %d)", int(result)));
        return Ending::Broken;
    }
    // Whatever the client speaks, it learns ours; one that speaks another is done with after that.
    if (VEXARESULT result = WriteU32(m_stream, AGENT_PROTOCOL_VERSION); result != VEXARESULT_OK) {
        Fail(Format("connection lost (error %d)", int(result)));
        return Ending::Broken;
    }
    if (version != AGENT_PROTOCOL_VERSION) {
        Fail(Format("client speaks protocol version %u", version));
        return Ending::Declined;
    }

    m_stream.SetReadBudget(m_options.maxSummaryBytes);
    uint32_t count = 0;
    if (VEXARESULT result = FileTreeSummary::ReadHeader(m_stream, count); result != VEXARESULT_OK) {
        Fail(Format("summary refused (error %d)", int(result)));
        return Ending::Broken;
    }
    if (count > m_options.maxEntries) {
        Fail(Format("summary refused: %u entries, at most %u", count, m_options.maxEntries));
        return Ending::Broken;
    }
    SegmentRecordPlanner planner(m_reference->segments, m_options.exclusions, m_options.deletions);
    SegmentEntry entry;
    for (uint32_t i = 0; i < count; ++i) {
        if (VEXARESULT result = FileTreeSummary::ReadEntry(m_stream, entry, m_options.maxKeyLength);
            result != VEXARESULT_OK) {
            Fail(Format("summary refused after %u of %u entries (error %d)", i, count, int(result)));
            return Ending::Broken;
        }
        ++m_segmentsReceived;
        planner.AddClientEntry(entry.name, entry.checksum);
    }
    m_summaryIn = true;

    const std::vector<PlannedRecord> records = planner.Records();
    if (VEXARESULT result = WriteU32(m_stream, uint32_t(records.size())); result != VEXARESULT_OK) {
        Fail(Format("connection lost (error %d)", int(result)));
        return Ending::Broken;
    }
    for (const PlannedRecord& record : records) {
        SegmentRecordHeader header;
        header.key = record.key;
        std::shared_ptr<const SegmentPayload> payload;
        if (record.kind == PlannedRecord::Data) {
            const std::wstring fullKey = VexaUtil::JoinPath(m_reference->root, record.key);
            payload = m_cache.Get(record.key, record.checksum,
                                  [&fullKey](SegmentPayload& made) { return MakeSegmentPayload(fullKey, made); });
            if (payload == nullptr) {
                // The count is out already; ending here lets the client keep what it has written.
                Fail("reference segment " + OS::ToSystemPath(record.key) + " unreadable");
                return Ending::Broken;
            }
            header.compressed = payload->compressed;
            header.checksum = payload->checksum;
        }
        const uint8_t* data = payload != nullptr ? payload->bytes.data() : nullptr;
        const uint32_t length = payload != nullptr ? uint32_t(payload->bytes.size()) : 0;
        if (VEXARESULT result = WriteSegmentRecord(m_stream, header, data, length); result != VEXARESULT_OK) {
            Fail(Format("connection lost (error %d)", int(result)));
            return Ending::Broken;
        }
        ++m_recordsSent;
    }
    return Ending::Done;
}

std::string RepairConversation::LogLine() const
{
    const double seconds =
        std::chrono::duration<double>(ConversationStream::Clock::now() - m_start).count();
    std::string line = Format("%s: %llu segments received, %llu records sent, %llu bytes sent, %.2f s",
                              AddressText(m_stream.GetRemoteAddress()).c_str(),
                              (unsigned long long)m_segmentsReceived, (unsigned long long)m_recordsSent,
                              (unsigned long long)m_stream.BytesSent(), seconds);
    if (!m_failure.empty())
        line += "; " + m_failure;
    return line;
}
