// The socket manager: a completion port with its worker threads, and the registry of the handlers
// whose completions arrive there. One manager exists per process while anybody holds a reference
// (AcquireSocketManager / ReleaseSocketManager); the first reference makes it, the last one stops
// its workers and closes the port.
#pragma once

#include "kernel/SyncObject.h"
#include "net/IOCompletionPort.h"

#include <cstdint>
#include <vector>

class CPHandler;
class CPWorkerThread;
class IOOperation;

class CPSocketManager : public IOCompletionPort
{
public:
    // A port for `workerCount` threads and that many workers. A worker that cannot be started is
    // dropped and construction goes on.
    explicit CPSocketManager(uint32_t workerCount);
    // Stops and joins every worker, then closes the port. No socket may still be registered.
    virtual ~CPSocketManager();

    // Associates the handler's handle with the port (key: the handler) and records this manager in
    // the handler. True.
    bool Register(CPHandler& handler);
    // Queues a packet for `handler`; a given operation moves to STATE_POSTED first. True.
    bool Post(CPHandler* handler, uint32_t bytes, IOOperation* operation);
    // Queues the stop packet that ends one worker's loop.
    void PostStop();

    uint32_t GetWorkerCount() const { return m_workerCount; }

private:
    void AddWorker();

    std::vector<CPWorkerThread*> m_workers;
    uint32_t m_workerCount;
    Kiln::CriticalSection m_section;
};

// The process-wide manager: the first call makes it with `workerCount` workers, later calls only
// count. Returns it. Any thread.
CPSocketManager* AcquireSocketManager(uint32_t workerCount);
// Gives one reference back; the last one destroys the manager. Not on the worker thread.
void ReleaseSocketManager();
// The process-wide manager, null while nobody holds a reference.
CPSocketManager* GetSocketManager();
