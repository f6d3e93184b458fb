/*
 * Runs each completion-port worker thread: it blocks on its manager's port, turns each packet's
 * overlapped pointer back into its IOOperation, marks it caught, stores the byte count and calls
 * the operation's handler with the packet's error. A packet with no error, no operation and key 0
 * ends the loop; StopAndJoin posts it through the manager's PostStop and then joins. While the
 * loop runs, the worker's thread id sits in a process-wide atomic, which is what IsInIOCPThread
 * compares against.
 */
#include "net/CPWorkerThread.h"

#include "kernel/Assert.h"
#include "kernel/OSException.h"
#include "kernel/Trace.h"
#include "net/CPHandler.h"
#include "net/CPSocketManager.h"
#include "net/IOOperation.h"
#include "platform/ThreadId.h"

#include <atomic>

namespace {
// Value held by the atomic while no worker loop is running.
constexpr uint32_t NO_THREAD = 0xFFFFFFFF;
std::atomic<uint32_t> g_workerThreadId{NO_THREAD};
} // namespace

bool IsInIOCPThread()
{
    return g_workerThreadId.load() == OS::GetCurrentThreadId();
}

bool IsInUserlandThread()
{
    return !IsInIOCPThread();
}

CPWorkerThread::CPWorkerThread(CPSocketManager& manager) : m_manager(manager) {}

CPWorkerThread::~CPWorkerThread() = default;

bool CPWorkerThread::Start()
{
    try {
        // StartFunction may throw instead of returning false; both paths leave m_started false, so
        // StopAndJoin on a worker that never started does nothing.
        m_started = m_thread.StartFunction(WorkerLoop, this);
    } catch (const OSException&) {
        m_started = false;
    }
    return m_started;
}

void CPWorkerThread::StopAndJoin()
{
    if (!m_started)
        return;
    // The stop packet must be queued before Join, because the loop waits with no timeout and would
    // otherwise never return.
    m_manager.PostStop();
    try {
        m_thread.Join();
    } catch (const OSException&) {
    }
    m_started = false;
}

uint32_t CPWorkerThread::WorkerLoop(void* self)
{
    CPWorkerThread& worker = *static_cast<CPWorkerThread*>(self);
    // Stored before the first wait, so calls made from handlers on this thread already see
    // IsInIOCPThread as true.
    g_workerThreadId.store(OS::GetCurrentThreadId());
    for (;;) {
        uint32_t bytes = 0;
        uintptr_t key = 0;
        OS::Overlapped* overlapped = nullptr;
        const uint32_t error =
            OS::GetQueuedCompletion(worker.m_manager.GetPortHandle(), bytes, key, overlapped, OS::INFINITE);
        // A failed dequeue with key 0 has no handler to tell, so the loop just waits again.
        if (error != 0 && key == 0)
            continue;
        if (error == 0 && overlapped == nullptr && key == 0)
            break;
        if (overlapped == nullptr) {
            // A packet for a handler without an operation: nobody could be told about it.
            VexaUtil::TraceA("CPWorkerThread::WorkerLoop> packet without operation ignored");
            continue;
        }
        IOOperation& operation = *IOOperation::FromOverlapped(overlapped);
        CPHandler* handler = operation.m_handler;
        VexaUtil::Assert(handler != nullptr, "handler != NULL");
        // Both the state and the transferred count are set before OnCompletion, so the handler
        // reads them as this packet's values.
        operation.SetState(IOOperation::STATE_CAUGHT);
        operation.m_transferred = bytes;
        handler->OnCompletion(operation, error);
    }
    g_workerThreadId.store(NO_THREAD);
    return 0;
}
