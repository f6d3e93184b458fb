// An overlapped TCP socket served by the socket manager's worker.
//
// Userland threads (any thread but the worker) start operations: StartConnect, StartRead,
// StartWrite, StartAccept and StartDisconnect only post the operation to the worker and return; the
// caller then waits on the operation (IOOperation::Wait). The worker performs the socket calls in
// OnCompletion and the response handlers, continuing partial transfers until the operation's wanted
// count has moved, an error occurred or the peer closed, and signals the operation at the end. Its
// outcome is in the operation's m_error (a VEXARESULT, see net/SocketError.h) and m_systemError.
//
// Userland bookkeeping: per socket, one thread at a time may have operations of a userland
// operation class in flight (receive: bind, listen, connect, accept, read; send: write); nested use
// by the same thread is counted. Reading and writing may go on from two threads at once. A second
// thread that begins an operation of a class held by another thread is an invariant failure that
// ends the process ("wasThreadID == -1 || wasThreadID == myThreadID").
//
// Close may be called from any userland thread while another one waits: the pending call is
// aborted and its operation ends with VEXARESULT_ABORTED, or, when the worker makes its next call
// on the closed socket, with VEXARESULT_INVALID_STATE.
#pragma once

#include "kernel/VexaResult.h"
#include "net/CPHandler.h"
#include "net/IPv4Address.h"

#include <atomic>
#include <cstdint>

enum UserlandOperationClass : uint32_t {
    USERLAND_OPERATION_CLASS_RECEIVE = 0, // bind, listen, connect, accept, read
    USERLAND_OPERATION_CLASS_SEND = 1,    // write
    USERLAND_OPERATION_CLASS_MAX = 2,
};

class TCPSocket : public CPHandler
{
public:
    // Options of Bind.
    enum BindOption : uint32_t {
        BIND_PLAIN = 0,
        BIND_EXCLUSIVE_ADDRESS = 1, // SO_EXCLUSIVEADDRUSE first
        BIND_REUSE_ADDRESS = 2,     // SO_REUSEADDR first
    };

    TCPSocket() = default;

    // Worker thread: dispatches a completion by operation kind and signals the operation when the
    // response handler has finished it.
    bool OnCompletion(IOOperation& operation, uint32_t error) override;
    OS::SOCKET GetHandle() override { return m_socket.load(); }
    // Closes the socket abortively.
    ~TCPSocket() override;

    // Makes the socket and registers it with the manager; false when the system refuses a socket.
    // Asserts that no socket exists yet.
    virtual bool Create(CPSocketManager& manager);
    // Posts a connect to `address`. The socket must be bound (Bind with address 0 is enough).
    virtual void StartConnect(const IPv4Address& address, IOOperation& operation);
    // Posts a receive of the operation's wanted count into its buffer.
    virtual void StartRead(IOOperation& operation);
    // Posts a send of the operation's wanted count from its buffer.
    virtual void StartWrite(IOOperation& operation);
    // Posts a graceful disconnect.
    virtual void StartDisconnect(IOOperation& operation);
    // Worker-thread response handlers: true when the operation is finished, false when a new
    // overlapped call is in flight for it.
    virtual bool AcceptResponse(IOOperation& operation, uint32_t error);
    virtual bool ConnectResponse(IOOperation& operation, uint32_t error);
    virtual bool RecvResponse(IOOperation& operation, uint32_t error);
    virtual bool SendResponse(IOOperation& operation, uint32_t error);
    virtual bool DisconnectResponse(IOOperation& operation, uint32_t error);

    // Posts an accept of the next connection of `listening` (a bound, listening socket registered with
    // the same manager) into this socket, which must be created and not connected.
    void StartAccept(TCPSocket& listening, IOOperation& operation);

    // Abortive close (zero linger: the peer sees a reset); the socket becomes INVALID_SOCKET. Any
    // userland thread, also while another one waits for an operation of this socket.
    void Close();
    // Binds (class receive). Errors are mapped.
    VEXARESULT Bind(const IPv4Address& address, BindOption option);
    // Listens (class receive). Errors are mapped.
    VEXARESULT Listen(int backlog);

    // Userland bookkeeping around the start and wait of an operation (see above).
    void BeginUserlandOperation(UserlandOperationClass userlandOperationClass);
    void EndUserlandOperation(UserlandOperationClass userlandOperationClass);
    // Whether some class has a current thread.
    bool IsUserlandSocketOperationInProgress() const;

    // Whether a read that has received some bytes ends with VEXARESULT_PARTIAL at once, instead of
    // waiting for the rest. Set by the reader before StartRead.
    void SetAllowPartialReads(bool allow) { m_allowPartialReads.store(allow ? 1u : 0u); }

    const IPv4Address& GetLocalAddress() const { return m_localAddress; }
    const IPv4Address& GetRemoteAddress() const { return m_remoteAddress; }

private:
    // Issues an overlapped call prepared by the caller: moves the operation to STATE_POSTED; true when
    // it is in flight, false with `error` set when it failed at once (STATE_FAILEDPOST).
    bool Issued(IOOperation& operation, uint32_t result, uint32_t& error);
    // Sets the operation's outcome from `error` and returns true (finished).
    static bool Fail(IOOperation& operation, uint32_t error);
    // Issues the receive or send of the operation's remaining bytes. True when that call, or after
    // WSAENOBUFS a re-post of the operation, is in flight; false with `error` set when it failed at once.
    bool IssueRest(IOOperation& operation, bool receive, uint32_t& error);

    std::atomic<OS::SOCKET> m_socket{OS::INVALID_SOCKET};
    OS::SOCKET m_listeningSocket = OS::INVALID_SOCKET;
    std::atomic<uint32_t> m_allowPartialReads{0};
    IPv4Address m_localAddress;
    IPv4Address m_remoteAddress;
    unsigned char m_acceptAddresses[64] = {};
    std::atomic<uint32_t> m_currentUserlandThread[USERLAND_OPERATION_CLASS_MAX] = {0xFFFFFFFF, 0xFFFFFFFF};
    int32_t m_userlandOperationCount[USERLAND_OPERATION_CLASS_MAX] = {0, 0};
};

// Looks the socket extension functions up through `socket`, once per process.
void LoadSocketExtensions(OS::SOCKET socket);
