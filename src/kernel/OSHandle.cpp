/*
 * Emulates Win32 threads, events and mutexes with std::mutex and condition variables. Each object
 * is a Waitable whose address serves as its Handle, and HandleTable maps that address to a
 * shared_ptr, so a handle is valid only while it is listed. Every free function looks the object
 * up first. It throws OSException when the handle is unknown or, through FindAs, of another kind.
 * WaitHandle dispatches to the object's own Wait.
 */
#include "kernel/OSHandle.h"

#include "kernel/OSException.h"
#include "platform/FatalSignals.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unordered_map>

namespace OS {

class Waitable
{
public:
    virtual ~Waitable() = default;
    // WAIT_OBJECT_0 or WAIT_TIMEOUT.
    virtual uint32_t Wait(uint32_t milliseconds) = 0;
};

namespace {

// Waits on `condition` until `ready()` or the time is up; INFINITE waits without limit.
template <typename Ready>
bool WaitUntil(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, uint32_t milliseconds,
               Ready ready)
{
    // INFINITE is an ordinary value with all bits set, so it is caught here instead of becoming a
    // huge duration.
    if (milliseconds == INFINITE) {
        condition.wait(lock, ready);
        return true;
    }
    return condition.wait_for(lock, std::chrono::milliseconds(milliseconds), ready);
}

// m_signalled is the set state. m_pulses counts pulses so that a waiter can tell one that came
// after it began waiting. m_pulseTokens lets a single auto-reset waiter through a pulse.
class EventObject : public Waitable
{
public:
    EventObject(bool manualReset, bool initialState) : m_manualReset(manualReset), m_signalled(initialState)
    {
    }

    uint32_t Wait(uint32_t milliseconds) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Only a pulse after this point may release this waiter.
        const uint64_t pulse = m_pulses;
        ++m_waiters;
        const bool woken = WaitUntil(m_condition, lock, milliseconds, [&] {
            return m_signalled || (m_pulses != pulse && (m_manualReset || m_pulseTokens > 0));
        });
        --m_waiters;
        if (!woken)
            return WAIT_TIMEOUT;
        // Released by a pulse: an auto-reset event spends the pulse's one token, so the other
        // waiters woken with it find none and sleep again.
        if (!m_signalled) {
            if (!m_manualReset)
                --m_pulseTokens;
        } else if (!m_manualReset) {
            // The first auto-reset waiter through clears the state, so one Set lets one wait
            // succeed.
            m_signalled = false;
        }
        return WAIT_OBJECT_0;
    }

    void Set()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_signalled = true;
        if (m_manualReset)
            m_condition.notify_all();
        else
            m_condition.notify_one();
    }

    void Reset()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_signalled = false;
    }

    void Pulse()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_signalled = false;
        if (m_waiters == 0)
            return;
        ++m_pulses;
        if (m_manualReset) {
            m_condition.notify_all();
        } else {
            // Example: three waiters wake; the first to take the mutex drops the token to 0, and
            // the other two wait on.
            m_pulseTokens = 1;
            m_condition.notify_all();
        }
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    const bool m_manualReset;
    bool m_signalled;
    int m_waiters = 0;
    uint64_t m_pulses = 0;
    int m_pulseTokens = 0;
};

// m_owner is the holding thread and m_count its nesting depth; 0 means the mutex is free.
class MutexObject : public Waitable
{
public:
    uint32_t Wait(uint32_t milliseconds) override
    {
        const std::thread::id self = std::this_thread::get_id();
        std::unique_lock<std::mutex> lock(m_mutex);
        // The owner re-entering only deepens the count, without waiting, even under a 0 ms limit.
        if (m_count > 0 && m_owner == self) {
            ++m_count;
            return WAIT_OBJECT_0;
        }
        if (!WaitUntil(m_condition, lock, milliseconds, [&] { return m_count == 0; }))
            return WAIT_TIMEOUT;
        m_owner = self;
        m_count = 1;
        return WAIT_OBJECT_0;
    }

    bool Release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_count == 0 || m_owner != std::this_thread::get_id())
            return false;
        // Acquired twice, the mutex is freed, and one waiter woken, only by the second release.
        if (--m_count == 0) {
            m_owner = std::thread::id();
            m_condition.notify_one();
        }
        return true;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    std::thread::id m_owner;
    int m_count = 0;
};

// Shared by the handle and the running thread; m_ended and m_exitCode are set once, when the
// function returns.
class ThreadObject : public Waitable
{
public:
    ThreadObject(ThreadFunction function, void* argument, bool suspended)
        : m_function(function), m_argument(argument), m_suspended(suspended)
    {
    }

    uint32_t Wait(uint32_t milliseconds) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return WaitUntil(m_condition, lock, milliseconds, [&] { return m_ended; }) ? WAIT_OBJECT_0
                                                                                   : WAIT_TIMEOUT;
    }

    void Resume()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_suspended = false;
        m_condition.notify_all();
    }

    uint32_t ExitCode()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_ended ? m_exitCode : STILL_ACTIVE;
    }

    // The new thread's whole life.
    void Body()
    {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // A suspended thread parks here, before its function runs, until Resume.
            m_condition.wait(lock, [&] { return !m_suspended; });
        }
        const uint32_t result = m_function(m_argument);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_exitCode = result;
        m_ended = true;
        m_condition.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    const ThreadFunction m_function;
    void* const m_argument;
    bool m_suspended;
    bool m_ended = false;
    uint32_t m_exitCode = STILL_ACTIVE;
};

// Open handles. A handle is valid while it is listed here; the objects are shared with running
// threads, so that closing a thread's handle does not pull its object away.
class HandleTable
{
public:
    static HandleTable& Get()
    {
        // Never destroyed: handles may still be used by static destructors and detached threads.
        static HandleTable* table = new HandleTable;
        return *table;
    }

    // The address stays unique while listed, since the table's shared_ptr keeps the object alive.
    Handle Add(std::shared_ptr<Waitable> object)
    {
        Handle handle = object.get();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_objects.emplace(handle, std::move(object));
        return handle;
    }

    // The object behind a handle; throws when the handle is not open.
    std::shared_ptr<Waitable> Find(Handle handle)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_objects.find(handle);
        if (it == m_objects.end())
            throw OSException();
        return it->second;
    }

    void Remove(Handle handle)
    {
        // Declared before the lock, so it is destroyed after the lock is released: the object's
        // destructor runs outside the table's mutex.
        std::shared_ptr<Waitable> object;
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_objects.find(handle);
        if (it == m_objects.end())
            throw OSException();
        object = std::move(it->second);
        m_objects.erase(it);
    }

private:
    std::mutex m_mutex;
    std::unordered_map<Handle, std::shared_ptr<Waitable>> m_objects;
};

template <typename Object> std::shared_ptr<Object> FindAs(Handle handle)
{
    // A handle of another kind, e.g. a mutex given to SetEventHandle, fails the cast and throws.
    std::shared_ptr<Object> object = std::dynamic_pointer_cast<Object>(HandleTable::Get().Find(handle));
    if (!object)
        throw OSException();
    return object;
}

// Takes ownership of the heap record from CreateThreadHandle; freeing it after Body drops the
// thread's reference.
extern "C" void* ThreadEntry(void* record)
{
    // The record keeps the object alive for as long as the thread runs.
    std::unique_ptr<std::shared_ptr<ThreadObject>> owner(static_cast<std::shared_ptr<ThreadObject>*>(record));
    // A stack overflow in this thread must still reach the crash handler, which runs on the
    // thread's own alternate stack.
    OS::EnsureAlternateSignalStack();
    (*owner)->Body();
    return nullptr;
}

} // namespace

Handle CreateThreadHandle(size_t stackSize, ThreadFunction function, void* argument, bool suspended)
{
    if (function == nullptr)
        throw OSException();
    auto object = std::make_shared<ThreadObject>(function, argument, suspended);
    // The thread's own reference; this unique_ptr owns it until pthread_create succeeds, so a
    // failed start frees it.
    auto record = std::make_unique<std::shared_ptr<ThreadObject>>(object);

    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        throw OSException();
    // Detached: nobody joins. Ends are seen through ThreadObject, and closing the handle leaves
    // the thread running.
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    if (stackSize != 0)
        pthread_attr_setstacksize(&attributes, std::max<size_t>(stackSize, PTHREAD_STACK_MIN));
    pthread_t thread;
    const int rc = pthread_create(&thread, &attributes, ThreadEntry, record.get());
    pthread_attr_destroy(&attributes);
    if (rc != 0)
        throw OSException();
    // ThreadEntry now owns the record. The thread may run, or even end, before Add lists the
    // handle; `object` keeps it alive meanwhile.
    record.release();
    return HandleTable::Get().Add(std::move(object));
}

void ResumeThreadHandle(Handle thread)
{
    FindAs<ThreadObject>(thread)->Resume();
}

uint32_t ThreadExitCode(Handle thread)
{
    return FindAs<ThreadObject>(thread)->ExitCode();
}

Handle CreateEventHandle(bool manualReset, bool initialState, const char* /*name*/)
{
    return HandleTable::Get().Add(std::make_shared<EventObject>(manualReset, initialState));
}

int SetEventHandle(Handle event)
{
    FindAs<EventObject>(event)->Set();
    // Nonzero stands for Win32 success; failures throw instead.
    return 1;
}

int ResetEventHandle(Handle event)
{
    FindAs<EventObject>(event)->Reset();
    return 1;
}

int PulseEventHandle(Handle event)
{
    FindAs<EventObject>(event)->Pulse();
    return 1;
}

void CloseEventHandle(Handle event)
{
    // Checked first so that a handle of another kind throws instead of being removed.
    FindAs<EventObject>(event);
    HandleTable::Get().Remove(event);
}

Handle CreateMutexHandle()
{
    return HandleTable::Get().Add(std::make_shared<MutexObject>());
}

bool ReleaseMutexHandle(Handle mutex)
{
    return FindAs<MutexObject>(mutex)->Release();
}

void CloseObjectHandle(Handle handle)
{
    HandleTable::Get().Remove(handle);
}

uint32_t WaitHandle(Handle handle, uint32_t milliseconds)
{
    // Find's shared_ptr lives through the whole wait, so the object is not freed under the waiter.
    return HandleTable::Get().Find(handle)->Wait(milliseconds);
}

} // namespace OS
