/*
 * Owns a completion port and the worker threads that drain it, and shares one manager process-wide
 * through a reference count under g_managerMutex. Handlers are associated with their address as
 * the completion key. Post queues a completion, and PostStop queues one with key 0 and no
 * operation.
 */
#include "net/CPSocketManager.h"

#include "kernel/Assert.h"
#include "net/CPHandler.h"
#include "net/CPWorkerThread.h"
#include "net/IOOperation.h"

#include <mutex>

CPSocketManager::CPSocketManager(uint32_t workerCount)
    : IOCompletionPort(workerCount), m_workerCount(workerCount)
{
    for (uint32_t i = 0; i < workerCount; ++i)
        AddWorker();
}

void CPSocketManager::AddWorker()
{
    auto* worker = new CPWorkerThread(*this);
    // A worker that fails to start is joined and deleted, so fewer workers than requested may run.
    if (!worker->Start()) {
        worker->StopAndJoin();
        delete worker;
        return;
    }
    Kiln::ScopedLock lock(m_section);
    m_workers.push_back(worker);
}

CPSocketManager::~CPSocketManager()
{
    std::vector<CPWorkerThread*> workers;
    {
        Kiln::ScopedLock lock(m_section);
        workers.swap(m_workers);
    }
    // One stop completion is posted per worker taken out, and all are posted before any join.
    for (size_t i = 0; i < workers.size(); ++i)
        PostStop();
    for (CPWorkerThread* worker : workers) {
        worker->StopAndJoin();
        delete worker;
    }
}

bool CPSocketManager::Register(CPHandler& handler)
{
    Kiln::ScopedLock lock(m_section);
    OS::AssociateSocket(m_iocpHandle, handler.GetHandle(), reinterpret_cast<uintptr_t>(&handler));
    handler.SetManager(this);
    return true;
}

bool CPSocketManager::Post(CPHandler* handler, uint32_t bytes, IOOperation* operation)
{
    // The state is set before queueing because a worker may take the completion as soon as it is
    // posted.
    if (operation != nullptr)
        operation->SetState(IOOperation::STATE_POSTED);
    OS::PostCompletion(m_iocpHandle, bytes, reinterpret_cast<uintptr_t>(handler), operation);
    return true;
}

void CPSocketManager::PostStop()
{
    OS::PostCompletion(m_iocpHandle, 0, 0, nullptr);
}

namespace {
std::mutex g_managerMutex;
CPSocketManager* g_socketManager = nullptr;
uint32_t g_socketManagerReferences = 0;
} // namespace

CPSocketManager* AcquireSocketManager(uint32_t workerCount)
{
    std::lock_guard<std::mutex> lock(g_managerMutex);
    // Only the first acquire builds the manager and later counts are ignored, so Acquire(4) then
    // Acquire(2) leaves one manager with four workers and two references.
    if (g_socketManagerReferences++ == 0)
        g_socketManager = new CPSocketManager(workerCount);
    return g_socketManager;
}

void ReleaseSocketManager()
{
    std::lock_guard<std::mutex> lock(g_managerMutex);
    VexaUtil::Assert(g_socketManagerReferences > 0, "g_socketManagerReferences > 0");
    if (--g_socketManagerReferences == 0) {
        delete g_socketManager;
        g_socketManager = nullptr;
    }
}

CPSocketManager* GetSocketManager()
{
    std::lock_guard<std::mutex> lock(g_managerMutex);
    return g_socketManager;
}
