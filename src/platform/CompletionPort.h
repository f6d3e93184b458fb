// The I/O completion port (the stand-in for CreateIoCompletionPort, PostQueuedCompletionStatus and
// GetQueuedCompletionStatus), built on epoll.
//
// A port is a queue of completion packets: (bytes, key, overlapped structure, error). Packets come
// from PostCompletion and from the overlapped socket calls of OverlappedSocket.h on sockets that are
// associated with the port: such a call either fails at once (no packet), or returns 0 or
// WSA_IO_PENDING, and then exactly one packet for its overlapped structure is queued when it has
// finished, also when it finished at once and also when the socket is closed while it is pending
// (error ERROR_OPERATION_ABORTED). Waiting threads take the packets in the order they were queued; a
// thread that finds the queue empty waits on epoll for the sockets' readiness and performs the
// pending transfers itself, so no other thread is involved.
//
// All functions may be called from any thread. A port must not be closed while a thread waits on
// it or a socket is still associated with it.
#pragma once

#include "platform/SocketErrors.h"

#include <cstdint>

namespace OS {

// The base of every overlapped request: the port hands back the address of this structure, and the
// caller finds its own request object from it. The stand-in keeps nothing in it.
struct Overlapped
{
    uintptr_t internal = 0;
    uintptr_t internalHigh = 0;
};

class CompletionPortObject;
using PortHandle = CompletionPortObject*;
inline const PortHandle INVALID_PORT_HANDLE = nullptr;

// A new port for up to `concurrentThreads` waiting threads (0: as many as there are processors).
// INVALID_PORT_HANDLE when the system has no room for one.
PortHandle CreateCompletionPort(uint32_t concurrentThreads);

// Closes the port. Packets still queued are dropped.
void CloseCompletionPort(PortHandle port);

// Queues a packet. False only for an invalid port.
bool PostCompletion(PortHandle port, uint32_t bytes, uintptr_t key, Overlapped* overlapped);

// Takes the next packet, waiting up to `milliseconds` (0xFFFFFFFF: without limit). The outputs are
// zeroed first. Returns 0 for a packet of a successful operation or a posted packet; the error of a
// failed operation (overlapped, key and bytes are set); WAIT_TIMEOUT_ERROR with no packet when the
// time ran out; ERROR_INVALID_HANDLE for an invalid port.
uint32_t GetQueuedCompletion(PortHandle port, uint32_t& bytes, uintptr_t& key, Overlapped*& overlapped,
                             uint32_t milliseconds);

} // namespace OS
