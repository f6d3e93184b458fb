/*
 * Drives one client's repair over a ConversationStream: a version handshake, a bounded read of the
 * client's summary into a SegmentRecordPlanner, then the record count and each planned record.
 * Payloads come from the shared SegmentPayloadCache. For each data record, up to MAKE_AHEAD later
 * payloads are made on async threads, limited across all conversations by g_makeAheadSlots. Abort
 * and CheckTimeouts run on other threads and touch only m_abortReason, m_summaryIn and the
 * stream's abort. Run turns the ending into an abortive or a graceful close and returns LogLine.
 */
#include "RepairConversation.h"

#include "kernel/FileUtil.h"
#include "platform/SystemPath.h"
#include "repair/AgentProtocol.h"
#include "repair/SegmentRecordPlanner.h"
#include "repair/WireFormat.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <future>
#include <semaphore>
#include <system_error>
#include <thread>

using namespace VexaPatch;

namespace {

std::string Format(const char* format, auto... values)
{
    char text[512];
    // Longer text is truncated to 511 characters.
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

std::string AddressText(const IPv4Address& address)
{
    const uint32_t a = address.m_address;
    return Format("%u.%u.%u.%u:%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255, unsigned(address.m_port));
}

// Segments made ahead of the one being sent, per conversation: one client's repair then uses every
// processor for compressing, not one.
constexpr size_t MAKE_AHEAD = 2;

// Making ahead across all conversations is bounded by the processors, which bounds the memory that
// segments being made take (those made in line are bounded by the workers).
std::counting_semaphore<1024> g_makeAheadSlots(std::clamp<ptrdiff_t>(std::thread::hardware_concurrency(), 1, 1024));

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
    // The exchange succeeds only from null, so the first reason sticks; every call still aborts
    // the stream.
    m_abortReason.compare_exchange_strong(none, reason);
    m_stream.Abort();
}

void RepairConversation::CheckTimeouts(ConversationStream::Clock::time_point now)
{
    // The summary deadline counts from construction and applies only until m_summaryIn is set.
    // After that, only the idle time since the last transfer counts, and each check aborts for at
    // most one reason.
    if (!m_summaryIn.load() && now - m_start > m_options.summaryTimeout) {
        Abort("summary not complete in time");
    } else if (now - m_stream.LastTransfer() > m_options.idleTimeout) {
        Abort("idle for too long");
    }
}

void RepairConversation::Fail(const std::string& reason)
{
    const char* aborted = m_abortReason.load();
    // After an abort, the worker's own error, typically a failed transfer caused by that abort, is
    // replaced by the abort reason.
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
    // Broken closes at once; Done and Declined finish gracefully so the client can read what was
    // sent.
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
    // Our version is already written, so Declined lets a client on another version read it before
    // the close.
    if (version != AGENT_PROTOCOL_VERSION) {
        Fail(Format("client speaks protocol version %u", version));
        return Ending::Declined;
    }

    // The budget caps the bytes of the header and all entries together.
    m_stream.SetReadBudget(m_options.maxSummaryBytes);
    uint32_t count = 0;
    if (VEXARESULT result = FileTreeSummary::ReadHeader(m_stream, count); result != VEXARESULT_OK) {
        Fail(Format("summary refused (error %d)", int(result)));
        return Ending::Broken;
    }
    // The count is checked before the loop, so a huge count is never trusted.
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
        // The count is updated per entry, so the log shows how far a broken summary got.
        ++m_segmentsReceived;
        planner.AddClientEntry(entry.name, entry.checksum);
    }
    // From here on, CheckTimeouts applies only the idle timeout.
    m_summaryIn = true;

    // All records are planned before anything is sent, because the count goes out first.
    const std::vector<PlannedRecord> records = planner.Records();
    if (VEXARESULT result = WriteU32(m_stream, uint32_t(records.size())); result != VEXARESULT_OK) {
        Fail(Format("connection lost (error %d)", int(result)));
        return Ending::Broken;
    }
    // The payload of records[i], from the cache or made by the caller's thread or ahead of time.
    auto make = [this, &records](size_t i) -> std::shared_ptr<const SegmentPayload> {
        const std::wstring fullKey = VexaUtil::JoinPath(m_reference->root, records[i].key);
        try {
            return m_cache.Get(records[i].key, records[i].checksum,
                               [&fullKey](SegmentPayload& made) { return MakeSegmentPayload(fullKey, made); });
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    };
    std::deque<std::pair<size_t, std::future<std::shared_ptr<const SegmentPayload>>>> ahead;
    size_t nextAhead = 0; // the first record not yet considered for making ahead
    for (size_t i = 0; i < records.size(); ++i) {
        const PlannedRecord& record = records[i];
        SegmentRecordHeader header;
        header.key = record.key;
        std::shared_ptr<const SegmentPayload> payload;
        if (record.kind == PlannedRecord::Data) {
            // nextAhead never falls behind i + 1, so records already made or passed are not
            // reconsidered.
            nextAhead = std::max(nextAhead, i + 1);
            // Non-data records are skipped without a slot. For example, with Data0, Delete1,
            // Data2, Data3: at i = 0, records 2 and 3 are queued; at i = 2, record 2 is taken from
            // the front.
            while (ahead.size() < MAKE_AHEAD && nextAhead < records.size()) {
                if (records[nextAhead].kind == PlannedRecord::Data) {
                    // try_acquire doesn't block. Without a slot, nextAhead stays on this record,
                    // so it is retried later or made in line.
                    if (!g_makeAheadSlots.try_acquire())
                        break;
                    try {
                        // On an early return the deque is destroyed, and a future from std::async
                        // waits for its task there, so records and this outlive every task.
                        ahead.emplace_back(nextAhead, std::async(std::launch::async, [make, index = nextAhead] {
                                               auto made = make(index);
                                               // The task gives its slot back itself once the
                                               // payload is made, whether or not the payload is
                                               // ever used.
                                               g_makeAheadSlots.release();
                                               return made;
                                           }));
                    } catch (const std::system_error&) {
                        g_makeAheadSlots.release(); // no thread to spare: made in line when its turn comes
                        break;
                    }
                }
                ++nextAhead;
            }
            // The front matches i only if this record was queued; otherwise the record is made on
            // this thread.
            if (!ahead.empty() && ahead.front().first == i) {
                payload = ahead.front().second.get();
                ahead.pop_front();
            } else {
                payload = make(i);
            }
            if (payload == nullptr) {
                // The count is out already; ending here lets the client keep what it has written.
                Fail("reference segment " + OS::ToSystemPath(record.key) + " unreadable");
                return Ending::Broken;
            }
            header.compressed = payload->compressed;
            header.checksum = payload->checksum;
        }
        // Non-data records carry only their key, with no payload and a length of 0.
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
    // Seconds count from construction, so a refused connection shows almost zero.
    std::string line = Format("%s: %llu segments received, %llu records sent, %llu bytes sent, %.2f s",
                              AddressText(m_stream.GetRemoteAddress()).c_str(),
                              (unsigned long long)m_segmentsReceived, (unsigned long long)m_recordsSent,
                              (unsigned long long)m_stream.BytesSent(), seconds);
    if (!m_failure.empty())
        line += "; " + m_failure;
    return line;
}
