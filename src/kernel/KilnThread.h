// The engine's thread: a SyncObject whose Lock waits for the thread to end. The body gets one
// pointer argument and returns a 32-bit result. The thread can start suspended; a wake event
// (auto-reset, GetHandle) lets its owner ask a long-running body to stop.
//
// The object must outlive its thread; an owning Kiln::Thread guarantees that, because its destructor
// signals the wake event, resumes a suspended thread and waits for the body to return. Nothing throws.
#pragma once

#include "kernel/SyncObject.h"

#include <atomic>
#include <cstdint>
#include <sys/types.h>

namespace Kiln {

using ThreadBody = uint32_t (*)(void* argument);

// How the engine runs every thread body: by default inside the engine crash guard
// (kernel/EngineCrashGuard.h), which runs no body at all once the engine has failed fatally. A guard
// set here runs in its place (null restores the crash guard).
using ThreadGuard = uint32_t (*)(ThreadBody body, void* argument);
void SetThreadGuard(ThreadGuard guard);

class Thread : public SyncObject
{
public:
    // Makes the thread; it stays suspended until Resume unless startNow. IsValid tells whether it exists.
    Thread(ThreadBody body, void* argument, bool startNow);
    ~Thread() override;

    // The wake event's handle; wait on it in the body.
    OS::Handle GetHandle() const override;
    // Waits for the body to return; true when it has.
    bool Lock(uint32_t timeout) override;
    bool Unlock() override { return false; }

    bool Resume();
    // Thread priorities are left to the system here; always true for an existing thread.
    bool SetPriority(int priority);
    bool IsValid() const { return m_handle != nullptr; }
    // True from construction until the body has returned.
    bool IsAlive() const { return m_alive.load(); }
    // Signals the wake event.
    bool Wake() { return m_wakeEvent.Set(); }

private:
    static uint32_t Entry(void* self);

    WEvent m_wakeEvent;
    bool m_owned = true;
    std::atomic<bool> m_alive{true};
    ThreadBody m_body;
    void* m_argument;
};

// True only while a process with this id runs (a process that has ended but not been reaped counts
// as ended).
bool IsProcessRunning(pid_t processId);

} // namespace Kiln
