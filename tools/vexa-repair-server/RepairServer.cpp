/*
 * Runs the server's threads around one mutex and one condition variable. The accepting thread
 * queues connections in m_waiting; workers take them and run a RepairConversation each, listing it
 * in m_running so that the watchdog can check its deadlines and a stop can abort it. Serve's own
 * thread waits for rescan and stop requests; a rescan publishes a snapshot that only conversations
 * started afterwards receive. Every change to the shared fields is followed by notify_all on
 * m_changed, which every wait shares.
 */
#include "RepairServer.h"

#include "kernel/FileUtil.h"
#include "platform/HostResolver.h"
#include "platform/SystemPath.h"

#include <cstdio>

namespace {

// Deadlines are acted on up to this much late.
constexpr auto WATCH_INTERVAL = std::chrono::milliseconds(100);

std::string AddressText(const IPv4Address& address)
{
    const uint32_t a = address.m_address;
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." + std::to_string((a >> 8) & 255) +
           "." + std::to_string(a & 255) + ":" + std::to_string(address.m_port);
}

} // namespace

RepairServer::RepairServer(ServerOptions options)
    : m_options(std::move(options)),
      m_reference(m_options.reference, m_options.exclusions,
                  ReferenceTree::CacheFileFor(m_options.reference, m_options.cacheFolder)),
      m_cache(m_options.cacheBytes)
{
}

// This covers a server whose Serve never ran or returned early. Serve has already joined the
// acceptor and watchdog and cleared m_workers, hence the joinable checks.
RepairServer::~RepairServer()
{
    RequestStop();
    // The listener is closed before the acceptor is joined; the acceptor then finds m_stopping
    // set.
    m_listener.Disconnect(true);
    for (std::thread* thread : {&m_acceptor, &m_watchdog}) {
        if (thread->joinable())
            thread->join();
    }
    for (std::thread& worker : m_workers)
        worker.join();
}

void RepairServer::Log(const std::string& line)
{
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

bool RepairServer::Open(std::string& error)
{
    if (!VexaUtil::IsDirectory(m_options.reference)) {
        error = "no such folder: " + OS::ToSystemPath(m_options.reference);
        return false;
    }
    uint32_t address = 0;
    if (!OS::ResolveHostIPv4(m_options.bindAddress, address)) {
        error = "cannot resolve " + m_options.bindAddress;
        return false;
    }
    // The scan happens before listening, so no client is served the empty snapshot made in the
    // constructor.
    const std::string scanned = m_reference.Scan();
    if (VEXARESULT result = m_listener.Listen(IPv4Address(address, m_options.port), 128); result != VEXARESULT_OK) {
        error = "cannot listen on " + m_options.bindAddress + ":" + std::to_string(m_options.port) + " (error " +
                std::to_string(result) + ")";
        return false;
    }
    Log("vexa-repair-server: " + OS::ToSystemPath(m_options.reference) + ": " + scanned);
    Log("vexa-repair-server: listening on " + AddressText(m_listener.GetLocalAddress()));
    return true;
}

void RepairServer::RequestStop()
{
    std::lock_guard lock(m_mutex);
    m_stopping = true;
    m_changed.notify_all();
}

void RepairServer::RequestRescan()
{
    std::lock_guard lock(m_mutex);
    m_rescan = true;
    m_changed.notify_all();
}

void RepairServer::Serve()
{
    for (unsigned i = 0; i < m_options.workers; ++i)
        m_workers.emplace_back([this] { Work(); });
    m_watchdog = std::thread([this] { Watch(); });
    m_acceptor = std::thread([this] { AcceptConnections(); });

    std::unique_lock lock(m_mutex);
    for (;;) {
        // Rescan requests that arrive during a scan merge into one further scan.
        m_changed.wait(lock, [this] { return m_stopping || m_rescan; });
        if (m_stopping)
            break;
        m_rescan = false;
        // The lock is released for the scan so that workers keep starting conversations on the old
        // snapshot.
        lock.unlock();
        Log("vexa-repair-server: rescanning " + OS::ToSystemPath(m_options.reference));
        Log("vexa-repair-server: " + m_reference.Scan());
        lock.lock();
    }

    // Stopping: no new connections; those still waiting for a worker are told nothing and closed.
    lock.unlock();
    Log("vexa-repair-server: stopping");
    m_listener.Disconnect(true);
    m_acceptor.join();
    lock.lock();
    // The acceptor is already joined, so nothing can be added to the queue after this.
    std::deque<std::unique_ptr<VexaDataBufferTCP>> waiting = std::move(m_waiting);
    m_waiting.clear();
    lock.unlock();
    for (auto& connection : waiting)
        Log(RepairConversation(std::move(connection), m_reference.Current(), m_options, m_cache)
                .Refuse("server stopping"));
    lock.lock();
    // Wakes idle workers, which return because the server is stopping and the queue is empty.
    m_changed.notify_all();
    // Workers notify as they remove a conversation, which ends this wait early once none remain.
    const bool ended = m_changed.wait_for(lock, m_options.stopTimeout, [this] { return m_running.empty(); });
    if (!ended) {
        // Abort only cuts the streams off; the conversations still end on their own workers, which
        // are joined below.
        for (RepairConversation* conversation : m_running)
            conversation->Abort("server stopping");
    }
    lock.unlock();
    for (std::thread& worker : m_workers)
        worker.join();
    m_workers.clear();
    // The watchdog returns only once the server is stopping and nothing is running or waiting,
    // which holds after the workers are joined.
    m_watchdog.join();
    Log("vexa-repair-server: stopped");
}

void RepairServer::AcceptConnections()
{
    for (;;) {
        auto connection = std::make_unique<VexaDataBufferTCP>();
        // Accept blocks outside the lock.
        const VEXARESULT result = connection->Accept(m_listener);
        std::unique_lock lock(m_mutex);
        if (m_stopping)
            return;
        if (result != VEXARESULT_OK) {
            // Out of descriptors and the like: give the system a moment.
            m_changed.wait_for(lock, std::chrono::milliseconds(50));
            continue;
        }
        // A full queue stops accepting, so further clients wait in the listener's backlog of 128.
        m_changed.wait(lock, [this] { return m_stopping || m_waiting.size() < m_options.queue; });
        if (m_stopping)
            return;
        m_waiting.push_back(std::move(connection));
        m_changed.notify_all();
    }
}

void RepairServer::Work()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stopping || !m_waiting.empty(); });
        // A worker returns only when the server is stopping and the queue is empty; queued
        // connections are still taken while stopping.
        if (m_waiting.empty())
            return;
        std::unique_ptr<VexaDataBufferTCP> connection = std::move(m_waiting.front());
        m_waiting.pop_front();
        RepairConversation conversation(std::move(connection), m_reference.Current(), m_options, m_cache);
        // The conversation lives on this worker's stack. Its pointer stays in m_running until the
        // erase under the lock, so the watchdog and Serve never touch it after it ends.
        m_running.insert(&conversation);
        m_changed.notify_all();
        lock.unlock();
        const std::string line = conversation.Run();
        lock.lock();
        m_running.erase(&conversation);
        m_changed.notify_all();
        lock.unlock();
        // Logging is done outside the lock so that output never holds up the other threads.
        Log(line);
        lock.lock();
    }
}

void RepairServer::Watch()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        // Wakes on every notify as well as every interval.
        m_changed.wait_for(lock, WATCH_INTERVAL);
        if (m_stopping && m_running.empty() && m_waiting.empty())
            return;
        const auto now = ConversationStream::Clock::now();
        for (RepairConversation* conversation : m_running)
            conversation->CheckTimeouts(now);
    }
}
