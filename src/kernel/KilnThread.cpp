/*
 * Runs each engine thread through the static Entry. Entry calls the body under the guard set by
 * SetThreadGuard, or else under the engine crash guard, and then clears the alive flag. A failed
 * creation leaves the handle null and the thread not alive, and Lock and Resume then return false.
 * Lock waits on the thread handle. The destructor wakes and resumes the thread and waits for it
 * before closing the handle.
 */
#include "kernel/KilnThread.h"

#include "kernel/EngineCrashGuard.h"
#include "kernel/OSException.h"
#include "platform/ProcessSpawn.h"

namespace Kiln {

namespace {

std::atomic<ThreadGuard> g_threadGuard{nullptr};

} // namespace

void SetThreadGuard(ThreadGuard guard)
{
    g_threadGuard.store(guard);
}

Thread::Thread(ThreadBody body, void* argument, bool startNow)
    : m_wakeEvent(false, false), m_body(body), m_argument(argument)
{
    try {
        m_handle = OS::CreateThreadHandle(0, Entry, this, !startNow);
    } catch (const OSException&) {
        m_handle = nullptr;
        // No body will run, so IsAlive reports false at once.
        m_alive.store(false);
    }
}

Thread::~Thread()
{
    if (m_owned && m_handle != nullptr) {
        m_wakeEvent.Set();
        Resume();
        // The wait comes after Set and Resume: a suspended thread, or a body waiting for the wake
        // event, would otherwise keep this wait from ever ending.
        Lock(INFINITE);
        try {
            OS::ThreadExitCode(m_handle);
            OS::CloseObjectHandle(m_handle);
        } catch (const OSException&) {
        }
        m_handle = nullptr;
    }
}

uint32_t Thread::Entry(void* self)
{
    Thread* thread = static_cast<Thread*>(self);
    // The guard is read once when the thread starts, so a later SetThreadGuard does not affect a
    // body already running.
    const ThreadGuard guard = g_threadGuard.load();
    const uint32_t result =
        guard != nullptr ? guard(thread->m_body, thread->m_argument) : RunInCrashGuard(thread->m_body, thread->m_argument);
    thread->m_alive.store(false);
    return result;
}

OS::Handle Thread::GetHandle() const
{
    return m_wakeEvent.GetHandle();
}

bool Thread::Lock(uint32_t timeout)
{
    if (m_handle == nullptr)
        return false;
    try {
        // True only when the wait ended because the thread finished, and false on timeout or an OS
        // error.
        return OS::WaitHandle(m_handle, timeout) == OS::WAIT_OBJECT_0;
    } catch (const OSException&) {
        return false;
    }
}

bool Thread::Resume()
{
    if (m_handle == nullptr)
        return false;
    try {
        OS::ResumeThreadHandle(m_handle);
        return true;
    } catch (const OSException&) {
        return false;
    }
}

bool Thread::SetPriority(int /*priority*/)
{
    return m_handle != nullptr;
}

bool IsProcessRunning(pid_t processId)
{
    return OS::IsProcessAlive(processId);
}

} // namespace Kiln
