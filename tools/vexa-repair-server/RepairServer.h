// The repair server: listens, hands each accepted connection to a fixed pool of worker threads, and
// watches the conversations' deadlines.
//
// Why a fixed pool of blocking workers and not an event loop: a conversation is one straight line
// (read the summary, plan, read and compress segments, send them) whose costly parts are disk reads
// and compression, which would stall an event loop anyway. The socket layer already performs every
// transfer on its one completion worker, so a blocked worker costs a thread stack and nothing else.
// The pool bounds threads and memory (a worker holds at most one segment being made); connections
// beyond it wait in a bounded queue and then in the listener's backlog. A client that stalls can
// hold a worker only until its deadline: a watchdog cuts off conversations whose summary is late or
// that moved nothing for the idle time, which the socket layer allows from any thread.
//
// Threads: the caller of Serve (rescans, stopping), one accepting thread, the workers and the
// watchdog. RequestStop and RequestRescan from any thread (the console event thread).
#pragma once

#include "ReferenceTree.h"
#include "RepairConversation.h"
#include "ServerOptions.h"

#include "net/VexaDataBufferTCP.h"
#include "repair/SegmentPayloadCache.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

class RepairServer
{
public:
    explicit RepairServer(ServerOptions options);
    ~RepairServer();

    // Scans the reference and starts listening; prints the start-up lines. False with a reason.
    bool Open(std::string& error);
    IPv4Address LocalAddress() const { return m_listener.GetLocalAddress(); }

    // Serves until RequestStop; then stops accepting, lets the running conversations end (cutting off
    // those still running after the stop timeout) and returns.
    void Serve();

    void RequestStop();
    void RequestRescan();

private:
    void AcceptConnections();
    void Work();
    void Watch();
    // One line on standard output, whole.
    static void Log(const std::string& line);

    ServerOptions m_options;
    ReferenceTree m_reference;
    VexaPatch::SegmentPayloadCache m_cache;
    VexaDataBufferTCP m_listener;

    std::mutex m_mutex;
    std::condition_variable m_changed; // any of the fields below changed
    bool m_stopping = false;
    bool m_rescan = false;
    std::deque<std::unique_ptr<VexaDataBufferTCP>> m_waiting;
    std::set<RepairConversation*> m_running;

    std::thread m_acceptor;
    std::thread m_watchdog;
    std::vector<std::thread> m_workers;
};
