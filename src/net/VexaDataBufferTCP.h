// A TCP connection as a blocking data buffer: ReadData and WriteData move exactly the requested bytes
// (or fail), performed by the socket manager's worker while the calling thread waits.
//
// Results: VEXARESULT_OK; VEXARESULT_INVALID_STATE without a socket, on a second Connect, or after an
// abortive Disconnect; VEXARESULT_ABORTED when the peer closed before all bytes came, or when an
// abortive Disconnect from another thread ended the wait; VEXARESULT_PARTIAL when partial reads are
// allowed and a read ended with fewer bytes; VEXARESULT_CONNECTION_REFUSED, VEXARESULT_CONNECTION_LOST
// and the other codes of net/SocketError.h for failures of the system.
//
// Threads: any threads but the worker. One thread at a time may read (and connect), another one at a
// time may write; a second reader while a read is in flight is an invariant failure that ends the
// process. Disconnect may come from any thread at any time: the lock is held only while an operation
// starts or the socket closes, never while waiting.
//
// Each buffer holds a reference to the process-wide socket manager (one worker thread) for its
// lifetime.
#pragma once

#include "kernel/SyncObject.h"
#include "kernel/VexaDataBuffer.h"
#include "net/IPv4Address.h"

#include <atomic>
#include <cstdint>

class TCPSocket;

class VexaDataBufferTCP : public VexaDataBuffer
{
public:
    VexaDataBufferTCP();
    // Closes the socket abortively and gives the manager reference back.
    ~VexaDataBufferTCP() override;

    // Binds to any local address, then connects. VEXARESULT_INVALID_STATE when already connected (no
    // network traffic) or without a socket.
    VEXARESULT Connect(const IPv4Address& address);
    // Server side: binds to `address` (reusing a recently used one) and listens. The buffer then only
    // serves Accept; reading from it fails. VEXARESULT_INVALID_STATE when connected or listening.
    VEXARESULT Listen(const IPv4Address& address, int backlog);
    // Server side: waits for the next connection of `listener` (a listening buffer) and makes this
    // buffer, which must be new, that connection. An abortive Disconnect of the listener from another
    // thread ends the wait with VEXARESULT_ABORTED.
    VEXARESULT Accept(VexaDataBufferTCP& listener);
    // Gracefully: sends our end of the connection and waits for that to finish. Abortively: closes
    // the socket at once (the peer sees a reset), which ends a read or write waiting in another
    // thread. Either way the buffer counts as not connected afterwards and is not used again.
    void Disconnect(bool abortive);
    bool IsConnected() const;
    // Whether later reads end with VEXARESULT_PARTIAL as soon as some bytes have come.
    void SetPartialReads(bool allow) { m_allowPartialReads = allow; }

    // 0: a connection has no size.
    uint64_t GetSize() const override { return 0; }
    // VEXARESULT_NOT_SUPPORTED.
    VEXARESULT SetSize(uint64_t size) override;
    // The bytes received so far.
    uint64_t GetPosition() const override { return m_received.load(); }
    // VEXARESULT_NOT_SUPPORTED.
    VEXARESULT SetPosition(uint64_t position) override;
    VEXARESULT WriteData(const void* data, uint32_t length) override;
    VEXARESULT ReadData(void* buffer, uint32_t length) override;
    void Flush() override {}

    // The socket's local address after Connect, Listen or Accept; the peer's after Connect or Accept.
    IPv4Address GetLocalAddress() const;
    IPv4Address GetRemoteAddress() const;

private:
    Kiln::CriticalSection m_section;
    TCPSocket* m_socket = nullptr;
    std::atomic<uint64_t> m_received{0};
    bool m_allowPartialReads = false;
    std::atomic<bool> m_connected{false};
    bool m_listening = false;
};
