// The completion-port worker: one thread that takes every completion packet of its manager's port
// and hands it to the operation's handler. It alone performs the overlapped socket calls.
//
// Process-wide, the id of the running worker tells threads apart: IsInIOCPThread on the worker,
// IsInUserlandThread on every other thread.
#pragma once

#include "kernel/OSThread.h"

#include <cstdint>

class CPSocketManager;

// True on the completion-port worker thread.
bool IsInIOCPThread();
// True on any thread but the worker.
bool IsInUserlandThread();

class CPWorkerThread
{
public:
    explicit CPWorkerThread(CPSocketManager& manager);
    // The thread must have been stopped (StopAndJoin) or never started.
    virtual ~CPWorkerThread();
    CPWorkerThread(const CPWorkerThread&) = delete;
    CPWorkerThread& operator=(const CPWorkerThread&) = delete;

    // Starts the worker loop; false when the thread cannot be made.
    bool Start();
    // Posts a stop packet and waits for the thread to end. Failures are ignored.
    void StopAndJoin();

private:
    static uint32_t WorkerLoop(void* self);

    CPSocketManager& m_manager;
    OS::Thread m_thread;
    bool m_started = false;
};
