// The engine's waitable objects, used through one interface: Lock (wait, with a timeout in
// milliseconds) and Unlock. Nothing here throws; failures show in the return values, and an object
// whose creation failed has no handle and never locks. Any thread.
#pragma once

#include "kernel/OSHandle.h"

#include <cstdint>
#include <mutex>

namespace Kiln {

inline constexpr uint32_t INFINITE = OS::INFINITE;

class SyncObject
{
public:
    SyncObject() = default;
    // Closes the handle if there is one.
    virtual ~SyncObject();
    SyncObject(const SyncObject&) = delete;
    SyncObject& operator=(const SyncObject&) = delete;

    virtual OS::Handle GetHandle() const { return m_handle; }
    // Waits on the handle; true only when the object was signalled within the timeout.
    virtual bool Lock(uint32_t timeout);
    // Always false.
    virtual bool Query() { return false; }
    // False here: a plain waitable object has nothing to give back.
    virtual bool Unlock() { return false; }

protected:
    OS::Handle m_handle = nullptr;
};

// An event. Lock waits for it (an auto-reset event resets itself on the way through); Unlock
// returns true and changes nothing.
class WEvent : public SyncObject
{
public:
    WEvent(bool manualReset, bool initialState, const char* name = nullptr);

    bool Unlock() override { return true; }

    bool Set();
    // Releases the waiters of this moment (all, or one for an auto-reset event); leaves it reset.
    bool Pulse();
    bool Reset();
};

// A critical section, recursive for its owner. Lock enters (the timeout is ignored) and returns true;
// Unlock leaves, and must be called by the owner. It has no handle.
class CriticalSection : public SyncObject
{
public:
    CriticalSection();
    ~CriticalSection() override;

    bool Lock(uint32_t timeout) override;
    bool Unlock() override;

private:
    std::recursive_mutex* m_section;
};

// Locks a SyncObject for its scope. With lockNow it calls Lock(INFINITE) at once and remembers
// whether that worked; the destructor unlocks only what was locked.
class ScopedLock
{
public:
    ScopedLock(SyncObject& object, bool lockNow = true);
    ~ScopedLock();
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

    bool IsHeld() const { return m_held; }

private:
    SyncObject& m_object;
    bool m_held = false;
};

} // namespace Kiln
