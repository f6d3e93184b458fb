// Inside the completion port stand-in (CompletionPortLinux.cpp, OverlappedSocketLinux.cpp): the port
// object, shared by the port functions and the overlapped socket calls. Not for use elsewhere.
#pragma once

#include "platform/CompletionPort.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

namespace OS {

struct CompletionPacket
{
    uint32_t bytes = 0;
    uintptr_t key = 0;
    Overlapped* overlapped = nullptr;
    uint32_t error = 0;
};

class CompletionPortObject
{
public:
    // Fails (IsValid false) when epoll or the wake-up descriptor cannot be made.
    CompletionPortObject();
    ~CompletionPortObject();
    CompletionPortObject(const CompletionPortObject&) = delete;
    CompletionPortObject& operator=(const CompletionPortObject&) = delete;

    bool IsValid() const { return m_epoll >= 0 && m_wake >= 0; }

    // Queues a packet and wakes one waiting thread.
    void Queue(const CompletionPacket& packet);
    // Takes the next packet; performs pending socket transfers while it waits. False on time-out.
    bool Dequeue(CompletionPacket& packet, uint32_t milliseconds);

    // Watches `fd` once for `events` (EPOLLIN/EPOLLOUT), reporting them for socket `socketId`. The
    // caller holds the socket's lock; `registered` is the socket's own record of whether the fd is
    // known to this port's epoll.
    void Arm(int fd, uint64_t socketId, uint32_t events, bool& registered);
    // Forgets `fd` (before it is closed or replaced).
    void Disarm(int fd, bool& registered);

private:
    void Wake();

    int m_epoll = -1;
    int m_wake = -1;
    std::mutex m_mutex;
    std::condition_variable m_available;
    std::deque<CompletionPacket> m_queue;
    bool m_polling = false;
};

// Performs what became possible on socket `socketId` (events as epoll reports them). Defined with
// the sockets; called by a thread waiting on a port, without the port's lock.
void HandleSocketEvents(uint64_t socketId, uint32_t events);

} // namespace OS
