// One request to the completion-port worker: a connect, accept, read, write or disconnect of a
// socket, from the userland thread that starts it, through the worker that performs it, back to the
// userland thread that waits for it. The worker finds the operation from the address of its
// overlapped structure.
//
// The state only moves along these transitions; any other is an invariant failure (the assertion
// ends the process):
//   STATE_UNUSED or STATE_CAUGHT -> STATE_POSTED        (before every post or overlapped call)
//   STATE_POSTED -> STATE_FAILEDPOST                    (the overlapped call failed at once)
//   STATE_POSTED -> STATE_CAUGHT                        (dequeued by the worker)
//   STATE_CAUGHT or STATE_FAILEDPOST -> STATE_SIGNALLED (Signal)
//   STATE_UNUSED or STATE_SIGNALLED -> STATE_COMPLETE   (Wait returned)
//   STATE_COMPLETE or STATE_UNUSED -> STATE_DESTROYED   (destructor)
//
// Lengths are 32-bit: one operation moves at most 4 GiB - 1 bytes, as one buffer read or write does.
#pragma once

#include "kernel/OSHandle.h"
#include "kernel/VexaResult.h"
#include "platform/OverlappedSocket.h"

#include <atomic>
#include <cstdint>

class CPHandler;

class IOOperation : public OS::Overlapped
{
public:
    enum Kind : uint32_t {
        IO_TCP_Invalid = 0,
        IO_TCP_StartConnect = 1,    // posted by a userland thread
        IO_TCP_Connect = 2,         // ConnectEx pending
        IO_TCP_StartAccept = 3,     // posted by a userland thread
        IO_TCP_Accept = 4,          // AcceptEx pending
        IO_TCP_Read = 5,            // WSARecv pending
        IO_TCP_Write = 6,           // WSASend pending
        IO_TCP_StartRead = 7,       // posted by a userland thread (or re-posted after WSAENOBUFS)
        IO_TCP_StartWrite = 8,      // posted by a userland thread (or re-posted)
        IO_TCP_StartDisconnect = 9, // posted by a userland thread
        IO_TCP_Disconnect = 10,     // DisconnectEx or TransmitFile pending
    };

    enum State : uint32_t {
        STATE_UNUSED = 0,
        STATE_POSTED = 1,
        STATE_FAILEDPOST = 2,
        STATE_CAUGHT = 3,
        STATE_SIGNALLED = 4,
        STATE_COMPLETE = 5,
        STATE_DESTROYED = 6,
    };

    // Called by Signal with the handler and the operation, on the worker thread.
    using CompletionCallback = void (*)(CPHandler* handler, IOOperation* operation);

    // Everything zero, STATE_UNUSED, a new manual-reset event that is not signalled. With autoDelete
    // the operation deletes itself after Signal.
    explicit IOOperation(bool autoDelete = false);
    // Asserts STATE_COMPLETE or STATE_UNUSED; closes the event; frees an attached buffer (delete[]).
    virtual ~IOOperation();
    IOOperation(const IOOperation&) = delete;
    IOOperation& operator=(const IOOperation&) = delete;

    // Finishes the operation on the worker (or, without an event, anywhere): with an event
    // STATE_CAUGHT or STATE_FAILEDPOST -> STATE_SIGNALLED, without one STATE_UNUSED or
    // STATE_SIGNALLED -> STATE_COMPLETE; sets finished, calls the completion callback, sets the event,
    // and, when the operation deletes itself, completes it (nobody waits for it) and deletes it.
    virtual void Signal(CPHandler* handler);

    // Waits for the event without limit, then STATE_UNUSED or STATE_SIGNALLED -> STATE_COMPLETE.
    void Wait();

    // Moves to `state`, asserting that the transition is one of the table above.
    void SetState(State state);
    bool IsInState(State state) const { return m_state.load() == state; }
    State GetState() const { return m_state.load(); }

    // Attaches the caller's buffer: done, transferred and the WSABUF length become 0.
    void SetBuffer(void* buffer, uint32_t capacity);
    // Bytes to transfer in total; the WSABUF length becomes done.
    void SetWanted(uint32_t wanted);
    // Detaches the buffer, so that the destructor frees nothing.
    void ClearBuffer();

    // The outcome, set by the worker before Signal.
    VEXARESULT m_error = VEXARESULT_OK;
    // The Windows or Winsock error behind m_error.
    uint32_t m_systemError = 0;
    // Bytes reported by the latest completion.
    uint32_t m_transferred = 0;
    // Kind.
    uint32_t m_operation = IO_TCP_Invalid;
    bool m_autoDelete = false;
    std::atomic<bool> m_finished{false};
    OS::Handle m_event = nullptr;
    CompletionCallback m_completionCallback = nullptr;
    OS::SocketBuffer m_wsabuf;
    CPHandler* m_handler = nullptr;
    uint32_t m_capacity = 0;
    uint32_t m_wanted = 0;
    uint32_t m_done = 0;
    char* m_buffer = nullptr;

    // The operation that owns an overlapped structure handed back by the port.
    static IOOperation* FromOverlapped(OS::Overlapped* overlapped)
    {
        return static_cast<IOOperation*>(overlapped);
    }

private:
    std::atomic<State> m_state{STATE_UNUSED};
};
