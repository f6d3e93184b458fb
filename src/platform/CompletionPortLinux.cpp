/*
 * Implements the port functions with one CompletionPortObject per port: a mutex-guarded deque of
 * packets, plus epoll and an eventfd for socket readiness. Queue appends a packet and signals the
 * condition variable; while a thread is polling, it also writes the eventfd so that epoll_wait
 * returns. In Dequeue, only one thread at a time polls epoll, with the lock released, and hands
 * each socket event to HandleSocketEvents, which may queue packets through Queue. The other
 * threads wait on the condition variable. Arm registers socket descriptors one-shot, so each
 * readiness report needs a new Arm.
 */
#include "platform/CompletionPortObjectLinux.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

namespace OS {

namespace {
// The wake-up descriptor's tag in epoll; socket ids start at 1.
constexpr uint64_t WAKE_TAG = 0;
} // namespace

CompletionPortObject::CompletionPortObject()
{
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // If either descriptor fails, IsValid is false, CreateCompletionPort deletes the object, and
    // the destructor closes whichever one was opened.
    if (m_epoll >= 0 && m_wake >= 0) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = WAKE_TAG;
        if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &event) != 0) {
            ::close(m_wake);
            m_wake = -1;
        }
    }
}

CompletionPortObject::~CompletionPortObject()
{
    if (m_wake >= 0)
        ::close(m_wake);
    if (m_epoll >= 0)
        ::close(m_epoll);
}

void CompletionPortObject::Wake()
{
    const uint64_t one = 1;
    // A full counter already wakes the poller; nothing to do when the write fails.
    [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof(one));
}

void CompletionPortObject::Queue(const CompletionPacket& packet)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.push_back(packet);
    m_available.notify_one();
    // The poller is not waiting on the condition variable but may be blocked in epoll_wait; the
    // eventfd write makes it return and loop back to the queue.
    if (m_polling)
        Wake();
}

bool CompletionPortObject::Dequeue(CompletionPacket& packet, uint32_t milliseconds)
{
    using Clock = std::chrono::steady_clock;
    const bool forever = milliseconds == 0xFFFFFFFF;
    // The deadline is ignored when waiting forever; with 0 milliseconds, an empty queue returns
    // false at once, without polling.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : milliseconds);
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        if (!m_queue.empty()) {
            packet = m_queue.front();
            m_queue.pop_front();
            return true;
        }
        int timeout = -1;
        if (!forever) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            // The remaining time rounds down, so with 0.4 ms left this returns false instead of
            // polling.
            if (left.count() <= 0)
                return false;
            timeout = static_cast<int>(left.count());
        }
        // m_polling keeps at most one thread per port inside epoll_wait.
        if (m_polling) {
            // Another thread watches the sockets; it wakes us when it has queued something.
            if (forever)
                m_available.wait(lock);
            else
                m_available.wait_until(lock, deadline);
            continue;
        }
        m_polling = true;
        // The lock is dropped so that Queue and other waiters are not blocked during epoll_wait,
        // and HandleSocketEvents runs without the port lock.
        lock.unlock();
        epoll_event events[64];
        // On an error such as EINTR, count is -1, no events are handled, and the loop checks the
        // queue and deadline again.
        const int count = ::epoll_wait(m_epoll, events, 64, timeout);
        for (int i = 0; i < count; ++i) {
            if (events[i].data.u64 == WAKE_TAG) {
                uint64_t value = 0;
                // Reading the eventfd resets its counter to zero, so the next epoll_wait can block
                // again.
                [[maybe_unused]] const ssize_t got = ::read(m_wake, &value, sizeof(value));
            } else {
                HandleSocketEvents(events[i].data.u64, events[i].events);
            }
        }
        lock.lock();
        m_polling = false;
        // Let a thread that waited while we polled take over the watch.
        m_available.notify_all();
    }
}

void CompletionPortObject::Arm(int fd, uint64_t socketId, uint32_t events, bool& registered)
{
    epoll_event event{};
    // With EPOLLONESHOT, epoll disables the descriptor after one report until it is re-armed with
    // EPOLL_CTL_MOD.
    event.events = events | EPOLLONESHOT;
    event.data.u64 = socketId;
    if (registered) {
        if (::epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &event) == 0)
            return;
    }
    // If MOD fails, ADD is tried. EEXIST means epoll already knows the descriptor although
    // `registered` said otherwise, so MOD is tried once more.
    if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) == 0)
        registered = true;
    else if (errno == EEXIST && ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &event) == 0)
        registered = true;
}

void CompletionPortObject::Disarm(int fd, bool& registered)
{
    if (registered)
        ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
    registered = false;
}

// The thread count is ignored; any number of threads may wait on the port.
PortHandle CreateCompletionPort(uint32_t /*concurrentThreads*/)
{
    auto* port = new CompletionPortObject();
    if (!port->IsValid()) {
        delete port;
        return INVALID_PORT_HANDLE;
    }
    return port;
}

void CloseCompletionPort(PortHandle port)
{
    delete port;
}

bool PostCompletion(PortHandle port, uint32_t bytes, uintptr_t key, Overlapped* overlapped)
{
    if (port == INVALID_PORT_HANDLE)
        return false;
    port->Queue(CompletionPacket{bytes, key, overlapped, 0});
    return true;
}

uint32_t GetQueuedCompletion(PortHandle port, uint32_t& bytes, uintptr_t& key, Overlapped*& overlapped,
                             uint32_t milliseconds)
{
    bytes = 0;
    key = 0;
    overlapped = nullptr;
    if (port == INVALID_PORT_HANDLE)
        return ERROR_INVALID_HANDLE;
    CompletionPacket packet;
    if (!port->Dequeue(packet, milliseconds))
        return WAIT_TIMEOUT_ERROR;
    bytes = packet.bytes;
    key = packet.key;
    overlapped = packet.overlapped;
    // Posted packets carry error 0.
    return packet.error;
}

} // namespace OS
