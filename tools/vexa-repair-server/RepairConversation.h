// One client's conversation, from the protocol version to the last record: reads the client's
// summary (bounded and against a deadline), plans the records against the reference snapshot, sends
// their count and then the records, and ends with one log line.
//
// Run on a worker thread; CheckTimeouts and Abort from the watchdog or the stopping server.
#pragma once

#include "ConversationStream.h"
#include "ReferenceTree.h"
#include "ServerOptions.h"

#include "repair/SegmentPayloadCache.h"

#include <atomic>
#include <memory>
#include <string>

class RepairConversation
{
public:
    RepairConversation(std::unique_ptr<VexaDataBufferTCP> connection, std::shared_ptr<const ReferenceSnapshot> reference,
                       const ServerOptions& options, VexaPatch::SegmentPayloadCache& cache);

    // The whole conversation; returns the log line.
    std::string Run();

    // Cuts the conversation off when its summary is late or nothing moved for the idle time. Any thread.
    void CheckTimeouts(ConversationStream::Clock::time_point now);
    // Cuts the conversation off; the first reason given is the one logged. Any thread.
    void Abort(const char* reason);

    // The line for a connection that is closed without a conversation.
    std::string Refuse(const char* reason);

private:
    // Ends the conversation with a failure; the reason of an earlier Abort wins.
    void Fail(const std::string& reason);
    // How a conversation ended: everything sent, or a client we answered and let go (both close
    // gracefully), or broken off (closed at once).
    enum class Ending { Done, Declined, Broken };
    Ending Converse();
    std::string LogLine() const;

    ConversationStream m_stream;
    const std::shared_ptr<const ReferenceSnapshot> m_reference;
    const ServerOptions& m_options;
    VexaPatch::SegmentPayloadCache& m_cache;
    const ConversationStream::Clock::time_point m_start;
    std::atomic<bool> m_summaryIn{false};
    std::atomic<const char*> m_abortReason{nullptr};
    std::string m_failure;
    uint64_t m_segmentsReceived = 0;
    uint64_t m_recordsSent = 0;
};
